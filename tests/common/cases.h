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

struct RunCase {
    std::string name;
    std::vector<std::string> args;
    bool has_blaster = false;
    std::string blaster;
    std::string stdin_text;
    std::vector<std::string> files;  // "NAME field=value ..."
    std::vector<std::string> env;
    std::string out, err;
    bool check_err = false;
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
        case 'r': o += '\r'; break;
        case 'n': o += '\n'; break;
        case 't': o += '\t'; break;
        case 'x':
            o += (char)std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
            break;
        default: o += c; break;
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
        if (key == "args") c.args = case_words(raw);
        else if (key == "blaster") { c.has_blaster = true; c.blaster = value; }
        else if (key == "stdin") c.stdin_text += value;
        else if (key == "file") c.files.push_back(raw);
        else if (key == "env") c.env.push_back(value);
        else if (key == "stdout" || key == "stdout+") c.out += value;
        else if (key == "stderr") { c.err += value; c.check_err = true; }
        else if (key == "status") c.status = std::atoi(value.c_str());
        else if (key == "only") c.only = value;
        else throw std::runtime_error(path + ": unknown key: " + key);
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

// Shows CR and LF, so that a failing comparison says where they differ.
inline std::string visible(const std::string &s)
{
    std::string o;
    for (char c : s) {
        if (c == '\r') o += "\\r";
        else if (c == '\n') o += "\\n\n";
        else o += c;
    }
    return o;
}

#endif
