// The DOSBox commands as a user runs them, on a machine without a display:
// scripts/dosbox-play (behind ./play --dos) and scripts/dosbox-run show the
// program's output as it comes, end with its status, send the sound to
// SDL's device and run the DOSBox that $DOSBOX names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "../common/run_process.h"

namespace {

const std::string TOP = SOURCE_DIR;

// The environment of a user's shell without a display.
std::vector<std::string> headless_env(const std::vector<std::string> &more)
{
    std::vector<std::string> env = {std::string("PATH=") + std::getenv("PATH"), "HOME=/tmp",
                                    std::string("WAVCOM=") + WAVCOM_FILE};
    if (const char *d = std::getenv("DOSBOX"))
        env.push_back(std::string("DOSBOX=") + d);
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Frames of DOSBox's sound (signed 16-bit stereo) whose left sample is
// louder than 4/128 of full scale.
size_t loud_frames(const std::string &raw)
{
    size_t loud = 0;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
        int16_t left = (int16_t)((uint8_t)raw[i] | (uint8_t)raw[i + 1] << 8);
        loud += std::abs(left) > 4 * 256;
    }
    return loud;
}

class DosboxScripts : public testing::Test {
protected:
    TempDir tmp{"scripts"};
    const std::string dir = tmp.path;

    std::string wav(const std::string &name, const std::vector<std::string> &fields)
    {
        std::string path = dir + "/" + name;
        EXPECT_EQ(run_mkwav(MKWAV_EXE, path, fields).status, 0);
        return path;
    }
};

TEST_F(DosboxScripts, PlayShowsTheProgramsLinesAndEndsWithItsStatus)
{
    struct Row {
        const char *name;
        std::vector<std::string> fields;
        std::vector<std::string> lines;  // the first lines, then the last
        int status;
    };
    const std::string banner[] = {"", "Mosk's WAV file player v0.9", "Using BLASTER environment settings"};
    // clang-format off
    const Row rows[] = {
        {"bad.wav", {"riff=riff"},
         {"Playing BAD.WAV on SB at Port 0x220 IRQ 7", "Reading WAV file...Not even close to being a WAV file"}, 4},
        {"a long name.wav", {"riff=riff"},
         {"Playing PLAY.WAV on SB at Port 0x220 IRQ 7", "Reading WAV file...Not even close to being a WAV file"}, 4},
        {"tone.wav", {"tone=440", "len=11025"},
         {"Playing TONE.WAV on SB at Port 0x220 IRQ 7", "Done playing."}, 0},
    };
    // clang-format on
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string sound = dir + "/sound.raw";
        std::remove(sound.c_str());
        ProcessResult p = run_process(TOP + "/scripts/dosbox-play", {wav(r.name, r.fields)},
                                      headless_env({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound}), "", dir);
        EXPECT_EQ(p.status, r.status) << p.out << p.err;
        std::vector<std::string> lines = lines_of(p.out);
        ASSERT_GE(lines.size(), 5u) << p.out << p.err;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                  std::vector<std::string>(std::begin(banner), std::end(banner)));
        EXPECT_EQ(lines[3], r.lines[0]);
        EXPECT_EQ(lines.back(), r.lines[1]);

        // The device got the sound: at least half the tone's second loud.
        std::string raw = read_file(sound);
        size_t loud = loud_frames(raw);
        if (r.status == 0)
            EXPECT_GT(loud, 44100u / 2) << raw.size() / 4 << " frames recorded";
        else
            EXPECT_EQ(loud, 0u);
    }
}

// Options go to the program, as on the host: a wrong one gets its usage and
// status, not the script's.
TEST_F(DosboxScripts, PlayPassesOptionsToTheProgram)
{
    ProcessResult p = run_process(TOP + "/scripts/dosbox-play", {"-x", wav("ok.wav", {})},
                                  headless_env({"SDL_AUDIODRIVER=dummy"}), "", dir);
    EXPECT_EQ(p.status, 1) << p.out << p.err;
    EXPECT_NE(p.out.find("Syntax: C:\\WAV.COM [options] wavfile\r\n"), std::string::npos) << p.out << p.err;
}

// A user who picks SDL's disk driver gets the whole sound in the file, not
// one mixer buffer in six (the writer's own pace).
TEST_F(DosboxScripts, PlayToSdlsDiskDriverRecordsTheWholeSound)
{
    std::string sound = dir + "/chirp.raw";
    ProcessResult p = run_process(TOP + "/scripts/dosbox-play", {TOP + "/samples/chirp.wav"},
                                  headless_env({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound}), "", dir);
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    std::string raw = read_file(sound);
    size_t loud = loud_frames(raw);
    // The chirp is 1.49 s; its quiet crossings of zero are not counted.
    EXPECT_GT(loud, 44100u * 13 / 10) << raw.size() / 4 << " frames recorded";
}

