// scripts/prepare-file, behind ./play: a user's own file reaches the
// program as one it takes (converted by sox, one line says so), a file it
// takes reaches it unchanged, and a path it cannot get as written reaches
// it under a short name. The fixtures are written by the tools users have.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../common/run_process.h"

namespace {

const std::string PREPARE = std::string(SOURCE_DIR) + "/scripts/prepare-file";

std::vector<std::string> user_env()
{
    return {std::string("PATH=") + std::getenv("PATH"), "HOME=/tmp"};
}

uint32_t le(const std::string &b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | (uint8_t)b[at + i];
    return v;
}

// The strength of frequency f in 8-bit samples at rate, by Goertzel.
double power_at(const std::string &s, double rate, double f)
{
    double w = 2 * M_PI * f / rate, c = 2 * std::cos(w), a = 0, b = 0;
    for (unsigned char x : s) {
        double n = (x - 128.0) + c * a - b;
        b = a;
        a = n;
    }
    return a * a + b * b - c * a * b;
}

// The tone's frequency, searched in steps of 0.01 Hz around a guess.
double pitch(const std::string &s, double rate, double guess)
{
    double best = guess, most = 0;
    for (double f = guess * 0.98; f < guess * 1.02; f += 0.01) {
        double p = power_at(s, rate, f);
        if (p > most)
            most = p, best = f;
    }
    return best;
}

class PrepareFile : public testing::Test {
protected:
    TempDir tmp{"prepare"};
    const std::string dir = tmp.path;

    // Runs a tool in the folder; the test stops when it fails.
    void tool(const std::vector<std::string> &argv)
    {
        ProcessResult r = run_process("/usr/bin/env", argv, user_env(), "", dir);
        ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    }
    ProcessResult prepare(const std::vector<std::string> &args)
    {
        std::vector<std::string> a = args;
        mkdir((dir + "/out").c_str(), 0755);
        a.push_back(dir + "/out");
        return run_process(PREPARE, a, user_env(), "", dir);
    }
};

// The program's fixed layout, 8-bit mono PCM at its rate.
void expect_canonical(const std::string &w, uint32_t rate)
{
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4) + w.substr(8, 8) + w.substr(36, 4), "RIFFWAVEfmt data");
    EXPECT_EQ(le(w, 16, 4), 16u);
    EXPECT_EQ(le(w, 20, 2), 1u) << "PCM";
    EXPECT_EQ(le(w, 22, 2), 1u) << "mono";
    EXPECT_EQ(le(w, 24, 4), rate);
    EXPECT_EQ(le(w, 34, 2), 8u) << "8-bit";
    // The data chunk is the rest of the file, but for RIFF's pad byte after
    // an odd length.
    EXPECT_EQ(le(w, 40, 4) + 44 + (le(w, 40, 4) & 1), w.size());
}

std::string samples(const std::string &w)
{
    return w.substr(44, le(w, 40, 4));
}

