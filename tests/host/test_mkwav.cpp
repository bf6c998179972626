// mkwav, the fixture writer the cases and the README's recipes use: its
// usage on --help writes no file, and a value it cannot read is refused
// before anything is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "../common/run_process.h"

namespace {

// Each row runs the writer in the same empty directory and compares its status and the whole of
// its standard error. The usage goes to standard output with status 0, while a refused value gives
// status 2 and one line.
TEST(Mkwav, HelpWritesNothingAndAValueItCannotReadIsRefused)
{
    TempDir tmp("mkwav");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *err;
    } rows[] = {
        {{"--help"}, 0, ""},
        {{"out.wav", "-h"}, 0, ""},
        {{"out.wav", "rate=abc"}, 2, "mkwav: rate=abc: not a number\n"},
        {{"out.wav", "len=12x"}, 2, "mkwav: len=12x: not a number\n"},
        {{"out.wav", "rate="}, 2, "mkwav: rate=: not a number\n"},
        {{"out.wav", "amp=loud"}, 2, "mkwav: amp=loud: not a number\n"},
        {{"out.wav", "chirp=100:x"}, 2, "mkwav: chirp=100:x: not a number\n"},
        {{"out.wav", "rate=99999999999999999999"}, 2, "mkwav: rate=99999999999999999999: not a number\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        ProcessResult p = run_process(MKWAV_EXE, r.args, {}, "", tmp.path);
        EXPECT_EQ(p.status, r.status);
        EXPECT_EQ(p.err, r.err);
        if (r.status == 0) {
            EXPECT_EQ(p.out.rfind("usage: mkwav OUT [key=value ...]\n", 0), 0u) << p.out;
        }
        // All rows share the directory, so a file made by one row fails the later ones as well.
        // The option names are looked for too, since a writer that took its first argument as OUT
        // would create them.
        struct stat st;
        for (const char *name : {"--help", "-h", "out.wav"})
            EXPECT_NE(stat((tmp.path + "/" + name).c_str(), &st), 0) << name << " was written";
    }
    ProcessResult hex = run_process(MKWAV_EXE, {"out.wav", "rate=0x2B11", "chirp=100:200"}, {}, "", tmp.path);
    ASSERT_EQ(hex.status, 0) << hex.err;
    // Hexadecimal is taken: 0x2B11 is 11025, stored little-endian at byte 24 of the header as 11
    // 2B 00 00. The explicit length 4 keeps the two zero bytes in the string.
    EXPECT_EQ(read_file(tmp.path + "/out.wav").substr(24, 4), std::string("\x11\x2b\0\0", 4));
}

}  // namespace
