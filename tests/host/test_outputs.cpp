// What build/wav lets a user see and hear: the DAC bytes, a capture of the
// card's output, the trace and the closing report, each checked against the
// file that was played.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "../common/run_process.h"

namespace {

// Every test runs the built program as a child process inside a temporary directory of its own, so
// bare names such as song.wav resolve there and no file passes from one test to the next. make()
// writes the input and hands back its samples; run() plays it, and the test then reads the output
// files the settings named.
class Outputs : public testing::Test {
protected:
    TempDir tmp{"wavout"};
    // Refers to the path inside tmp, so it must stay declared after tmp: members are initialised
    // in the order of their declaration.
    const std::string &dir = tmp.path;

    // Returns what follows the 44 header bytes, which is the sample data for the plain files asked
    // for here. The check is EXPECT because ASSERT returns no value and cannot be used in a
    // function that returns one; if no file was written, substr throws.
    std::string make(const std::string &fields)
    {
        ProcessResult made = run_mkwav(MKWAV_EXE, dir + "/song.wav", fields);
        EXPECT_EQ(made.status, 0) << "mkwav " << fields << ": " << made.err;
        return read_file(dir + "/song.wav").substr(44);
    }
    // Takes env by value because it adds two settings of its own behind the caller's. A test that
    // needs another sound setting to take effect calls run_process itself.
    ProcessResult run(const std::vector<std::string> &args, std::vector<std::string> env)
    {
        env.push_back("BLASTER=A220 I5");
        env.push_back("PCSIM_AUDIO=none");
        return run_process(WAV_EXE, args, env, "", dir);
    }
};

// Reads 16-bit sample i of a capture with a 44-byte header: sample 3 is at bytes 50 and 51. The
// copy avoids an unaligned read, and the value is right on a little-endian host. Nothing checks i,
// so the caller keeps it below (size - 44) / 2.
int16_t sample_at(const std::string &wav, size_t i)
{
    int16_t v;
    std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
    return v;
}

TEST_F(Outputs, DacFileHoldsTheDataChunkForBothEngines)
{
    // 70000 bytes are more than the 65536 that one 8-bit DMA transfer can move, so the DMA engine
    // has to play the file in several blocks without losing or repeating a byte between them.
    std::string data = make("len=70000 rate=22050");
    for (const char *engine : {"-d", "-t"}) {
        // Both engines write the same dac.bin, so the second run has to replace the first one's
        // bytes; an appended file would be twice as long and fail the comparison.
        ProcessResult r = run({engine, "song.wav"}, {"PCSIM_DAC=" + dir + "/dac.bin"});
        EXPECT_EQ(r.status, 0) << engine;
        EXPECT_TRUE(read_file(dir + "/dac.bin") == data) << engine;
    }
}

TEST_F(Outputs, CaptureHoldsTheLevelBetweenSamplesAndSilenceWithTheSpeakerOff)
{
    // 1000 Hz square wave at 11025 Hz: levels +100 and -100 around 0x80.
    std::string data = make("len=11025 rate=11025 square=1000 amp=100");
    ProcessResult r = run({"song.wav"}, {"PCSIM_CAPTURE=" + dir + "/cap.wav", "PCSIM_REPORT=" + dir + "/r.json"});
    ASSERT_EQ(r.status, 0);
    std::string cap = read_file(dir + "/cap.wav");
    ASSERT_GT(cap.size(), 44u);
    EXPECT_EQ(cap.substr(0, 4), "RIFF");
    EXPECT_EQ(cap.substr(8, 8), "WAVEfmt ");
    uint32_t rate;
    std::memcpy(&rate, cap.data() + 24, 4);
    EXPECT_EQ(rate, 44100u);
    size_t n = (cap.size() - 44) / 2;
    // loud counts samples at one of the file's two levels, other counts those that are neither a
    // level nor silence, and flips counts changes of level. An 8-bit sample's distance from 0x80
    // is scaled by 256, so +100 becomes 25600.
    size_t loud = 0, other = 0, flips = 0;
    for (size_t i = 0; i < n; i++) {
        int16_t v = sample_at(cap, i);
        if (v == 100 * 256 || v == -100 * 256)
            loud++;
        else if (v != 0)
            other++;
        // Both neighbours must be nonzero: the steps from silence to the first level and from the
        // last level back to silence belong to the speaker, not to the file.
        if (i > 0 && v != 0 && sample_at(cap, i - 1) != 0 && v != sample_at(cap, i - 1))
            flips++;
    }
    EXPECT_EQ(other, 0u) << "levels other than the file's two";
    // The file's own changes can be compared one for one because each byte lasts 90 us, nearly
    // four capture samples at 44100 Hz, so no level is too short to be seen.
    size_t data_flips = 0;
    for (size_t i = 1; i < data.size(); i++)
        data_flips += data[i] != data[i - 1];
    EXPECT_EQ(flips, data_flips) << "every change of level in the file, and no other";
    // The block plays at 1000000/90 Hz: 11025 bytes last 0.992 s; the last
    // level holds until the speaker goes off, less than a second later.
    EXPECT_GE((double)loud / 44100, 11025 * 90e-6);
    // The lower bound is 11025 * 90 us = 0.992 s, the sound itself; the extra second allows for
    // the last level being held until the speaker is switched off.
    EXPECT_LT((double)loud / 44100, 11025 * 90e-6 + 1.0);
    // Before the speaker is on, and after it is off, the card is silent.
    EXPECT_EQ(sample_at(cap, 0), 0);
    EXPECT_EQ(sample_at(cap, n - 1), 0);
}

TEST_F(Outputs, TraceShowsTheProgramsPortTrafficInTimeOrder)
{
    // The page write expected below depends on PCSIM_HEAP=1000: segment 1000h is linear address
    // 10000h, the first byte of page 1.
    make("len=100 rate=8000");
    // The buffer in page 1 of the DMA controller's 64 KB pages.
    ProcessResult r = run({"song.wav"}, {"PCSIM_TRACE=" + dir + "/t.txt", "PCSIM_HEAP=1000"});
    ASSERT_EQ(r.status, 0);
    // Each expected text is searched for in the whole trace on its own, so this part proves
    // presence only; the loop after it checks the order of time.
    std::string t = read_file(dir + "/t.txt");
    // The DSP reset, the first block's DMA programming and DSP command, the
    // interrupt that ends it.
    for (const char *line :
         {" OUT 0226 01  DSP reset: held\n", " OUT 0226 00  DSP reset: released\n",
          " IN 022E FF  DSP data status and 8-bit IRQ acknowledge: a byte waits\n",
          " IN 022A AA  DSP read data: AAh\n", " OUT 000A 05  DMA mask: channel 1 masked\n",
          " OUT 000B 49  DMA mode: channel 1 ", " OUT 0083 01  DMA page: channel 1 page 01h\n",
          " OUT 022C 14  DSP command 14h: 8-bit single-cycle DMA output\n", " INT 0D IRQ ", " VECTOR 0D "})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    // Each line starts with its time in decimal, and atoll stops at the blank after it. Starting
    // from -1 lets a first time of 0 pass, and events at the same time are allowed.
    long long last = -1;
    size_t pos = 0;
    while (pos < t.size()) {
        long long ts = std::atoll(t.c_str() + pos);
        EXPECT_GE(ts, last) << "out of time order at byte " << pos;
        last = ts;
        // With no further newline, find gives npos and adding 1 wraps to 0; the test on 0 then
        // ends the loop, which would otherwise start again at the first line.
        pos = t.find('\n', pos) + 1;
        if (pos == 0)
            break;
    }
}

TEST_F(Outputs, ReportSaysWhatTheProgramLeftChanged)
{
    // The timer engine is run, so the report must show no DMA blocks, no gap between blocks and
    // channel 1 still masked, while all 30000 bytes reach the DAC.
    make("len=30000 rate=11025");
    ProcessResult r = run({"-t", "song.wav"}, {"PCSIM_REPORT=" + dir + "/r.json"});
    ASSERT_EQ(r.status, 0);
    std::string j = read_file(dir + "/r.json");
    // The mask 184 is B8h, with bits 3, 4, 5 and 7 set, so the card's IRQ 5 is masked again at the
    // end as at the start. A divisor of 65536 is the PC's usual 18.2 Hz tick. Fields given without
    // a value are only checked to be there.
    for (const char *field :
         {"\"exit_status\": 0,", "\"vectors_changed\": [],", "\"pic_mask\": 184,", "\"pic_mask_at_start\": 184,",
          "\"pit_divisor\": 65536,", "\"dma_channel1_masked\": true,", "\"speaker_on\": true,", "\"dma_blocks\": 0,",
          "\"dac_bytes\": 30000,",
          "\"elapsed_us\": ", "\"bios_ticks\": ", "\"interrupts\": {\"08\": ", "\"max_block_gap_us\": 0,"})
        EXPECT_NE(j.find(field), std::string::npos) << field << "\n" << j;
}

TEST_F(Outputs, EverySettingOutsideItsGrammarIsRefusedWithOneLine)
{
    make("len=10");
    const std::string card = "; expected a text like \"A220 I5\" (T3, T4 or T6 for the type), or \"none\"\n";
    // 0293 itself is taken and 0292 is not. The digits are counted as well as the value, so 00293
    // is refused although it is the same number.
    const std::string heap = "expected a segment of one to four hexadecimal digits from 0293 (above the program) "
                             "up, below the memory top\n";
    // The top has to lie strictly above the heap's start, so 0293 is refused, while A000 is the
    // highest value taken and A001 the first one beyond it.
    const std::string memtop = "expected a segment of one to four hexadecimal digits up to A000 (640 KB), above "
                               "the heap's start\n";
    // Only digits count, so a sign is refused even in +5. The largest number taken is
    // 9223372036854775807, which is 2^63 - 1; one more is refused, not wrapped or cut down.
    const std::string ticks = "expected all, or how many timer ticks to trace in full (decimal digits)\n";
    // The limits differ by kind: irq takes N up to 2^32 - 1, read up to 2^64 - 1, and break takes
    // T up to 2^63 - 2. One past the limit would wrap to 0 for irq and read, so those rows show
    // that it is refused instead.
    const std::string fault = "expected read@N, short@N, irq@N, dsp@N, alloc@N (N from 1) or break@T (ns)\n";
    // The setting, and the line after "pcsim: SETTING=VALUE: ".
    struct Row {
        std::string setting, why;
    } rows[] = {
        {"PCSIM_CARD=B220", "no field B (A, I, D and T are known)" + card},
        {"PCSIM_CARD=A220 I5 T5", "T takes 3, 4 or 6" + card},
        {"PCSIM_CARD=", "empty" + card},
        {"PCSIM_CARD=   ", "empty" + card},
        {"PCSIM_CARD=A0x220", "A takes the base port in hexadecimal, 200 to 3F0 in steps of 10" + card},
        {"PCSIM_CARD=A+220", "A takes the base port in hexadecimal, 200 to 3F0 in steps of 10" + card},
        {"PCSIM_CARD=A0220", "A takes the base port in hexadecimal, 200 to 3F0 in steps of 10" + card},
        {"PCSIM_CARD=A228", "A takes the base port in hexadecimal, 200 to 3F0 in steps of 10" + card},
        {"PCSIM_CARD=A", "A takes the base port in hexadecimal, 200 to 3F0 in steps of 10" + card},
        {"PCSIM_CARD=A220 I+5", "I takes the IRQ line, 2 to 7" + card},
        {"PCSIM_CARD=A220 I1", "I takes the IRQ line, 2 to 7" + card},
        {"PCSIM_CARD=A220 I10", "I takes the IRQ line, 2 to 7" + card},
        {"PCSIM_CARD=A220 D3", "D takes 1 only: the card's DMA channel is 1" + card},
        {"PCSIM_CARD=T3 T6", "T given twice" + card},
        {"PCSIM_CARD=A220 a240", "A given twice" + card},
        {"PCSIM_HEAP=zz", heap},
        {"PCSIM_HEAP=-1", heap},
        {"PCSIM_HEAP=+293", heap},
        {"PCSIM_HEAP= 293", heap},
        {"PCSIM_HEAP=0293 ", heap},
        {"PCSIM_HEAP=00293", heap},
        {"PCSIM_HEAP=0292", heap},
        {"PCSIM_HEAP=", heap},
        {"PCSIM_HEAP=A000", heap},
        {"PCSIM_MEMTOP=0", memtop},
        {"PCSIM_MEMTOP=0192", memtop},
        {"PCSIM_MEMTOP=0293", memtop},
        {"PCSIM_MEMTOP=A001", memtop},
        {"PCSIM_MEMTOP=0x9000", memtop},
        {"PCSIM_TRACE_TICKS=some", ticks},
        {"PCSIM_TRACE_TICKS=-1", ticks},
        {"PCSIM_TRACE_TICKS=+5", ticks},
        {"PCSIM_TRACE_TICKS=", ticks},
        {"PCSIM_TRACE_TICKS=9223372036854775808", ticks},
        {"PCSIM_TRACE_TICKS=99999999999999999999999", ticks},
        {"PCSIM_FAULT=dsp@0", fault},
        {"PCSIM_FAULT=read@", fault},
        {"PCSIM_FAULT=nap@3", fault},
        {"PCSIM_FAULT=short@-1", fault},
        {"PCSIM_FAULT=read@+3", fault},
        {"PCSIM_FAULT=read@ 3", fault},
        {"PCSIM_FAULT=irq@4294967296", fault},
        {"PCSIM_FAULT=read@18446744073709551616", fault},
        {"PCSIM_FAULT=break@18446744073709551615", fault},
        {"PCSIM_FAULT=break@9223372036854775807", fault},
        {"PCSIM_AUDIO=SDL", "expected auto, sdl or none\n"},
        {"PCSIM_SPEED=fast", "expected realtime or max\n"},
        {"PCSIM_POLLS=", "expected quick or stepped\n"},
        {"PCSIM_COLOUR=red", "no such setting of the simulated PC\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setting);
        ProcessResult r = run({"song.wav"}, {row.setting});
        EXPECT_EQ(r.status, 255);
        // The whole of standard error is compared, so a second line, or a value echoed differently
        // from how it was given, fails the row.
        EXPECT_EQ(r.err, "pcsim: " + row.setting + ": " + row.why);
        EXPECT_EQ(r.out, "");
    }
    // Both layout settings given: the memory top must stay above the heap.
    ProcessResult r = run({"song.wav"}, {"PCSIM_HEAP=9000", "PCSIM_MEMTOP=9000"});
    // Each value is in range by itself; only together are they refused, since a top equal to the
    // heap's start leaves no memory between them. The line names PCSIM_MEMTOP.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "pcsim: PCSIM_MEMTOP=9000: " + memtop);
    // The edges of every range are taken.
    for (const char *setting :
         {"PCSIM_CARD=a3f0 i7 d1 t6", "PCSIM_CARD= A200  I2 ", "PCSIM_HEAP=293", "PCSIM_HEAP=9FFE",
          "PCSIM_MEMTOP=a000", "PCSIM_TRACE_TICKS=9223372036854775807", "PCSIM_FAULT=break@9223372036854775806",
          "PCSIM_FAULT=irq@4294967295", "PCSIM_FAULT=read@18446744073709551615"}) {
        SCOPED_TRACE(setting);
        ProcessResult ok = run({"song.wav"}, {setting});
        // Only the absence of a refusal at the start of standard error is checked, not the status:
        // a heap at 9FFE has just 32 bytes below A000, so the program itself may still fail there.
        EXPECT_EQ(ok.err.rfind("pcsim: ", 0), std::string::npos) << ok.err;
    }
}

TEST_F(Outputs, AnOutputThatWouldOverwriteAnInputOrAnotherOrCannotBeWrittenIsRefusedBeforeTheRun)
{
    const std::string song = make("len=5000");
    const std::string wav = read_file(dir + "/song.wav");
    // The hard link, the symbolic link and the path through sub/.. all reach song.wav under
    // another spelling, so comparing names as text would not find the clash.
    ASSERT_EQ(link((dir + "/song.wav").c_str(), (dir + "/hard.wav").c_str()), 0);
    ASSERT_EQ(symlink("song.wav", (dir + "/soft.wav").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    // Some rows name this file as an output that would be fine by itself. Its content shows
    // whether a refused run had already opened and emptied it.
    write_file(dir + "/kept.json", "kept");
    // The settings of a row are given to one run, and err is everything it must print. The last
    // row has two bad settings and gets a line for each; two outputs that clash with each other
    // get one line for the pair.
    struct Row {
        std::vector<std::string> settings;
        std::string err;
    } rows[] = {
        {{"PCSIM_DAC=song.wav"}, "pcsim: PCSIM_DAC=song.wav: the same file as the program's argument song.wav\n"},
        {{"PCSIM_TRACE=./sub/../song.wav"},
         "pcsim: PCSIM_TRACE=./sub/../song.wav: the same file as the program's argument song.wav\n"},
        {{"PCSIM_REPORT=" + dir + "/hard.wav"},
         "pcsim: PCSIM_REPORT=" + dir + "/hard.wav: the same file as the program's argument song.wav\n"},
        {{"PCSIM_CAPTURE=soft.wav", "PCSIM_REPORT=kept.json"},
         "pcsim: PCSIM_CAPTURE=soft.wav: the same file as the program's argument song.wav\n"},
        {{"PCSIM_TRACE=same.out", "PCSIM_REPORT=same.out"},
         "pcsim: PCSIM_REPORT=same.out: the same file as PCSIM_TRACE\n"},
        {{"PCSIM_TIMELINE=kept.json", "PCSIM_DAC=./kept.json"},
         "pcsim: PCSIM_TIMELINE=kept.json: the same file as PCSIM_DAC\n"},
        {{"PCSIM_CAPTURE=fifo"}, "pcsim: PCSIM_CAPTURE=fifo: a FIFO with no reader (start the reader first)\n"},
        {{"PCSIM_TIMELINE=sub"}, "pcsim: PCSIM_TIMELINE=sub: a directory\n"},
        {{"PCSIM_REPORT=/nonexistent/r.json", "PCSIM_TRACE=new.txt"},
         "pcsim: PCSIM_REPORT=/nonexistent/r.json: cannot write the report file there: No such file or directory\n"},
        {{"PCSIM_DAC=/dev/null", "PCSIM_TRACE=fifo", "PCSIM_REPORT=sub/"},
         "pcsim: PCSIM_TRACE=fifo: a FIFO with no reader (start the reader first)\n"
         "pcsim: PCSIM_REPORT=sub/: a directory\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.settings[0]);
        ProcessResult r = run({"song.wav"}, row.settings);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.out, "") << "the program ran";
        // Nothing changed, nothing made.
        EXPECT_TRUE(read_file(dir + "/song.wav") == wav);
        EXPECT_EQ(read_file(dir + "/kept.json"), "kept");
        // These two names could have been created, so their absence shows that the checks on all
        // settings come before any output is made.
        EXPECT_NE(access((dir + "/same.out").c_str(), F_OK), 0);
        EXPECT_NE(access((dir + "/new.txt").c_str(), F_OK), 0);
    }
    // An output that would make the file the program is given.
    ProcessResult made = run({"new.wav"}, {"PCSIM_TRACE=new.wav"});
    // Neither name exists yet here, so the clash has to be found without an existing file to
    // compare. Otherwise the trace would create new.wav and the program would open it as its
    // input.
    EXPECT_EQ(made.status, 255);
    EXPECT_EQ(made.err, "pcsim: PCSIM_TRACE=new.wav: the same file as the program's argument new.wav\n");
    EXPECT_NE(access((dir + "/new.wav").c_str(), F_OK), 0);
    // Nor may an output be the console's input.
    write_file(dir + "/answers.txt", "220\n5\n");
    // A shell is used because the clash is with redirected standard input, which has no name among
    // the program's arguments.
    std::string line = "cd " + dir + " && PCSIM_AUDIO=none PCSIM_TRACE=./answers.txt " + WAV_EXE +
                       " song.wav <answers.txt >out.txt 2>err.txt";
    int ws = std::system(line.c_str());
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 255) << ws;
    EXPECT_EQ(read_file(dir + "/err.txt"), "pcsim: PCSIM_TRACE=./answers.txt: the same file as standard input\n");
    EXPECT_EQ(read_file(dir + "/answers.txt"), "220\n5\n");
    // Sinks may be shared, and the same file named twice as an input is fine.
    ProcessResult r = run({"song.wav", "song.wav"}, {"PCSIM_DAC=/dev/null", "PCSIM_TRACE=/dev/null"});
    // The device /dev/null keeps nothing that could be overwritten, so two outputs may both name
    // it. The song given twice is only read.
    EXPECT_EQ(r.err.find("pcsim:"), std::string::npos) << r.err;
}

TEST_F(Outputs, AWriteThatFailsDuringTheRunEndsItWith255AndTheProgramsStatus)
{
    make("len=5000");
    // Opening /dev/full succeeds and each write to it fails with "No space left on device", so
    // these settings pass the checks before the run and fail only once output is written.
    struct Row {
        const char *setting, *what;
    } rows[] = {{"PCSIM_TRACE", "trace"},
                {"PCSIM_DAC", "DAC"},
                {"PCSIM_CAPTURE", "capture"},
                {"PCSIM_REPORT", "report"},
                {"PCSIM_TIMELINE", "timeline"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setting);
        ProcessResult r = run({"song.wav"}, {std::string(row.setting) + "=/dev/full"});
        // The status 255 replaces the program's own 0, which survives only in the text of the
        // line; that the program finished is seen from its last message.
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find("Done playing.\r\n"), std::string::npos) << "the program ran to its end";
        EXPECT_EQ(r.err, std::string("pcsim: cannot write the ") + row.what +
                             " file /dev/full: No space left on device; the program ended with status 0\n");
    }
    // The program's own failure is the status the line gives.
    ProcessResult r = run({"nosuch.wav"}, {"PCSIM_TRACE=/dev/full"});
    EXPECT_EQ(r.status, 255);
    // The program's message comes first and the simulator's line after it, because the failed
    // write is told once the program has ended and its status 2 is known.
    EXPECT_EQ(r.err, "Error opening file: No such file or directory\r\n"
                     "pcsim: cannot write the trace file /dev/full: No space left on device; the program ended with "
                     "status 2\n");
}

TEST_F(Outputs, AFifoWithAReaderGetsTheCaptureAsAStream)
{
    make("len=5000");
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The reading end must be open before the run, or the setting is refused for want of a reader.
    // O_NONBLOCK lets this open return although there is no writer yet.
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string got;
    // The reader needs its own thread: a pipe holds a limited amount, so the child would block on
    // a full one while run() waits for it to end. The thread alone touches got until it is joined.
    std::thread reader([&] {
        char b[65536];
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 20000);
            // A result of 0 means that no writer has the FIFO open, which ends the stream. The
            // same result after poll's 20 seconds ends the thread if the child never opened it.
            // EAGAIN means a writer is there with nothing to read yet, so the loop goes on.
            ssize_t k = read(fd, b, sizeof b);
            if (k == 0 || (k < 0 && errno != EAGAIN))
                break;
            if (k > 0)
                got.append(b, (size_t)k);
        }
    });
    ProcessResult r = run({"song.wav"}, {"PCSIM_CAPTURE=" + fifo, "PCSIM_REPORT=" + dir + "/r.json"});
    // The join comes before fd is closed and before got is looked at, since the thread uses both.
    reader.join();
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GT(got.size(), 44u);
    // A stream's header cannot be written again at the end: its sizes are
    // the largest, and the samples run to its end.
    uint32_t riff, data;
    std::memcpy(&riff, got.data() + 4, 4);
    std::memcpy(&data, got.data() + 40, 4);
    EXPECT_EQ(got.substr(0, 4) + got.substr(36, 4), "RIFFdata");
    EXPECT_EQ(riff, 0xFFFFFFFFu);
    // The RIFF size counts everything after its own first 8 bytes, which is 36 bytes of header
    // more than the data size, so the two largest values differ by 36.
    EXPECT_EQ(data, 0xFFFFFFFFu - 36);
    std::string rep = read_file(dir + "/r.json");
    size_t at = rep.find("\"elapsed_us\": ");
    ASSERT_NE(at, std::string::npos);
    // 14 is the length of the searched text, quotes, colon and blank included, so the number
    // starts right behind it.
    long long elapsed = std::atoll(rep.c_str() + at + 14);
    // 44100 samples a second are 0.0441 a microsecond: a run of 500000 us must give 22050 samples
    // of two bytes. Two samples are allowed for rounding at the ends.
    EXPECT_NEAR((double)(got.size() - 44) / 2, elapsed * 0.0441, 2.0) << "every sample of the run";
}

