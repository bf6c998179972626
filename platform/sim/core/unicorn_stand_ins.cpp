// What the build gives Unicorn 2.0.1 in place of its own, each with the
// reason: the sanitized build's view of the library's leaks, and the page
// locks it takes for one CPU on one thread.
#include <stdint.h>
#include <unicorn/unicorn.h>

// Under LeakSanitizer (the sanitized build): Unicorn 2.0.1 never frees the
// bitmap it makes of a code page that a program writes to (WAV.COM's
// unpacker writes over its own start), which is the engine's, not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libunicorn.so\n";
}
// Left out without a word: a run's standard error is compared byte for byte.
extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

// Unicorn 2 marks every page of RAM for the self-modifying-code check
// (its dirty-page tracking is stubbed out), so every store the program
// makes goes to that check, and in 2.0.1 the check first gathers a tree
// of the pages it would lock (malloc and free of three nodes, a lookup
// per translated block on the page) for locks that Unicorn never takes:
// it runs one CPU on one thread. These definitions return at once, and a
// 2.x library's calls to them go through its PLT and so reach the
// executable's own; they are made for every Unicorn 2, since the later
// releases return at once from functions of the same names and so lose
// nothing by them. The check itself (the page's code bitmap, the blocks a
// store overwrites) is the library's, unchanged.
#if UC_API_MAJOR == 2
extern "C" __attribute__((used, visibility("default"))) void *page_collection_lock_x86_64(void *, uint64_t, uint64_t)
{
    return nullptr;
}
extern "C" __attribute__((used, visibility("default"))) void page_collection_unlock_x86_64(void *) {}
#endif
