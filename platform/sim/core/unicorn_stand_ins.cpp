// What the core's library gives Unicorn 2.0.1 in place of its own: the
// page locks it takes for one CPU on one thread. (The sanitized build's
// view of Unicorn's leaks is the program's: ../sanitizer_options.cpp.)
#include <stdint.h>
#include <unicorn/unicorn.h>

// Unicorn 2 marks every page of RAM for the self-modifying-code check
// (its dirty-page tracking is stubbed out), so every store the program
// makes goes to that check, and in 2.0.1 the check first gathers a tree
// of the pages it would lock (malloc and free of three nodes, a lookup
// per translated block on the page) for locks that Unicorn never takes:
// it runs one CPU on one thread. These definitions return at once, and a
// 2.x library's calls to them go through its PLT and so reach these, which
// this library, loaded ahead of Unicorn, exports; they are made for every Unicorn 2, since the later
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
