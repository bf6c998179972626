// What LeakSanitizer asks the program for, in the sanitized build. It asks
// at the program's start, before the CPU core's library is loaded, so they
// live in the program, not in that library.

// Unicorn 2.0.1 never frees the bitmap it makes of a code page that a
// program writes to (WAV.COM's unpacker writes over its own start), which
// is the engine's leak, not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libunicorn.so\n";
}
// Left out without a word: a run's standard error is compared byte for byte.
extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}