// A full-scale 440 Hz tone of 2 s in the formats sox, ffmpeg and espeak-ng
// write by default: converted at the rate the card plays, the tone's pitch
// and length kept within 0.1 %, its level kept, nothing clipped.
TEST_F(PrepareFile, UsersOwnFilesAreConvertedKeepingPitchAndLength)
{
    const struct {
        std::vector<std::string> make;  // sox's options for the file it writes
        const char *name, *from;
        uint32_t rate;
    } rows[] = {
        {{"-b", "16", "-c", "2", "-r", "48000"}, "s16.wav", "16-bit stereo at 48000 Hz", 44100},
        {{"-b", "16", "-c", "1", "-r", "22050"}, "s16m.wav", "16-bit mono at 22050 Hz", 22050},
        {{"-b", "24", "-c", "2", "-r", "44100"}, "s24.wav", "24-bit stereo at 44100 Hz", 44100},  // EXTENSIBLE
        {{"-e", "floating-point", "-b", "32", "-c", "1", "-r", "96000"},
         "f32.wav",
         "32-bit float mono at 96000 Hz",
         44100},
        {{"-b", "16", "-c", "6", "-r", "8000"}, "six.wav", "16-bit 6-channel at 8000 Hz", 8000},
        {{"-b", "8", "-e", "unsigned-integer", "-c", "1", "-r", "2000"}, "slow.wav", "8-bit mono at 2000 Hz", 3906},
        {{"-b", "16", "-c", "2", "-r", "44100"}, "t.flac", "16-bit FLAC stereo at 44100 Hz", 44100},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<std::string> make = {"sox", "-n"};
        make.insert(make.end(), r.make.begin(), r.make.end());
        for (const char *w : {r.name, "synth", "2", "sine", "440", "gain", "-0.01"})
            make.push_back(w);
        tool(make);
        ProcessResult p = prepare({r.name});
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.err, std::string("play: ") + r.name + " is " + r.from + "; playing it as 8-bit mono at " +
                             std::to_string(r.rate) + " Hz\n");
        std::string path = p.out.substr(0, p.out.size() - 1);
        EXPECT_EQ(path.rfind(dir + "/out/", 0), 0u) << path;
        std::string w = read_file(path);
        expect_canonical(w, r.rate);
        std::string s = samples(w);
        EXPECT_NEAR(s.size(), 2.0 * r.rate, 2.0 * r.rate * 0.001) << "length";
        EXPECT_NEAR(pitch(s, r.rate, 440), 440, 0.44) << "pitch";
        // The level kept: full scale less the headroom for the dither's
        // step. A clipped sample would have made sox warn in the line's
        // place.
        auto hi = std::max_element(s.begin(), s.end(), [](char a, char b) { return (uint8_t)a < (uint8_t)b; });
        EXPECT_GT((uint8_t)*hi, 240) << "scaled down more than needed";
    }
}

