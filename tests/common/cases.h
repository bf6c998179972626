// Whole-program cases shared by the host and DOS runners.
//
// A case file holds blocks that start with "[name]" and have lines
// "key: value" (values use C escapes: \r \n \t \\ \xHH):
//   args:     the command-line words after the program, split at blanks
//   blaster:  the BLASTER variable's value (absent: the variable is not set)
//   stdin:    standard input
//   file:     NAME mkwav-fields...   a fixture made by mkwav (repeatable)
//   env:      NAME=VALUE of the simulated machine (host only; repeatable);
//             {dir} stands for the case's folder
//   stdout:   expected standard output ("stdout+:" continues it);
//             {prog} stands for the program's path as argv[0] gives it
//   stderr:   expected standard error (the DOS shell cannot capture it)
//   status:   expected exit status
//   only:     host or dos, when the case belongs to one platform
// Lines starting with '#' are comments.
//
// In stdout and stderr, the texts that most cases repeat have short forms,
// written out before the escapes are read and compared byte for byte:
//   {banner}                  \r\nMosk's WAV file player v0.9\r\n
//   {usage}                   Syntax: {prog} [options] wavfile\r\n
//                             options: -t  use timer\r\n
//                                      -d  use DMA (default)\r\n
//   {blaster}                 Using BLASTER environment settings\r\n
//   {playing FILE PORT IRQ}   Playing FILE on SB at Port PORT IRQ IRQ\r\n
//                             Reading WAV file...
// Any other {word} but {prog} is an error; \x7B is a literal brace.
#ifndef TESTS_CASES_H
#define TESTS_CASES_H

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_process.h"

struct RunCase {
    std::string name;
    std::vector<std::string> args;
    bool has_blaster = false;
    std::string blaster;
    std::string stdin_text;
    std::vector<std::string> files;  // "NAME field=value ..."
    std::vector<std::string> env;
    std::string out, err;
    int status = 0;
    std::string only;
};

// gtest names a case by its name, not by its bytes.
inline void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

inline std::string case_unescape(const std::string &s)
{
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            o += s[i];
            continue;
        }
        char c = s[++i];
        switch (c) {
        case 'r':
            o += '\r';
            break;
        case 'n':
            o += '\n';
            break;
        case 't':
            o += '\t';
            break;
        case 'x':
            o += (char)std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
            break;
        default:
            o += c;
            break;
        }
    }
    return o;
}

inline std::vector<std::string> case_words(const std::string &s)
{
    std::vector<std::string> w;
    std::istringstream in(s);
    std::string x;
    while (in >> x)
        w.push_back(case_unescape(x));
    return w;
}

// A case's fixture, from its "file:" line: the file's name and the fields
// mkwav makes it from.
struct CaseFile {
    std::string name;
    std::vector<std::string> fields;
};

inline CaseFile case_file(const std::string &line)
{
    std::vector<std::string> w = case_words(line);
    if (w.empty())
        throw std::runtime_error("file: without a name");
    return {w[0], std::vector<std::string>(w.begin() + 1, w.end())};
}

// The short forms of an expected text written out (still with escapes).
inline std::string case_long_forms(const std::string &raw)
{
    std::string o;
    size_t at = 0;
    for (size_t open; (open = raw.find('{', at)) != std::string::npos;) {
        size_t close = raw.find('}', open);
        if (close == std::string::npos)
            throw std::runtime_error("unclosed { in: " + raw);
        o += raw.substr(at, open - at);
        at = close + 1;
        std::vector<std::string> w;
        std::istringstream in(raw.substr(open + 1, close - open - 1));
        for (std::string x; in >> x;)
            w.push_back(x);
        std::string name = w.empty() ? "" : w[0];
        if (name == "prog" && w.size() == 1)
            o += "{prog}";
        else if (name == "banner" && w.size() == 1)
            o += "\\r\\nMosk's WAV file player v0.9\\r\\n";
        else if (name == "usage" && w.size() == 1)
            o +=
                "Syntax: {prog} [options] wavfile\\r\\noptions: -t  use timer\\r\\n         -d  use DMA (default)\\r\\n";
        else if (name == "blaster" && w.size() == 1)
            o += "Using BLASTER environment settings\\r\\n";
        else if (name == "playing" && w.size() == 4)
            o += "Playing " + w[1] + " on SB at Port " + w[2] + " IRQ " + w[3] + "\\r\\nReading WAV file...";
        else
            throw std::runtime_error("unknown short form: " + raw.substr(open, close + 1 - open));
    }
    return o + raw.substr(at);
}

