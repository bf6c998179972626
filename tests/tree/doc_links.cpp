/*
 * Finds the references of a Markdown page that lead nowhere, reading the page and asking the file
 * system anew on each call. The page's lines are cut into paragraphs with code blocks left out;
 * each paragraph then yields its code spans, whose words may be repository paths, and its links,
 * searched for in a copy with those spans blanked. Repository paths go through brace and wildcard
 * expansion from the root, while links resolve against the page's folder and, for an anchor, the
 * target page's headings.
 */
#include "doc_links.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const fs::path &file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

bool blank(const std::string &l)
{
    return l.find_first_not_of(" \t") == std::string::npos;
}

bool fence(const std::string &l)
{
    size_t i = l.find_first_not_of(' ');
    return i != std::string::npos && i < 4 && (l.compare(i, 3, "```") == 0 || l.compare(i, 3, "~~~") == 0);
}

// A page's text outside its code blocks: runs of lines that are not blank,
// each with the number of its first line.
struct Paragraph {
    int line;
    std::string text;
};

std::vector<Paragraph> paragraphs(const std::vector<std::string> &lines)
{
    std::vector<Paragraph> out;
    // open means that the last paragraph of out still takes lines; a blank line or a fence ends
    // it. after_blank starts true so that a page may begin with an indented block.
    bool fenced = false, indented = false, open = false;
    bool after_blank = true;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (fence(l)) {
            fenced = !fenced;
            open = false;
            continue;
        }
        if (fenced)
            continue;
        if (blank(l)) {
            after_blank = true;
            open = false;
            continue;
        }
        // An indented code block starts after a blank line and runs on
        // through its blank lines.
        bool code = (l.compare(0, 4, "    ") == 0 || l[0] == '\t') && (after_blank || indented) && !open;
        // Blank lines never get here, so indented keeps its value across them; the first line that
        // is not code clears it.
        indented = code;
        after_blank = false;
        if (code)
            continue;
        if (open) {
            out.back().text += "\n" + l;
        } else {
            out.push_back(Paragraph{(int)i + 1, l});
            open = true;
        }
    }
    return out;
}

std::vector<std::string> headings(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    static const std::regex heading(R"(^#{1,6}\s+(.*?)\s*#*\s*$)");
    for (const Paragraph &p : paragraphs(lines)) {
        std::istringstream in(p.text);
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (std::regex_match(l, m, heading))
                out.push_back(m[1]);
        }
    }
    return out;
}

// Every anchor of a page: a repeated heading gets -1, -2, ... as on GitHub.
std::set<std::string> anchors_of(const fs::path &page)
{
    std::set<std::string> out;
    std::map<std::string, int> seen;
    for (const std::string &h : headings(lines_of(page))) {
        std::string a = heading_anchor(h);
        int n = seen[a]++;
        out.insert(n ? a + "-" + std::to_string(n) : a);
    }
    return out;
}

// A path of the tree with * and ? in its parts: whether anything matches.
bool glob_exists(const fs::path &dir, const std::vector<std::string> &parts, size_t k)
{
    if (k == parts.size())
        return fs::exists(dir);
    const std::string &part = parts[k];
    if (part.empty() || part == ".")
        return glob_exists(dir, parts, k + 1);
    if (part.find_first_of("*?") == std::string::npos)
        return glob_exists(dir / part, parts, k + 1);
    std::error_code ec;
    // With ec given, a folder that is missing or is a plain file yields no entries instead of an
    // exception, and the answer is false.
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
        if (fnmatch(part.c_str(), e.path().filename().c_str(), 0) == 0 && glob_exists(e.path(), parts, k + 1))
            return true;
    return false;
}

// Each alternative of a {a,b} must exist.
bool pattern_exists(const fs::path &root, const std::string &pattern)
{
    // Only the first brace pair is expanded here; the recursive call handles one in the tail. For
    // src/main.{h,c} it asks for src/main.h, then src/main.c, and one miss fails the whole.
    size_t open = pattern.find('{'), close = pattern.find('}', open);
    if (open != std::string::npos && close != std::string::npos) {
        std::string head = pattern.substr(0, open), tail = pattern.substr(close + 1);
        std::istringstream alts(pattern.substr(open + 1, close - open - 1));
        for (std::string a; std::getline(alts, a, ',');)
            if (!pattern_exists(root, head + a + tail))
                return false;
        return true;
    }
    std::vector<std::string> parts;
    std::istringstream in(pattern);
    for (std::string p; std::getline(in, p, '/');)
        parts.push_back(p);
    return glob_exists(root, parts, 0);
}

