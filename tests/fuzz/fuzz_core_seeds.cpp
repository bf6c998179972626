// Writes the seeds of fuzz_core: WAV.COM, its unpacked image and each of
// the hostile programs, every one twice: with the outputs off and on.
//   fuzz_core_seeds OUT_DIR WAV.COM WAV-unpacked.com
#include <stdio.h>

#include <string>

#include "../common/hostile_programs.h"
#include "../common/run_process.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: fuzz_core_seeds OUT_DIR WAV.COM WAV-unpacked.com\n");
        return 2;
    }
    std::string out = argv[1];
    std::vector<std::pair<std::string, std::string>> seeds = {{"wavcom", read_file(argv[2])},
                                                              {"unpacked", read_file(argv[3])}};
    for (const HostileProgram &p : hostile_programs())
        seeds.push_back({p.name, p.bytes});
    int n = 0;
    for (const auto &s : seeds) {
        if (s.second.empty()) {
            fprintf(stderr, "fuzz_core_seeds: %s is empty\n", s.first.c_str());
            return 1;
        }
        write_file(out + "/" + s.first, '\0' + s.second);
        write_file(out + "/" + s.first + "-outputs", '\3' + s.second);
        n += 2;
    }
    printf("fuzz_core_seeds: %d seeds\n", n);
    return 0;
}
