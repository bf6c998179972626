// Runs a program as a child process with a given environment, standard
// input and working folder; returns its output streams and exit status.
#ifndef TESTS_RUN_PROCESS_H
#define TESTS_RUN_PROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

struct ProcessResult {
    std::string out, err;
    int status = -1;     // exit status, or 128 + signal
    double peak_mb = 0;  // the child's peak resident size
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The times (ns) at the start of a trace's lines that hold `what`.
inline std::vector<int64_t> trace_times(const std::string &trace, const std::string &what)
{
    std::vector<int64_t> t;
    size_t at = 0;
    while (at < trace.size()) {
        size_t nl = trace.find('\n', at);
        std::string line = trace.substr(at, nl - at);
        if (line.find(what) != std::string::npos)
            t.push_back(std::stoll(line));
        at = nl == std::string::npos ? trace.size() : nl + 1;
    }
    return t;
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline std::string make_temp_dir(const std::string &tag)
{
    std::string t = "/tmp/" + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

// A temporary folder that is removed with everything in it when it goes out
// of scope, also when a test stops at a failed assertion.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string &tag) : path(make_temp_dir(tag)) {}
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// sigint_after_ms: when not negative, the child gets signal (SIGINT unless
// told) after that long.
inline ProcessResult run_process(const std::string &exe, const std::vector<std::string> &args,
                                 const std::vector<std::string> &env, const std::string &stdin_text,
                                 const std::string &cwd, int sigint_after_ms = -1, int signal = SIGINT)
{
    std::string dir = make_temp_dir("run");
    std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
    write_file(in, stdin_text);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char *> av, ev;
        av.push_back(const_cast<char *>(exe.c_str()));
        for (const std::string &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        for (const std::string &x : env)
            ev.push_back(const_cast<char *>(x.c_str()));
        ev.push_back(nullptr);
        execve(exe.c_str(), av.data(), ev.data());
        _exit(127);
    }
    if (sigint_after_ms >= 0) {
        usleep((useconds_t)sigint_after_ms * 1000);
        kill(pid, signal);
    }
    int ws = 0;
    rusage ru{};
    wait4(pid, &ws, 0, &ru);
    ProcessResult r;
    r.peak_mb = (double)ru.ru_maxrss / 1024;
    r.out = read_file(out);
    r.err = read_file(err);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(dir.c_str());
    return r;
}

// Runs mkwav (the program at mkwav) to make a WAV fixture at path from its
// fields, one word each ("rate=8000"), or all in one string split at blanks.
inline ProcessResult run_mkwav(const std::string &mkwav, const std::string &path,
                               const std::vector<std::string> &fields)
{
    std::vector<std::string> args = {path};
    args.insert(args.end(), fields.begin(), fields.end());
    return run_process(mkwav, args, {}, "", "");
}

inline ProcessResult run_mkwav(const std::string &mkwav, const std::string &path, const std::string &fields)
{
    std::vector<std::string> words;
    std::istringstream in(fields);
    for (std::string w; in >> w;)
        words.push_back(w);
    return run_mkwav(mkwav, path, words);
}

// The lines of a DOS program's output with their CR LF taken off. A line
// that ends in LF alone keeps a visible mark, so that comparing it with
// the expected text fails.
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        else if (!in.eof())
            l += "<LF without CR>";
        lines.push_back(l);
    }
    return lines;
}

#endif
