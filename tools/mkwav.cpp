// mkwav: writes a WAV file from header fields given as key=value words.
//
//   mkwav OUT [key=value ...]
//
// Defaults give a canonical 44-byte header, 8-bit mono PCM at 11025 Hz.
//   riff wave fmt data   the four-character identifiers (C escapes: fmt\x20)
//   rifflen fmtlen       chunk length fields (default: consistent values)
//   tag ch rate byterate align bits      the format record
//   extra=N              N zero bytes after the 16-byte format record
//   len=N                the data chunk's length field (default 11025)
//   body=N               sample bytes actually written (default len)
//   cut=N                the file ends after N bytes
//   tone=HZ              samples: sine at HZ, amplitude amp (default 100)
//   chirp=F1:F2          samples: sweep from F1 to F2 Hz over the file
//   square=HZ            samples: square wave at HZ
//   (none of those)      samples: a pattern that differs at every byte of a
//                        256-byte run and from one run to the next
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
    if (argc < 2) {
        fprintf(stderr, "usage: mkwav OUT [key=value ...]\n");
        return 2;
    }
    std::string riff = "RIFF", wave = "WAVE", fmt = "fmt ", data = "data";
    long long tag = 1, ch = 1, rate = 11025, bits = 8, align = -1, byterate = -1;
    long long rifflen = -1, fmtlen = -1, extra = 0, len = 11025, body = -1, cut = -1;
    double tone = 0, amp = 100, f1 = 0, f2 = 0, square = 0;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        size_t eq = a.find('=');
        if (eq == std::string::npos) {
            fprintf(stderr, "mkwav: not key=value: %s\n", a.c_str());
            return 2;
        }
        std::string k = a.substr(0, eq), v = unescape(a.substr(eq + 1));
        long long n = strtoll(v.c_str(), nullptr, 0);
        // clang-format off
        if (k == "riff") riff = v;
        else if (k == "wave") wave = v;
        else if (k == "fmt") fmt = v;
        else if (k == "data") data = v;
        else if (k == "rifflen") rifflen = n;
        else if (k == "fmtlen") fmtlen = n;
        else if (k == "tag") tag = n;
        else if (k == "ch") ch = n;
        else if (k == "rate") rate = n;
        else if (k == "byterate") byterate = n;
        else if (k == "align") align = n;
        else if (k == "bits") bits = n;
        else if (k == "extra") extra = n;
        else if (k == "len") len = n;
        else if (k == "body") body = n;
        else if (k == "cut") cut = n;
        else if (k == "tone") tone = atof(v.c_str());
        else if (k == "amp") amp = atof(v.c_str());
        else if (k == "square") square = atof(v.c_str());
        else if (k == "chirp") {
            f1 = atof(v.c_str());
            size_t c = v.find(':');
            f2 = c == std::string::npos ? f1 : atof(v.c_str() + c + 1);
        } else {
            fprintf(stderr, "mkwav: unknown key: %s\n", k.c_str());
            return 2;
        }
        // clang-format on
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