inline std::vector<RunCase> load_cases(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<RunCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            cases.emplace_back();
            cases.back().name = line.substr(1, line.find(']') - 1);
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || cases.empty())
            throw std::runtime_error(path + ": bad line: " + line);
        std::string key = line.substr(0, colon);
        std::string raw = line.substr(colon + 1);
        if (!raw.empty() && raw[0] == ' ')
            raw.erase(0, 1);
        std::string value = case_unescape(raw);
        RunCase &c = cases.back();
        if (key == "args")
            c.args = case_words(raw);
        else if (key == "blaster") {
            c.has_blaster = true;
            c.blaster = value;
        } else if (key == "stdin")
            c.stdin_text += value;
        else if (key == "file")
            c.files.push_back(raw);
        else if (key == "env")
            c.env.push_back(value);
        else if (key == "stdout" || key == "stdout+" || key == "stderr") {
            std::string text;
            try {
                text = case_unescape(case_long_forms(raw));
            } catch (const std::runtime_error &e) {
                throw std::runtime_error(path + ": [" + c.name + "]: " + e.what());
            }
            (key == "stderr" ? c.err : c.out) += text;
        } else if (key == "status")
            c.status = std::atoi(value.c_str());
        else if (key == "only")
            c.only = value;
        else
            throw std::runtime_error(path + ": unknown key: " + key);
    }
    return cases;
}

inline std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
        s.replace(p, from.size(), to);
    return s;
}

// Expected output with {prog} standing for the program's argv[0].
inline std::string case_expand(const std::string &s, const std::string &prog)
{
    return replace_all(s, "{prog}", prog);
}

// Every case of the *.cases files in dir, in file order, except those that
// belong only to the other platform.
inline std::vector<RunCase> cases_in(const std::string &dir, const std::string &other_platform)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        throw std::runtime_error("no case folder " + dir);
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 6 && n.substr(n.size() - 6) == ".cases")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::vector<RunCase> all;
    for (const std::string &n : names)
        for (RunCase &c : load_cases(dir + "/" + n))
            if (c.only != other_platform)
                all.push_back(c);
    return all;
}

// A host run of case c in dir: its fixtures made there by the mkwav at
// mkwav, and the simulated machine's environment (no sound played).
inline std::vector<std::string> case_prepare(const RunCase &c, const std::string &dir, const std::string &mkwav)
{
    for (const std::string &f : c.files) {
        CaseFile file = case_file(f);
        ProcessResult made = run_mkwav(mkwav, dir + "/" + file.name, file.fields);
        if (made.status != 0)
            throw std::runtime_error("mkwav for \"" + f + "\": status " + std::to_string(made.status) + ": " +
                                     made.err);
    }
    std::vector<std::string> env = {"PCSIM_AUDIO=none"};
    if (c.has_blaster)
        env.push_back("BLASTER=" + c.blaster);
    for (const std::string &e : c.env)
        env.push_back(replace_all(e, "{dir}", dir));
    return env;
}

// Shows CR and LF, so that a failing comparison says where they differ.
inline std::string visible(const std::string &s)
{
    std::string o;
    for (char c : s) {
        if (c == '\r')
            o += "\\r";
        else if (c == '\n')
            o += "\\n\n";
        else
            o += c;
    }
    return o;
}

#endif
