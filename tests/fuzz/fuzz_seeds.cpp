// Writes one input of fuzz_player for every case of tests/cases, in its
// format: the mode byte, BLASTER's value or the console input, 0, the file;
// the same with every output on; for a case that plays to the end, also one
// with each fault at its third event (a break at 0.3 ms); and each case the
// program refuses once more on WAV.COM (mode bits 4-7 set: every output on).
//   fuzz_seeds CASES_DIR MKWAV OUT_DIR
#include <stdio.h>

#include <string>

#include "../common/cases.h"
#include "../common/run_process.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: fuzz_seeds CASES_DIR MKWAV OUT_DIR\n");
        return 2;
    }
    std::string out = argv[3];
    TempDir tmp_dir{"wavseed"};
    const std::string &tmp = tmp_dir.path;
    int n = 0;
    for (const RunCase &c : cases_in(argv[1], "no platform")) {
        uint8_t mode = 0;
        std::string file;
        for (const std::string &a : c.args)
            if (a.size() >= 2 && a[1] == 't' && a.size() <= 3)
                mode |= 1;
        for (const std::string &f : c.files) {
            CaseFile cf = case_file(f);
            // The file the case plays: the last argument names it.
            if (c.args.empty() || cf.name != c.args.back())
                continue;
            ProcessResult made = run_mkwav(argv[2], tmp + "/f.wav", cf.fields);
            if (made.status != 0) {
                fprintf(stderr, "fuzz_seeds: mkwav for \"%s\" failed\n%s", f.c_str(), made.err.c_str());
                return 1;
            }
            file = read_file(tmp + "/f.wav");
        }
        for (const std::string &e : c.env)
            if (e == "PCSIM_HEAP=2A3B")
                mode |= 2 << 2;
        std::string text = c.has_blaster ? c.blaster : c.stdin_text;
        if (c.has_blaster)
            mode |= 2;
        write_file(out + "/" + c.name, std::string(1, (char)mode) + text + '\0' + file);
        write_file(out + "/" + c.name + "-outputs", std::string(1, (char)(mode | 0x80)) + text + '\0' + file);
        n += 2;
        if (c.status != 0) {
            write_file(out + "/" + c.name + "-com", std::string(1, (char)(mode | 0xF0)) + text + '\0' + file);
            n++;
        }
        for (int kind = 1; c.status == 0 && kind <= 6; kind++) {
            std::string faulted =
                std::string(1, (char)(mode | kind << 4)) + text + '\0' + std::string("\x02\x00", 2) + file;
            write_file(out + "/" + c.name + "-fault" + std::to_string(kind), faulted);
            n++;
        }
    }
    printf("fuzz_seeds: %d inputs in %s\n", n, out.c_str());
    return 0;
}