// An 8-bit mono file refused for its layout alone (ffmpeg's LIST chunk
// between "fmt " and "data") keeps its samples byte for byte.
TEST_F(PrepareFile, AFileRefusedForItsLayoutKeepsItsSamples)
{
    std::string data;
    for (int i = 0; i < 11025; i++)
        data += (char)(128 + (int)(100 * std::sin(2 * M_PI * 440 * i / 11025)));
    std::string list = std::string("LIST\x1a\0\0\0INFOISFT\x0e\0\0\0Lavf59.27.100\0", 34);
    std::string fmt = std::string("fmt \x10\0\0\0\x01\0\x01\0\x11\x2b\0\0\x11\x2b\0\0\x01\0\x08\0", 24);
    uint32_t riff = (uint32_t)(4 + fmt.size() + list.size() + 8 + data.size());
    std::string len(4, '\0'), dlen(4, '\0');
    std::memcpy(&len[0], &riff, 4);
    uint32_t d = (uint32_t)data.size();
    std::memcpy(&dlen[0], &d, 4);
    write_file(dir + "/ff.wav", "RIFF" + len + "WAVE" + fmt + list + "data" + dlen + data);
    ProcessResult p = prepare({"ff.wav"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "play: ff.wav is 8-bit mono at 11025 Hz; playing it as 8-bit mono at 11025 Hz\n");
    std::string w = read_file(p.out.substr(0, p.out.size() - 1));
    expect_canonical(w, 11025);
    EXPECT_TRUE(samples(w) == data) << "the samples changed";
}

// A file the program takes, any file with --as-is, and one that is no
// sound file at all reach the program as they are, by their own path.
TEST_F(PrepareFile, WhatTheProgramTakesOrRefusesOnItsOwnIsHandedOverAsItIs)
{
    tool({"sox", "-n", "-b", "8", "-e", "unsigned-integer", "-c", "1", "-r", "8000", "rec.wav", "synth", "0.5", "sine",
          "300"});  // arecord's default: 8-bit mono at 8000 Hz
    tool({"sox", "-n", "-b", "8", "-e", "unsigned-integer", "-c", "1", "-r", "2000", "slow.wav", "synth", "0.5",
          "sine", "300"});
    tool({"sox", "-n", "-b", "16", "-c", "2", "-r", "48000", "s16.wav", "synth", "0.5", "sine", "300"});
    write_file(dir + "/notes.wav", "not a sound file\n");
    const struct {
        std::vector<std::string> args;
        const char *file;
    } rows[] = {
        {{"rec.wav"}, "rec.wav"},
        {{"-t", "slow.wav"}, "slow.wav"},  // the timer takes 2000 Hz
        {{"--as-is", "s16.wav"}, "s16.wav"},
        {{"notes.wav"}, "notes.wav"},
        {{"missing.wav"}, "missing.wav"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        ProcessResult p = prepare(r.args);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(p.out, std::string(r.file) + "\n");
        EXPECT_EQ(p.err, "");
    }
}

// A path with a blank or a byte beyond ASCII, or longer than DOS's command
// tail, is linked under a short name; the program plays it, naming that.
TEST_F(PrepareFile, AnyPathReachesTheProgramUnderAShortName)
{
    std::string deep = "d/" + std::string(124, 'x');
    mkdir((dir + "/d").c_str(), 0755);
    mkdir((dir + "/" + deep).c_str(), 0755);
    const struct {
        std::string path, name;
    } rows[] = {
        {"my chirp \xc3\xa9.wav", "MYCHIRP.WAV"},
        {deep + "/chirp.wav", "CHIRP.WAV"},
        {"\xc3\xa9t\xc3\xa9.wav", "T.WAV"},
        {"  .wav", "PLAY.WAV"},
    };
    std::string chirp = read_file(std::string(SOURCE_DIR) + "/samples/chirp.wav");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.path);
        write_file(dir + "/" + r.path, chirp);
        TempDir out("prepared");
        ProcessResult p = run_process(PREPARE, {r.path, out.path}, user_env(), "", dir);
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.err, "");
        std::string given = out.path + "/" + r.name;
        EXPECT_EQ(p.out, given + "\n");
        EXPECT_TRUE(read_file(given) == chirp);
        ProcessResult played = run_process(WAV_EXE, {given}, {"BLASTER=A220 I5", "PCSIM_AUDIO=none"}, "", dir);
        EXPECT_EQ(played.status, 0) << played.out << played.err;
        EXPECT_EQ(played.err, "");
        EXPECT_NE(played.out.find("Playing " + given + " on SB"), std::string::npos) << played.out;
        EXPECT_NE(played.out.find("Done playing."), std::string::npos) << played.out;
    }
    ProcessResult plain = run_process(PREPARE, {"d/ok.wav", dir}, user_env(), "", dir);
    EXPECT_EQ(plain.out, "d/ok.wav\n") << "a path the program gets as written stays";
}

// Speech from espeak-ng (16-bit mono at 22050 Hz) plays through the
// program once converted.
TEST_F(PrepareFile, SpeechFromEspeakPlays)
{
    tool({"espeak-ng", "-w", "speech.wav", "A file of my own."});
    ProcessResult p = prepare({"speech.wav"});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "play: speech.wav is 16-bit mono at 22050 Hz; playing it as 8-bit mono at 22050 Hz\n");
    std::string given = p.out.substr(0, p.out.size() - 1);
    ProcessResult played = run_process(WAV_EXE, {given}, {"BLASTER=A220 I5", "PCSIM_AUDIO=none"}, "", dir);
    EXPECT_EQ(played.status, 0) << played.out;
    EXPECT_NE(played.out.find("Sampling rate is 22050"), std::string::npos) << played.out;
    EXPECT_NE(played.out.find("Done playing."), std::string::npos) << played.out;
}

}  // namespace