TEST_F(DosboxScripts, BothRunTheDosboxThatDosboxNames)
{
    const char *real = std::getenv("DOSBOX");
    std::string wrapper = dir + "/my-dosbox", marks = dir + "/marks";
    write_file(wrapper, "#!/bin/sh\necho run >> '" + marks + "'\nexec " + (real ? real : "dosbox") + " \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    std::string bad = wav("bad.wav", {"riff=riff"});

    ProcessResult run = run_process(TOP + "/scripts/dosbox-run", {"--quiet", WAVCOM_FILE},
                                    headless_env({"DOSBOX=" + wrapper}), "", dir);
    EXPECT_EQ(run.status, 1) << "the usage text's status" << run.out << run.err;
    ProcessResult play = run_process(TOP + "/scripts/dosbox-play", {bad},
                                     headless_env({"DOSBOX=" + wrapper, "SDL_AUDIODRIVER=dummy"}), "", dir);
    EXPECT_EQ(play.status, 4) << play.out << play.err;
    EXPECT_EQ(read_file(marks), "run\nrun\n");

    for (const std::string script : {"dosbox-run", "dosbox-play"}) {
        ProcessResult none = run_process(TOP + "/scripts/" + script, {script == "dosbox-run" ? WAVCOM_FILE : bad},
                                         headless_env({"DOSBOX=" + dir + "/no-such-dosbox"}), "", dir);
        EXPECT_EQ(none.status, 2) << script;
        EXPECT_NE(none.err.find("DOSBox is not installed"), std::string::npos) << script << ": " << none.err;
    }
}

// PRINTS.COM: writes "A" CR LF, waits the given microseconds (INT 15h,
// AH=86h), writes "B" CR LF.
std::string prints_com(uint32_t us)
{
    // clang-format off
    const unsigned char code[] = {
        0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x03, 0x00, 0xBA, 0x25, 0x01, 0xCD, 0x21,  // write "A\r\n"
        0xB4, 0x86, 0xB9, (unsigned char)(us >> 16), (unsigned char)(us >> 24),
        0xBA, (unsigned char)us, (unsigned char)(us >> 8), 0xCD, 0x15,                 // wait
        0xB4, 0x40, 0xBB, 0x01, 0x00, 0xB9, 0x03, 0x00, 0xBA, 0x28, 0x01, 0xCD, 0x21,  // write "B\r\n"
        0xC3, 'A', '\r', '\n', 'B', '\r', '\n'};
    // clang-format on
    return std::string((const char *)code, sizeof code);
}

// A .COM that writes each text to its handle (1 standard output, 2 standard
// error) with INT 21h AH=40h, in order, and ends with the status.
std::string writes_com(const std::vector<std::pair<int, std::string>> &writes, uint8_t status)
{
    std::string code, texts;
    uint16_t at = (uint16_t)(0x100 + 13 * writes.size() + 5);
    for (const auto &w : writes) {
        uint16_t len = (uint16_t)w.second.size(), addr = (uint16_t)(at + texts.size());
        // clang-format off
        const unsigned char write[] = {0xB4, 0x40, 0xBB, (unsigned char)w.first, 0x00,
                                       0xB9, (unsigned char)len, (unsigned char)(len >> 8),
                                       0xBA, (unsigned char)addr, (unsigned char)(addr >> 8), 0xCD, 0x21};
        // clang-format on
        code.append((const char *)write, sizeof write);
        texts += w.second;
    }
    const unsigned char end[] = {0xB8, status, 0x4C, 0xCD, 0x21};  // mov ax, 4Cxxh; int 21h
    code.append((const char *)end, sizeof end);
    return code + texts;
}

// The program's standard error reaches this process's standard error, its
// standard output this one's, each write in its place among the other's;
// the status is still the program's. BOTH.COM writes 1, 2, 3 and 5 to
// standard output and 2, 4 and an ESC to standard error.
TEST_F(DosboxScripts, RunShowsStandardErrorOnItsOwnInItsPlace)
{
    std::string com = dir + "/BOTH.COM";
    write_file(com, writes_com({{1, "1\r\n"}, {2, "2\r\n"}, {1, "3\x1B"}, {2, "4\x1B\r\n"}, {1, "5\r\n"}}, 42));
    ProcessResult p = run_process(TOP + "/scripts/dosbox-run", {"--quiet", com}, headless_env({}), "", dir);
    EXPECT_EQ(p.status, 42) << p.out << p.err;
    EXPECT_EQ(p.out, "1\r\n3\x1B"
                     "5\r\n");
    EXPECT_EQ(p.err, "2\r\n4\x1B\r\n");

    std::string cmd = "'" + TOP + "/scripts/dosbox-run' --quiet --unix-lines '" + com + "' 2>&1";
    FILE *both = popen(cmd.c_str(), "r");
    ASSERT_NE(both, nullptr);
    std::string all;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, both)) > 0)
        all.append(buf, n);
    int status = pclose(both);
    EXPECT_EQ(all, "1\n2\n3\x1B"
                   "4\x1B\n5\n");
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

