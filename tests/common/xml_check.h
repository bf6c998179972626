// A check of the timeline's SVG as an XML parser would make it, for the
// tests and the fuzzer.
#ifndef TESTS_XML_CHECK_H
#define TESTS_XML_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// Where x is not UTF-8 or holds a character XML 1.0 forbids, or npos.
inline size_t bad_xml_char(const std::string &x)
{
    for (size_t i = 0; i < x.size();) {
        unsigned char c = (unsigned char)x[i];
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0 || i + more >= x.size() + (more ? 0 : 1))
            return i;
        uint32_t cp = more ? c & (0x3F >> more) : c;
        for (int k = 1; k <= more; k++) {
            if (((unsigned char)x[i + k] & 0xC0) != 0x80)
                return i;
            cp = cp << 6 | ((unsigned char)x[i + k] & 0x3F);
        }
        bool shortest = more == 0 || cp >= (more == 1 ? 0x80u : more == 2 ? 0x800u : 0x10000u);
        bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (!shortest || !allowed)
            return i;
        i += 1 + more;
    }
    return std::string::npos;
}

// A small check of XML well-formedness: UTF-8 text of the characters XML
// allows, every tag closed in order, quoted attributes, known entities.
// Returns what is wrong, or "".
inline std::string xml_fault(const std::string &x)
{
    size_t bad = bad_xml_char(x);
    if (bad != std::string::npos)
        return "not an XML character at " + std::to_string(bad);
    std::vector<std::string> open;
    size_t i = 0;
    while ((i = x.find_first_of("<&", i)) != std::string::npos) {
        if (x[i] == '&') {
            size_t semi = x.find(';', i);
            std::string ent = semi == std::string::npos ? "" : x.substr(i, semi - i + 1);
            if (ent != "&amp;" && ent != "&lt;" && ent != "&gt;" && ent != "&quot;" && ent != "&apos;")
                return "bad entity at " + std::to_string(i);
            i = semi;
            continue;
        }
        if (x.compare(i, 2, "<?") == 0) {
            i = x.find("?>", i);
            if (i == std::string::npos)
                return "unclosed <?";
            continue;
        }
        size_t end = i + 1;
        char quote = 0;
        for (; end < x.size(); end++) {
            if (quote) {
                if (x[end] == quote)
                    quote = 0;
                else if (x[end] == '<')
                    return "< in an attribute at " + std::to_string(end);
            } else if (x[end] == '"' || x[end] == '\'') {
                quote = x[end];
            } else if (x[end] == '>') {
                break;
            }
        }
        if (end >= x.size())
            return "unclosed tag at " + std::to_string(i);
        std::string tag = x.substr(i + 1, end - i - 1);
        if (tag.empty())
            return "empty tag at " + std::to_string(i);
        if (tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1))
                return "</" + tag.substr(1) + "> closes " + (open.empty() ? "nothing" : "<" + open.back() + ">");
            open.pop_back();
        } else if (tag.back() != '/') {
            open.push_back(tag.substr(0, tag.find_first_of(" \n\t")));
        }
        i = end;
    }
    if (!open.empty())
        return "<" + open.back() + "> never closed";
    return "";
}

// Whether x begins as the timeline's SVG files do.
inline bool is_svg(const std::string &x)
{
    return x.compare(0, 38, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") == 0 &&
           x.find("\n<svg xmlns=\"http://www.w3.org/2000/svg\" ") == 38;
}

#endif
