// The emulators WAV.COM is run on besides DOSBox, each through its runner
// script (scripts/qemu-run, scripts/dosbox-x-run), and what a run left.
#ifndef TESTS_EMU_EMULATORS_H
#define TESTS_EMU_EMULATORS_H

#include <cstdlib>
#include <string>
#include <vector>

#include "../common/run_process.h"

struct Emulator {
    const char *name;           // in test names and the figures
    const char *script;         // under the source tree
    bool records_playing_only;  // its recording holds the card's playback and nothing else
};

// QEMU's recording starts and ends with the card's playback, and its own
// log (--log) holds each byte of direct output.
const Emulator QEMU = {"QEMU", "scripts/qemu-run", true};
const Emulator DOSBOX_X = {"DOSBoxX", "scripts/dosbox-x-run", false};

inline void PrintTo(const Emulator &e, std::ostream *os)
{
    *os << e.name;
}

// Runs the runner with these options and arguments (the program, WAV.COM
// unless named, goes before args), from the folder dir so that no argument
// names a host file by chance.
inline ProcessResult run_on(const Emulator &e, const std::string &dir, const std::vector<std::string> &options,
                            const std::vector<std::string> &args, const std::string &program = WAVCOM_FILE)
{
    std::vector<std::string> a = options;
    a.push_back(program);
    a.insert(a.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (const char *name : {"PATH", "HOME", "TMPDIR"})
        if (const char *v = std::getenv(name))
            env.push_back(std::string(name) + "=" + v);
    return run_process(std::string(SOURCE_DIR) + "/" + e.script, a, env, "", dir);
}

#endif