// WAV.COM's file errors, which it writes to standard error only, reach the
// user of either script after the line they continue.
TEST_F(DosboxScripts, BothShowTheProgramsFileErrors)
{
    for (const std::string script : {"dosbox-run", "dosbox-play"}) {
        SCOPED_TRACE(script);
        std::vector<std::string> args = {"NOTHERE.WAV"};
        if (script == "dosbox-run")
            args.insert(args.begin(), {"--quiet", WAVCOM_FILE});
        ProcessResult p =
            run_process(TOP + "/scripts/" + script, args, headless_env({"SDL_AUDIODRIVER=dummy"}), "", dir);
        EXPECT_EQ(p.status, 2) << p.out << p.err;
        EXPECT_EQ(p.err, "Error opening file: No such file or directory\r\n");
        const std::string tail = "Playing NOTHERE.WAV on SB at Port 0x220 IRQ " +
                                 std::string(script == "dosbox-run" ? "5" : "7") + "\r\nReading WAV file...";
        ASSERT_GE(p.out.size(), tail.size()) << p.out;
        EXPECT_EQ(p.out.substr(p.out.size() - tail.size()), tail);
    }
}

// A program that leaves its last line open: on a terminal the runner ends
// it, so that the shell's prompt starts a line of its own; into a pipe the
// bytes stay exactly the program's.
TEST_F(DosboxScripts, RunEndsAnOpenLineOnATerminalOnly)
{
    std::string com = dir + "/OPEN.COM";
    write_file(com, writes_com({{1, "A"}}, 0));
    ProcessResult piped = run_process(TOP + "/scripts/dosbox-run", {"--quiet", com}, headless_env({}), "", dir);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "A");
    // script(1) gives the runner a terminal; the terminal writes LF as CR LF.
    ProcessResult tty =
        run_process("/usr/bin/script", {"-qec", TOP + "/scripts/dosbox-run --quiet " + com, "/dev/null"},
                    headless_env({}), "", dir);
    EXPECT_EQ(tty.status, 0) << tty.out << tty.err;
    EXPECT_EQ(tty.out, "A\r\n");
}

// During DMA playback WAV.COM writes "Bytes left:" once a second; each line
// must reach the host then, not when a buffer of the program's runtime fills
// (as it does when standard output is a file).
TEST_F(DosboxScripts, RunShowsEachLineWhenTheProgramWritesIt)
{
    std::string file = wav("FOUR.WAV", {"rate=8000", "len=32000", "tone=440"});
    std::string cmd =
        "cd '" + dir + "' && '" + TOP + "/scripts/dosbox-run' --quiet --irq 7 '" + WAVCOM_FILE + "' FOUR.WAV";
    auto start = std::chrono::steady_clock::now();
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<double> left;  // when each "Bytes left:" line came
    std::string all;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) {
        all += buf;
        if (std::string(buf).rfind("Bytes left:", 0) == 0)
            left.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    EXPECT_EQ(pclose(p), 0) << all;
    EXPECT_NE(all.find("Done playing."), std::string::npos) << all;
    ASSERT_GE(left.size(), 3u) << all;
    for (size_t i = 1; i < left.size(); i++)
        EXPECT_GT(left[i] - left[i - 1], 0.7) << "line " << i << " came with the one before it:\n" << all;
}

// A program that ends right after its last line: the line reaches the host
// whole, though DOSBox quits soon after.
TEST_F(DosboxScripts, RunShowsTheLastLineOfAProgramThatEndsAtOnce)
{
    wav("BAD.WAV", {"riff=riff"});
    ProcessResult p =
        run_process(TOP + "/scripts/dosbox-run", {"--quiet", WAVCOM_FILE, "BAD.WAV"}, headless_env({}), "", dir);
    EXPECT_EQ(p.status, 4) << p.out << p.err;
    const std::string last = "Reading WAV file...Not even close to being a WAV file\r\n";
    ASSERT_GE(p.out.size(), last.size()) << p.out;
    EXPECT_EQ(p.out.substr(p.out.size() - last.size()), last) << p.out;
}