TEST_F(Outputs, SoundAskedForByNameIsRefusedWithoutADeviceAndAutoPlaysOnWithout)
{
    make("len=2205 rate=22050");
    // A driver name SDL does not know makes opening the device fail on every host, with or without
    // a sound card.
    const std::string none = "SDL_AUDIODRIVER=no-such-driver";
    // SDL's disk driver writes the sound to a file, so a working device can be tested without
    // hardware.
    const std::string disk = "SDL_AUDIODRIVER=disk", disk_file = "SDL_DISKAUDIOFILE=" + dir + "/dev.raw";
    // run() sets PCSIM_AUDIO=none; the setting given later wins.
    ProcessResult r = run_process(WAV_EXE, {"song.wav"}, {"BLASTER=A220 I5", "PCSIM_AUDIO=sdl", none}, "", dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "") << "the program ran";
    EXPECT_EQ(r.err.rfind("pcsim: PCSIM_AUDIO=sdl: no sound device (", 0), 0u) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;

    r = run_process(WAV_EXE, {"song.wav"}, {"BLASTER=A220 I5", "PCSIM_AUDIO=auto", none}, "", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("pcsim: no sound device (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("); playing without sound\n"), std::string::npos) << r.err;

    r = run_process(WAV_EXE, {"song.wav"}, {"BLASTER=A220 I5", "PCSIM_AUDIO=sdl", disk, disk_file}, "", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // 2205 samples at 22050 Hz last 0.1 s, which is 4410 samples at 44100 Hz, or 8820 bytes at two
    // bytes each.
    EXPECT_GT(read_file(dir + "/dev.raw").size(), 2205u * 2 * 2) << "the device got the sound";
}

// A program that writes text to a handle and then halts the CPU with
// interrupts disabled, which the simulator ends with a "pcsim:" line.
std::string com_writing(int handle, const std::string &text)
{
    // clang-format off
    std::string com = {'\xB4', '\x40',                             // mov ah, 40h
                       '\xBB', (char)handle, '\0',                 // mov bx, handle
                       '\xB9', (char)text.size(), '\0',            // mov cx, length
                       '\xBA', '\x0F', '\x01',                     // mov dx, 010Fh (the text)
                       '\xCD', '\x21',                             // int 21h
                       '\xFA', '\xF4'};                            // cli, hlt
    // clang-format on
    return com + text;
}

TEST_F(Outputs, SimulatorLinesStartALineOfTheirOwn)
{
    // The address follows from the program's layout: a COM file is loaded at offset 0100h, and hlt
    // is the last of its 15 code bytes, at 010Eh, just before the text at 010Fh. Changing the code
    // in com_writing moves both.
    const std::string fault = "pcsim: the program halts the CPU with interrupts disabled, at 0192:010E (hlt)\n";
    const struct {
        int handle;
        const char *text;
        bool merged;         // both streams into one file
        const char *before;  // what comes before the line in its file
    } rows[] = {
        {1, "abc", true, "abc\n"}, {2, "abc", true, "abc\n"},  {1, "abc\r\n", true, "abc\r\n"},
        {1, "abc", false, ""},     {2, "abc", false, "abc\n"},
    };
    // A newline is put before the simulator's line only where that line would otherwise continue
    // unfinished text in the same file. Text already ending in a line break gets none, and neither
    // does standard error when the unfinished text went to a separate standard output.
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.handle) + " \"" + r.text + (r.merged ? "\" 2>&1" : "\""));
        write_file(dir + "/p.com", com_writing(r.handle, r.text));
        std::string cmd = "PCSIM_PROGRAM=p.com PCSIM_AUDIO=none '" + std::string(WAV_EXE) + "' >out " +
                          (r.merged ? "2>&1" : "2>err");
        ProcessResult p = run_process("/bin/sh", {"-c", cmd}, {}, "", dir);
        EXPECT_EQ(p.status, 255);
        if (r.merged)
            EXPECT_EQ(read_file(dir + "/out"), r.before + fault);
        else if (r.handle == 1)
            EXPECT_EQ(read_file(dir + "/err"), fault);
        else
            EXPECT_EQ(read_file(dir + "/err"), r.before + fault);
    }
    // The missing device is told before the program's first line.
    make("len=2205 rate=22050");
    std::string cmd = "BLASTER='A220 I5' PCSIM_AUDIO=auto SDL_AUDIODRIVER=no-such-driver '" + std::string(WAV_EXE) +
                      "' song.wav >out 2>&1";
    ASSERT_EQ(run_process("/bin/sh", {"-c", cmd}, {}, "", dir).status, 0);
    std::string out = read_file(dir + "/out");
    // Both streams go to one file, so its bytes show the order of writing: the line about the
    // device has to be at byte 0, ahead of everything the program prints.
    EXPECT_EQ(out.rfind("pcsim: no sound device (", 0), 0u) << out;
    EXPECT_NE(out.find("Done playing."), std::string::npos) << out;
}

