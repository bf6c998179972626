// The CPU core's library, loaded at the first .COM run: a run of the
// built-in program never maps Unicorn and Capstone, whose thousands of
// symbols would cost every start-up their relocations.
#include <dlfcn.h>

#include "cpu_core.h"
#include "say.h"

// Under LeakSanitizer (the sanitized build): Unicorn 2.0.1 never frees the
// bitmap it makes of a code page that a program writes to (WAV.COM's
// unpacker writes over its own start), which is the engine's, not ours.
// LeakSanitizer asks the program for these at its start, before the core's
// library is loaded, so they live here.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libunicorn.so\n";
}
// Left out without a word: a run's standard error is compared byte for byte.
extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

int sim_run_com(Machine *m, const std::vector<uint8_t> &image, const std::string &argv0,
                const std::vector<std::string> &args)
{
    // Loaded once and kept: a later dlopen finds it loaded. The library's
    // calls into the machine bind to this program's own functions.
    void *core = dlopen(PCSIM_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto run = core ? reinterpret_cast<decltype(&pcsim_core_run_com)>(dlsym(core, "pcsim_core_run_com")) : nullptr;
    if (!run) {
        sim_say(m, "the CPU core cannot be loaded: %s", dlerror());
        return 255;
    }
    return run(m, image, argv0, args);
}
