// The CPU core's watch (watch.cpp): a thread that looks at the CPU every
// period while the program runs, from its making to its end.
#ifndef SIM_CORE_WATCH_H
#define SIM_CORE_WATCH_H

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core_state.h"

namespace cpucore {

// The engine's translation buffer: the one anonymous mapping that can be
// written and run of at least 512 MB (empty when there is none such).
struct CodeBuffer {
    uint8_t *at = nullptr;
    size_t size = 0;
};
CodeBuffer find_code_buffer();

class Watch {
public:
    explicit Watch(CpuCore *c) : c_(c), code_(find_code_buffer()), thread_([this] { run(); }) {}
    ~Watch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

private:
    void stop(WatchStop why);
    void run();

    CpuCore *c_;
    CodeBuffer code_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace cpucore

#endif