// A word DOS cannot hand the program as written is told in one line before
// the program's first; the program gets what DOS gives it.
TEST_F(Outputs, WordsDosCannotPassAreToldBeforeTheRun)
{
    make("len=100");
    // The song exists under the name with the blank, so the line about the words comes from how
    // DOS splits the command tail, not from a file that is not there.
    write_file(dir + "/my song.wav", read_file(dir + "/song.wav"));
    const struct {
        std::vector<std::string> args;
        const char *line;
    } rows[] = {
        {{"my song.wav"}, "pcsim: \"my song.wav\" holds a blank: the program gets the words \"my\" \"song.wav\"\n"},
        {{"-t", ""}, "pcsim: \"\" is empty: the program gets the words \"-t\"\n"},
        {{"-t", "song.wav"}, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        ProcessResult p = run(r.args, {});
        EXPECT_EQ(p.err.substr(0, std::strlen(r.line)), r.line);
        // The search starts at byte 1 when a line is expected, which steps over that line's own
        // "pcsim:" and finds a second one; when none is expected it starts at byte 0. The status
        // is left unchecked because the program receives other words than were typed.
        EXPECT_EQ(p.err.find("pcsim:", r.line[0] ? 1 : 0), std::string::npos) << p.err;
    }
}

}  // namespace
