// dosbox-run: runs a DOS program in DOSBox without a window, shows what it
// writes to standard output and standard error as it comes, each on its
// own, and ends with the program's exit status (scripts/dosbox-run and
// scripts/dosbox-play call it).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dosbox_session.h"

namespace {

const char USAGE[] = "usage: dosbox-run [options] PROGRAM [ARGS...]\n"
                     "PROGRAM is a host file; it and every ARG that names a host file are copied\n"
                     "to C: under their names in upper case (DOS 8.3 names), and the program runs\n"
                     "as C:\\NAME with those names as its arguments. Its standard output and\n"
                     "standard error come on this command's, in the order written.\n"
                     "  --blaster VALUE   the BLASTER variable the program sees (default: the one\n"
                     "                    DOSBox sets for its card, A220 I5 D1 H5 T6)\n"
                     "  --no-blaster      no BLASTER variable\n"
                     "  --irq N           the card's IRQ (default 5)\n"
                     "  --stdin FILE      standard input from FILE (default: empty)\n"
                     "  --quiet           no sound\n"
                     "  --record FILE     no sound; what DOSBox plays goes to FILE as raw signed\n"
                     "                    16-bit little-endian stereo at 44100 Hz\n"
                     "  --cycles N        emulated speed, fixed (default 30000)\n"
                     "  --time-limit S    DOSBox is stopped after S seconds (default 120; 0: none)\n"
                     "  --wait-after MS   DOSBox stays MS milliseconds after the program, so that\n"
                     "                    the end of its sound is heard\n"
                     "  --unix-lines      CR LF written as LF\n"
                     "  --keep            keep the temporary folder and say where it is\n"
                     "  --stderr-runner FILE  only write to FILE the .COM that runs a program with\n"
                     "                    its standard error marked in its output, and end\n"
                     "Without --quiet or --record the sound goes to SDL's device (SDL_AUDIODRIVER);\n"
                     "DOSBox is $DOSBOX, else dosbox from PATH.\n";

volatile std::sig_atomic_t interrupted = 0;
// Set when standard output is closed early (e.g. "| head -1"): DOSBox is
// stopped and the session's folder removed, as for a signal.
volatile std::sig_atomic_t output_closed = 0;

void on_signal(int)
{
    interrupted = 1;
}

int usage_error(const std::string &why)
{
    std::cerr << "dosbox-run: " << why << "\n" << USAGE;
    return 2;
}

bool is_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

std::string dos_name(const std::string &host_path)
{
    std::string base = host_path.substr(host_path.find_last_of('/') + 1);
    for (char &c : base)
        c = (char)std::toupper((unsigned char)c);
    static const std::regex name83("[A-Z0-9_~!#$&-]{1,8}(\\.[A-Z0-9_~!#$&-]{1,3})?");
    return std::regex_match(base, name83) ? base : "";
}

// Takes the program's one stream from STDERR.COM, where what it wrote to
// standard error stands between ESC STX and ESC ETX, and writes each part
// on this process's own (fd 1 or 2) as it comes, optionally with CR LF as
// LF; an ESC or CR at the end of a piece waits for the next one. On a
// terminal, a line the program left open is ended at the end, so that what
// follows (dosbox-run's own messages, the shell's prompt) starts a line of
// its own.
class Output {
public:
    explicit Output(bool unix_lines) : unix_(unix_lines) {}
    void operator()(const std::string &piece)
    {
        std::string s = held_ + piece, o;
        held_.clear();
        for (size_t i = 0; i < s.size(); i++) {
            if ((s[i] == '\x1B' || (unix_ && s[i] == '\r')) && i + 1 == s.size()) {
                held_ = s.substr(i);
                break;
            }
            if (s[i] == '\x1B' && (s[i + 1] == '\x02' || s[i + 1] == '\x03')) {
                write_all(fd_, o);
                o.clear();
                fd_ = s[++i] == '\x02' ? 2 : 1;
                continue;
            }
            if (unix_ && s[i] == '\r' && s[i + 1] == '\n')
                continue;
            o += s[i];
        }
        write_all(fd_, o);
    }
    // At the end, and before a message on standard error.
    void end_line()
    {
        write_all(fd_, held_);
        held_.clear();
        if (open_ && isatty(last_fd_))
            write_all(last_fd_, "\n");
    }

private:
    void write_all(int fd, const std::string &s)
    {
        if (s.empty())
            return;
        last_fd_ = fd;
        open_ = s.back() != '\n';
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = write(fd, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (fd == 1)
                    output_closed = 1;
                return;
            }
            done += (size_t)n;
        }
    }
    bool unix_;
    std::string held_;
    int fd_ = 1, last_fd_ = 1;
    bool open_ = false;  // the last byte written was not a line break
};

}  // namespace

