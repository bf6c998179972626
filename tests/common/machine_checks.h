// Checks of a simulated PC after a whole run: what the program left changed,
// and the ending it wrote for its status.
#ifndef TESTS_MACHINE_CHECKS_H
#define TESTS_MACHINE_CHECKS_H

#include <string.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "bios.h"
#include "board.h"
#include "cpu.h"
#include "runtime.h"

// What the run left changed, or "" when the machine is as the program found
// it: interrupt vectors, PIC mask, timer divisor 65536, DMA channel 1 masked,
// interrupts enabled, no host file open.
inline std::string left_changed(Machine *m)
{
    std::string what;
    for (int v = 0; v < 256; v++) {
        if (memcmp(&m->mem.bytes[v * 4], &m->ivt_at_start[v * 4], 4) != 0) {
            char text[16];
            snprintf(text, sizeof text, "vector %02X ", v);
            what += text;
        }
    }
    if (m->pic.imr != m->pic_mask_at_start)
        what += "PIC mask ";
    if (pit_divisor(m->pit.ch[0]) != 65536)
        what += "timer divisor ";
    if (!m->dma.ch[1].masked)
        what += "DMA channel 1 unmasked ";
    if (!m->cpu.iflag)
        what += "interrupts disabled ";
    for (size_t h = 5; h < m->dos.files.size(); h++)
        if (m->dos.files[h].fd >= 0)
            what += "host file open ";
    return what;
}

// A number of a run's report ("key": 123), or none when the report lacks the key.
inline std::optional<long long> report_number(const std::string &report, const std::string &key)
{
    size_t at = report.find("\"" + key + "\": ");
    if (at == std::string::npos)
        return std::nullopt;
    return std::atoll(report.c_str() + at + key.size() + 4);
}

// What a run's report says the run left changed, or "" when the machine is
// as the program found it: the report's side of left_changed (vectors, PIC
// mask, timer divisor, DMA channel 1 masked). A key the report lacks counts
// as changed.
inline std::string report_left_changed(const std::string &report)
{
    std::string what;
    if (report.find("\"vectors_changed\": [],") == std::string::npos)
        what += "vectors ";
    std::optional<long long> mask = report_number(report, "pic_mask"),
                             at_start = report_number(report, "pic_mask_at_start");
    if (!mask || !at_start || *mask != *at_start)
        what += "PIC mask ";
    if (report_number(report, "pit_divisor") != 65536)
        what += "timer divisor ";
    if (report.find("\"dma_channel1_masked\": true,") == std::string::npos)
        what += "DMA channel 1 unmasked ";
    return what;
}

// The last line the program wrote to a stream (its text with CR LF).
inline std::string last_line(const std::string &text)
{
    std::string t = text;
    while (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0)
        t.resize(t.size() - 2);
    size_t nl = t.rfind("\r\n");
    return nl == std::string::npos ? t : t.substr(nl + 2);
}

// Whether a status of the program (or of the simulated DOS's break, 130) came
// with its own ending: the last line of standard output, or of standard error
// for the file errors.
inline bool ending_fits(int status, const std::string &out, const std::string &err)
{
    std::string o = last_line(out), e = last_line(err);
    auto ends = [&](const char *tail) {
        size_t n = strlen(tail);
        return o.size() >= n && o.compare(o.size() - n, n, tail) == 0;
    };
    switch (status) {
    case 0:
        return ends("Done playing.") || ends("Using timer playback");
    case 1:
        return ends("The Sound Blaster stopped answering.") || ends("check the I setting of BLASTER.") ||
               ends("Not enough memory for fx data") || ends("Error resetting SB") ||
               ends("Valid addresses are 220,230,240,250,260.") || ends("Valid IRQs are 2,3,5,7.") ||
               ends("         -d  use DMA (default)");
    case 2:
        return e.compare(0, 20, "Error opening file: ") == 0;
    case 3:
        return e.compare(0, 20, "Error reading file: ") == 0;
    case 4:
        return ends("Not even close to being a WAV file");
    case 5:
        return ends("Not a WAV file");
    case 6:
    case 7:
        return ends("Invalid WAV");
    case 8:
        return ends("Can't play stereo, 16-bit, or compressed WAV") || ends("Can't play a sampling rate of 0 Hz") ||
               ends("try -t") || ends("(19 Hz or more)") || ends("Hz (65535 Hz or less)");
    case 9:
        return ends("Playback stopped by the user.");
    case 130:
        return true;  // DOS ends the program wherever the break finds it
    }
    return false;
}

#endif
