// What the tests of live sound share: the stretch of a sample stream that
// sounds, and the host's clock to time a run by. Header only: the device
// test links nothing of the simulated PC.
#ifndef TESTS_LIVE_SOUND_H
#define TESTS_LIVE_SOUND_H

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The samples from the first that sounds (is not 0) to the last: [first, end),
// or [0, 0) when none does.
struct Sounding {
    size_t first = 0, end = 0;
    size_t size() const { return end - first; }
};

inline Sounding sounding(const std::vector<int16_t> &s)
{
    Sounding r{0, s.size()};
    while (r.end > 0 && s[r.end - 1] == 0)
        r.end--;
    while (r.first < r.end && s[r.first] == 0)
        r.first++;
    return r;
}

inline std::vector<int16_t> sounding_samples(const std::vector<int16_t> &s)
{
    Sounding r = sounding(s);
    return std::vector<int16_t>(s.begin() + (long)r.first, s.begin() + (long)r.end);
}

// Seconds of the host's monotonic clock.
inline double wall_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

#endif