int main(int argc, char **argv)
{
    std::string blaster, stdin_file, record, irq = "5", cycles = "30000";
    bool set_blaster = false, quiet = false, unix_lines = false, keep = false;
    int limit = 120;
    unsigned wait_ms = 0;
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--") {
            i++;
            break;
        } else if (a == "--help") {
            std::cout << USAGE;
            return 0;
        } else if (a == "--blaster" && has_value) {
            blaster = argv[++i];
            set_blaster = true;
        } else if (a == "--no-blaster") {
            blaster.clear();
            set_blaster = true;
        } else if (a == "--irq" && has_value) {
            irq = argv[++i];
        } else if (a == "--stdin" && has_value) {
            stdin_file = argv[++i];
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--record" && has_value) {
            record = argv[++i];
        } else if (a == "--cycles" && has_value) {
            cycles = argv[++i];
        } else if (a == "--time-limit" && has_value) {
            limit = std::atoi(argv[++i]);
        } else if (a == "--wait-after" && has_value) {
            wait_ms = (unsigned)std::atoi(argv[++i]);
        } else if (a == "--unix-lines") {
            unix_lines = true;
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--stderr-runner" && has_value) {
            // For scripts/dosbox-x-run, whose shell cannot redirect it either.
            DosboxSession s("dosbox-run");
            s.put_stderr_runner("STDERR.COM");
            std::ofstream(argv[i + 1], std::ios::binary) << s.get("STDERR.COM");
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("unknown option, or one without its value: " + a);
        } else {
            break;
        }
    }
    if (i >= argc || !is_file(argv[i]))
        return usage_error("PROGRAM must be a host file");
    if (dosbox_program().empty()) {
        std::cerr << "dosbox-run: DOSBox is not installed, or $DOSBOX names no program"
                     " (scripts/install-deps installs it)\n";
        return 2;
    }

    // From here on the session's folder exists: every way out goes through
    // its destructor (SIGPIPE would end the process without it).
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    DosboxSession s("dosbox-run");
    if (keep)
        s.keep();
    // The names on C: of the session's own files and of dosbox-run's, then
    // of the caller's.
    std::set<std::string> taken(DosboxSession::reserved_names().begin(), DosboxSession::reserved_names().end());
    taken.insert({"STATUS.TXT", "IN.TXT", "OUT.TXT", "STDERR.COM", "WAIT.COM"});
    std::string line;
    for (int k = i; k < argc; k++) {
        std::string a = argv[k];
        if (k == i || is_file(a)) {
            std::string name = dos_name(a);
            if (name.empty()) {
                std::cerr << "dosbox-run: " << a << ": not a DOS 8.3 name\n";
                return 2;
            }
            if (!taken.insert(name).second) {
                std::cerr << "dosbox-run: " << a << ": C:\\" << name << " is taken (by dosbox-run or another file)\n";
                return 2;
            }
            if (!s.put_file(name, a)) {
                std::cerr << "dosbox-run: cannot read " << a << "\n";
                return 2;
            }
            a = k == i ? "C:\\" + name : name;
        } else {
            std::string why;
            a = batch_arg(a, &why);
            if (!why.empty()) {
                std::cerr << "dosbox-run: " << why << "\n";
                return 2;
            }
        }
        line += (k == i ? "" : " ") + a;
    }
    // DOS's command tail holds 126 characters: the program's path and its
    // arguments, for the runner (STDERR.COM).
    if (line.size() + 1 > 126) {
        std::cerr << "dosbox-run: the command line is longer than DOS takes (126 characters with the "
                     "program's path)\n";
        return 2;
    }
    if (stdin_file.empty()) {
        s.put("IN.TXT", "");
    } else if (!s.put_file("IN.TXT", stdin_file)) {
        std::cerr << "dosbox-run: cannot read " << stdin_file << "\n";
        return 2;
    }

    s.set_option("sblaster", "irq", irq);
    s.set_option("cpu", "cycles", "fixed " + cycles);
    if (const char *video = std::getenv("SDL_VIDEODRIVER"))
        s.set_env("SDL_VIDEODRIVER", video);
    if (!record.empty())
        s.record_sound(record);
    else if (!quiet && std::getenv("SDL_AUDIODRIVER"))
        s.sound_driver(std::getenv("SDL_AUDIODRIVER"));
    else if (!quiet)
        s.unset_env("SDL_AUDIODRIVER");  // SDL's choice of the host's device

    // Standard output is COM1, whose bytes reach the host as they are
    // written; a file on C: instead (shown when the program ends) would be
    // buffered by the program's runtime. Without a loopback port it is
    // that file. The shell cannot redirect standard error, so STDERR.COM
    // runs the program with it marked in the same stream, in its place
    // among the lines.
    Output out(unix_lines);
    bool live = s.serial_output([&](const std::string &piece) { out(piece); });
    s.put_stderr_runner("STDERR.COM");
    std::vector<std::string> commands;
    if (set_blaster)
        commands.push_back("set BLASTER=" + blaster);
    commands.push_back("C:\\STDERR.COM " + line + (live ? " > COM1" : " > C:\\OUT.TXT") + " < C:\\IN.TXT");
    commands.push_back(DosboxSession::status_call("C:\\STATUS.TXT"));
    // DOSBox drops what its serial port has not sent yet when it quits, the
    // end of the program's last line: it stays until that has gone out.
    if (live && wait_ms < 200)
        wait_ms = 200;
    if (wait_ms) {
        s.put_wait("WAIT.COM", wait_ms * 1000);
        commands.push_back("C:\\WAIT.COM");
    }

    DosboxRun r = s.run(commands, limit, [] { return !interrupted && !output_closed; });
    if (!live && s.exists("OUT.TXT"))
        out(s.get("OUT.TXT"));
    out.end_line();
    if (live && r.ran && !s.serial_connected())
        std::cerr << "dosbox-run: DOSBox did not connect its COM1 to the loopback port, so the program's "
                     "output was lost (DOSBox's log: "
                  << (r.log.find("Connection failed") != std::string::npos ? "connection failed" : "no connection")
                  << ")\n";

    if (keep)
        std::cerr << "dosbox-run: files kept in " << s.root() << "\n";
    if (output_closed)
        return 128 + SIGPIPE;
    if (r.stopped)
        return 130;
    int status = s.status("STATUS.TXT");
    if (status < 0) {
        std::cerr << "dosbox-run: the program did not finish (" << (r.error.empty() ? "no status" : r.error)
                  << "); DOSBox said:\n"
                  << r.log.substr(r.log.size() > 2000 ? r.log.size() - 2000 : 0);
        if (!r.log.empty() && r.log.back() != '\n')
            std::cerr << "\n";
        return 125;
    }
    return status;
}