// A DOSBox that cannot connect its COM1 (here: sent to a port where nothing
// listens) loses what the program wrote: the runner says so, and the status
// is still the program's.
TEST_F(DosboxScripts, RunSaysSoWhenDosboxCannotConnectItsSerialPort)
{
    const char *real = std::getenv("DOSBOX");
    std::string wrapper = dir + "/cut-dosbox";
    write_file(wrapper, "#!/bin/sh\nsed -i 's/port:[0-9]*/port:1/' \"$2\"\nexec " +
                            std::string(real ? real : "dosbox") + " \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    std::string com = dir + "/PRINTS.COM";
    write_file(com, prints_com(0));
    ProcessResult p =
        run_process(TOP + "/scripts/dosbox-run", {"--quiet", com}, headless_env({"DOSBOX=" + wrapper}), "", dir);
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find("the program's output was lost"), std::string::npos) << p.err;
}

// An argument that the DOS shell would redirect, or end the command at (a
// second command after a line break), is refused before DOSBox runs.
TEST_F(DosboxScripts, RunRefusesAnArgumentTheDosShellCannotPass)
{
    for (const std::string arg : {"a<b", "a>b", "a|b", "x\rWAV.COM", "x\nWAV.COM", "x\r\nWAV.COM"}) {
        SCOPED_TRACE(testing::PrintToString(arg));
        ProcessResult p =
            run_process(TOP + "/scripts/dosbox-run", {"--quiet", WAVCOM_FILE, arg}, headless_env({}), "", dir);
        EXPECT_EQ(p.status, 2) << p.out << p.err;
        EXPECT_EQ(p.err, "dosbox-run: argument \"" + arg + "\" cannot pass through the DOS shell\n");
        EXPECT_EQ(p.out, "");
    }
}

// A command line longer than DOS's command tail, with the program's path
// that the runner gets (here one character over), is refused before DOSBox
// runs.
TEST_F(DosboxScripts, RunRefusesACommandLineLongerThanDosTakes)
{
    ProcessResult p = run_process(TOP + "/scripts/dosbox-run", {"--quiet", WAVCOM_FILE, std::string(115, 'x')},
                                  headless_env({}), "", dir);
    EXPECT_EQ(p.status, 2) << p.out << p.err;
    EXPECT_NE(p.err.find("longer than DOS takes"), std::string::npos) << p.err;
    EXPECT_EQ(p.out, "");
}

// ./play's own usage: on standard output and status 0 when asked for, on
// standard error and status 2 when the file is left out; nothing is built
// or run either way.
TEST(PlayCommand, UsageForHelpAndForAMissingFile)
{
    struct Row {
        std::vector<std::string> args;
        int status;
    };
    // clang-format off
    const Row rows[] = {{{"--help"}, 0},       {{"-h"}, 0},          {{"--dos", "--help"}, 0},
                        {{"-t", "--help"}, 0}, {{"--com", "-h"}, 0}, {{"--as-is", "-t", "-h"}, 0},
                        {{}, 2},               {{"-t"}, 2},          {{"-d"}, 2},
                        {{"--dos"}, 2},        {{"--dos", "-t"}, 2}, {{"--no-such", "x.wav"}, 2},
                        {{"a.wav", "b.wav"}, 2}};
    // clang-format on
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        ProcessResult p = run_process(TOP + "/play", r.args, headless_env({}), "", TOP);
        EXPECT_EQ(p.status, r.status);
        const std::string &usage = r.status == 0 ? p.out : p.err;
        EXPECT_EQ(r.status == 0 ? p.err : p.out, "");
        for (const char *form : {"usage: ", " FILE ", " -t FILE ", " --dos FILE ", " --as-is FILE ", " --help "})
            EXPECT_NE(usage.find(form), std::string::npos) << form << " missing from:\n" << usage;
    }
}

TEST_F(DosboxScripts, CtrlCStopsDosboxAtOnce)
{
    std::string com = dir + "/PRINTS.COM";
    write_file(com, prints_com(30000000));
    auto start = std::chrono::steady_clock::now();
    ProcessResult p = run_process(TOP + "/scripts/dosbox-run", {"--quiet", com}, headless_env({}), "", dir, 2000);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(p.status, 130) << p.out << p.err;
    EXPECT_EQ(p.out, "A\r\n");
    EXPECT_LT(took, 5.0);
}

}  // namespace