// The repository path a backticked word names, or "" for a word that is not
// one: a folder of the tree first (not the build's), or ./ and a file.
std::string repo_path(const fs::path &root, std::string w)
{
    size_t eq = w.rfind('=');
    if (eq != std::string::npos)
        w = w.substr(eq + 1);
    while (!w.empty() && std::string("\"'(").find(w.front()) != std::string::npos)
        w.erase(0, 1);
    while (!w.empty() && std::string("\"'),;:").find(w.back()) != std::string::npos)
        w.pop_back();
    // A ./ word needs no known folder in front: ./play gives play. A dot right after it, as in
    // ./../x, gives no path.
    if (w.compare(0, 2, "./") == 0)
        return w.size() > 2 && w[2] != '.' ? w.substr(2) : "";
    size_t slash = w.find('/');
    if (slash == 0 || slash == std::string::npos)
        return "";
    std::string first = w.substr(0, slash);
    if (first.compare(0, 5, "build") == 0 || first == ".." || first.find_first_of("*?{") != std::string::npos)
        return "";
    return fs::is_directory(root / first) ? w : "";
}

struct Span {
    size_t begin, end;  // of the content, in the paragraph's text
};

// The code spans of a paragraph: a run of backticks up to the next run of
// the same length.
std::vector<Span> code_spans(const std::string &t)
{
    std::vector<Span> out;
    size_t i = 0;
    while ((i = t.find('`', i)) != std::string::npos) {
        // For a run that ends the text, find_first_not_of gives npos: i + n is then npos again, so
        // the search for a closing run fails and the i += n below ends the outer loop.
        size_t n = t.find_first_not_of('`', i) - i;
        size_t j = i + n;
        bool closed = false;
        while ((j = t.find('`', j)) != std::string::npos) {
            size_t m = t.find_first_not_of('`', j);
            m = (m == std::string::npos ? t.size() : m) - j;
            if (m == n) {
                out.push_back(Span{i + n, j});
                i = j + m;
                closed = true;
                break;
            }
            j += m;
        }
        if (!closed)
            i += n;
    }
    return out;
}

}  // namespace

std::string heading_anchor(const std::string &heading)
{
    std::string a;
    // Works byte by byte: those from 0x80 up are kept so that UTF-8 letters stay whole. Each space
    // gives its own hyphen, so "a / b" becomes "a--b".
    for (unsigned char c : heading) {
        if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)
            a += (char)std::tolower(c);
        else if (c == ' ')
            a += '-';
    }
    return a;
}

std::vector<BrokenRef> broken_refs(const fs::path &root, const fs::path &page)
{
    std::vector<BrokenRef> out;
    const fs::path file = root / page;
    const fs::path base = (root / page).parent_path();
    // Resolved like each target below, so that a symbolic link in the root's own path does not
    // make files of the tree look outside it.
    const fs::path whole = fs::weakly_canonical(root);
    static const std::regex link(R"(\]\(\s*<?([^()\s<>]+)>?(?:\s+"[^"]*")?\s*\))");
    static const std::regex scheme(R"(^[A-Za-z][A-Za-z0-9+.-]*:)");
    for (const Paragraph &p : paragraphs(lines_of(file))) {
        auto line_at = [&](size_t pos) {
            return p.line + (int)std::count(p.text.begin(), p.text.begin() + pos, '\n');
        };
        // Links are looked for with the code spans blanked out.
        std::string text = p.text;
        // Blanking one character for one and sparing line breaks keeps every position the same in
        // text and p.text, which line_at relies on.
        for (const Span &s : code_spans(p.text)) {
            for (size_t k = s.begin; k < s.end; k++)
                if (text[k] != '\n')
                    text[k] = ' ';
            std::istringstream words(p.text.substr(s.begin, s.end - s.begin));
            for (std::string w; words >> w;) {
                // A path is reported at the line its span begins on, even for a word on a later
                // line, and in the form repo_path trimmed it to.
                std::string path = repo_path(root, w);
                if (!path.empty() && !pattern_exists(root, path))
                    out.push_back(BrokenRef{page.string(), line_at(s.begin), path, "no such path in the tree"});
            }
        }
        // The match starts at the closing bracket, so images and links with empty or multi-line
        // text are found alike; the line reported is the target's.
        for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m) {
            std::string target = (*m)[1];
            if (std::regex_search(target, scheme))
                continue;
            int line = line_at((size_t)m->position(1));
            size_t hash = target.find('#');
            std::string path = target.substr(0, hash);
            std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
            // A bare #anchor has an empty path and means the page itself. weakly_canonical also
            // takes paths that do not exist, so a missing file gets as far as the exists test.
            fs::path to = fs::weakly_canonical(path.empty() ? file : base / path);
            std::string rel = fs::relative(to, whole).string();
            if (rel.compare(0, 2, "..") == 0) {
                out.push_back(BrokenRef{page.string(), line, target, "outside the tree"});
            } else if (!fs::exists(to)) {
                out.push_back(BrokenRef{page.string(), line, target, "no such file"});
            } else if (!anchor.empty() && to.extension() == ".md" && !anchors_of(to).count(anchor)) {
                out.push_back(BrokenRef{page.string(), line, target, "no such heading in " + rel});
            }
        }
    }
    // Within a paragraph, paths in spans are collected before links, so lines can be out of order;
    // the stable sort keeps the found order inside a line.
    std::stable_sort(out.begin(), out.end(), [](const BrokenRef &a, const BrokenRef &b) { return a.line < b.line; });
    return out;
}
