// packcom IN.COM OUT.inc: packs a .COM image for the unpacker of
// platform/dos/unpack.S, which unpacks it in place at 0100h.
//
// The form is LZ77 with a 4 KB window: groups of a flag byte and eight
// items, bit 0 of the flag byte for the first. A clear bit is a literal
// byte; a set bit a match, one little-endian word with the distance back
// less one in bits 0-11 and the length less three (3 to 18 bytes) in bits
// 12-15. The stream ends where the image does (its size is in OUT.inc);
// the last group's unused bits are clear. The parse is optimal in bytes.
//
// The unpacker reads the stream from a higher address than it writes
// to, and may overwrite only what it has read. OUT.inc gives, as
// pack_slack, how far the output ever runs ahead of the input, so that
// the link can check that the stream starts at least that far above 0100h.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

const size_t WINDOW = 4096;
const size_t MIN_MATCH = 3;
const size_t MAX_MATCH = 18;

struct Match {
    size_t length = 0;  // 0: none of MIN_MATCH or more
    size_t distance = 0;
};

// The longest match for each position, the nearest where lengths tie.
std::vector<Match> longest_matches(const std::vector<uint8_t> &in)
{
    std::vector<Match> best(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        size_t limit = std::min(MAX_MATCH, in.size() - i);
        for (size_t d = 1; d <= WINDOW && d <= i; d++) {
            size_t n = 0;
            while (n < limit && in[i + n] == in[i + n - d])
                n++;
            if (n >= MIN_MATCH && n > best[i].length) {
                best[i].length = n;
                best[i].distance = d;
                if (n == limit)
                    break;
            }
        }
    }
    return best;
}

// The items from each position to the end that cost the fewest bits (a
// literal 9, a match 17): the length to take at each position, 1 for a
// literal.
std::vector<size_t> optimal_parse(const std::vector<uint8_t> &in, const std::vector<Match> &best)
{
    size_t n = in.size();
    std::vector<uint64_t> cost(n + 1, 0);
    std::vector<size_t> take(n, 1);
    for (size_t i = n; i-- > 0;) {
        cost[i] = 9 + cost[i + 1];
        for (size_t len = MIN_MATCH; len <= best[i].length; len++) {
            if (17 + cost[i + len] < cost[i]) {
                cost[i] = 17 + cost[i + len];
                take[i] = len;
            }
        }
    }
    return take;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: packcom IN.COM OUT.inc\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::vector<uint8_t> in;
    if (f)
        in.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad() || in.empty() || in.size() > 0xFF00) {
        std::fprintf(stderr, "packcom: cannot read a .COM image from %s\n", argv[1]);
        return 1;
    }
    std::vector<Match> best = longest_matches(in);
    std::vector<size_t> take = optimal_parse(in, best);

    std::vector<uint8_t> out;
    size_t flags_at = 0;
    unsigned item = 8;
    long slack = 0;  // the most the output ran ahead of the input
    for (size_t i = 0; i < in.size();) {
        if (item == 8) {
            flags_at = out.size();
            out.push_back(0);
            item = 0;
        }
        size_t len = take[i];
        if (len == 1) {
            out.push_back(in[i]);
        } else {
            out[flags_at] |= (uint8_t)(1u << item);
            uint16_t w = (uint16_t)((best[i].distance - 1) | (len - MIN_MATCH) << 12);
            out.push_back((uint8_t)(w & 0xFF));
            out.push_back((uint8_t)(w >> 8));
        }
        item++;
        i += len;
        slack = std::max(slack, (long)i - (long)out.size());
    }

    FILE *o = std::fopen(argv[2], "w");
    if (!o) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(o, "// %s packed by packcom: %zu bytes in %zu\n", argv[1], in.size(), out.size());
    std::fprintf(o, "        .globl  pack_image_size\n        .set    pack_image_size, %zu\n", in.size());
    std::fprintf(o, "        .globl  pack_slack\n        .set    pack_slack, %ld\n", slack);
    for (size_t i = 0; i < out.size(); i += 16) {
        std::fprintf(o, "        .byte   ");
        for (size_t k = i; k < out.size() && k < i + 16; k++)
            std::fprintf(o, k == i ? "%u" : ",%u", out[k]);
        std::fprintf(o, "\n");
    }
    if (std::fclose(o) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
