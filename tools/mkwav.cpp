// mkwav: writes a WAV file from header fields given as key=value words;
// `mkwav --help` lists them.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char USAGE[] = "usage: mkwav OUT [key=value ...]\n"
                     "Writes the WAV file OUT. Defaults give a canonical 44-byte header, 8-bit\n"
                     "mono PCM at 11025 Hz.\n"
                     "  riff wave fmt data   the four-character identifiers (C escapes: fmt\\x20)\n"
                     "  rifflen fmtlen       chunk length fields (default: consistent values)\n"
                     "  tag ch rate byterate align bits      the format record\n"
                     "  extra=N              N zero bytes after the 16-byte format record\n"
                     "  len=N                the data chunk's length field (default 11025)\n"
                     "  body=N               sample bytes actually written (default len)\n"
                     "  cut=N                the file ends after N bytes\n"
                     "  tone=HZ              samples: sine at HZ, amplitude amp (default 100)\n"
                     "  chirp=F1:F2          samples: sweep from F1 to F2 Hz over the file\n"
                     "  square=HZ            samples: square wave at HZ\n"
                     "  (none of those)      samples: a pattern that differs at every byte of a\n"
                     "                       256-byte run and from one run to the next\n"
                     "Numbers are written as in C: decimal, hexadecimal after 0x, octal after 0.\n";

// The whole of v as an integer (decimal, 0x hex, 0 octal), or false.
bool whole_number(const std::string &v, long long *n)
{
    char *end = nullptr;
    errno = 0;
    *n = strtoll(v.c_str(), &end, 0);
    return !v.empty() && *end == '\0' && errno == 0;
}

// The whole of v as a number, or false.
bool real_number(const std::string &v, double *x)
{
    char *end = nullptr;
    errno = 0;
    *x = strtod(v.c_str(), &end);
    return !v.empty() && *end == '\0' && errno == 0 && std::isfinite(*x);
}

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'x' && i + 2 < s.size() + 1) {
            out += (char)strtol(s.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else if (c == 'n') {
            out += '\n';
        } else if (c == 'r') {
            out += '\r';
        } else if (c == '0') {
            out += '\0';
        } else {
            out += c;
        }
    }
    return out;
}

void put16(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void put_id(std::vector<uint8_t> &b, const std::string &id)
{
    for (size_t i = 0; i < 4; i++)
        b.push_back(i < id.size() ? (uint8_t)id[i] : 0);
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
    }
    if (argc < 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    std::string riff = "RIFF", wave = "WAVE", fmt = "fmt ", data = "data";
    long long tag = 1, ch = 1, rate = 11025, bits = 8, align = -1, byterate = -1;
    long long rifflen = -1, fmtlen = -1, extra = 0, len = 11025, body = -1, cut = -1;
    double tone = 0, amp = 100, f1 = 0, f2 = 0, square = 0;
    struct {
        const char *key;
        std::string *text;
        long long *integer;
        double *real;
    } fields[] = {{"riff", &riff, nullptr, nullptr},       {"wave", &wave, nullptr, nullptr},
                  {"fmt", &fmt, nullptr, nullptr},         {"data", &data, nullptr, nullptr},
                  {"rifflen", nullptr, &rifflen, nullptr}, {"fmtlen", nullptr, &fmtlen, nullptr},
                  {"tag", nullptr, &tag, nullptr},         {"ch", nullptr, &ch, nullptr},
                  {"rate", nullptr, &rate, nullptr},       {"byterate", nullptr, &byterate, nullptr},
                  {"align", nullptr, &align, nullptr},     {"bits", nullptr, &bits, nullptr},
                  {"extra", nullptr, &extra, nullptr},     {"len", nullptr, &len, nullptr},
                  {"body", nullptr, &body, nullptr},       {"cut", nullptr, &cut, nullptr},
                  {"tone", nullptr, nullptr, &tone},       {"amp", nullptr, nullptr, &amp},
                  {"square", nullptr, nullptr, &square}};
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        size_t eq = a.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "mkwav: not key=value: %s\n", a.c_str());
            return 2;
        }
        std::string k = a.substr(0, eq), v = unescape(a.substr(eq + 1));
        bool known = false, parsed = true;
        for (const auto &f : fields) {
            if (k != f.key)
                continue;
            known = true;
            if (f.text)
                *f.text = v;
            else if (f.integer)
                parsed = whole_number(v, f.integer);
            else
                parsed = real_number(v, f.real);
        }
        if (k == "chirp") {
            known = true;
            size_t c = v.find(':');
            parsed = real_number(v.substr(0, c), &f1) &&
                     (c == std::string::npos ? (f2 = f1, true) : real_number(v.substr(c + 1), &f2));
        }
        if (!known) {
            fprintf(stderr, "mkwav: unknown key: %s\n", k.c_str());
            return 2;
        }
        if (!parsed) {
            fprintf(stderr, "mkwav: %s: not a number\n", a.c_str());
            return 2;
        }
    }
    if (body < 0)
        body = len;
    if (align < 0)
        align = ch * bits / 8;
    if (byterate < 0)
        byterate = rate * align;
    if (fmtlen < 0)
        fmtlen = 16 + extra;
    if (rifflen < 0)
        rifflen = 4 + 8 + 16 + extra + 8 + body;

    std::vector<uint8_t> b;
    put_id(b, riff);
    put32(b, (uint32_t)rifflen);
    put_id(b, wave);
    put_id(b, fmt);
    put32(b, (uint32_t)fmtlen);
    put16(b, (uint32_t)tag);
    put16(b, (uint32_t)ch);
    put32(b, (uint32_t)rate);
    put32(b, (uint32_t)byterate);
    put16(b, (uint32_t)align);
    put16(b, (uint32_t)bits);
    b.insert(b.end(), (size_t)extra, 0);
    put_id(b, data);
    put32(b, (uint32_t)len);
    double phase = 0;
    double r = rate > 0 ? (double)rate : 11025.0;
    for (long long i = 0; i < body; i++) {
        uint8_t s;
        if (tone > 0) {
            s = (uint8_t)lround(128 + amp * sin(2 * M_PI * tone * (double)i / r));
        } else if (f1 > 0) {
            double f = f1 + (f2 - f1) * (double)i / (double)(body > 1 ? body - 1 : 1);
            s = (uint8_t)lround(128 + amp * sin(phase));
            phase += 2 * M_PI * f / r;
        } else if (square > 0) {
            s = fmod((double)i * square / r, 1.0) < 0.5 ? (uint8_t)(128 + amp) : (uint8_t)(128 - amp);
        } else {
            s = (uint8_t)(i * 7 + (i >> 8) * 13 + 1);
        }
        b.push_back(s);
    }
    if (cut >= 0 && (size_t)cut < b.size())
        b.resize((size_t)cut);
    FILE *f = fopen(argv[1], "wb");
    if (!f || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
