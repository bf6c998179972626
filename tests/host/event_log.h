// The events a chip under test emits, kept with their trace lines.
#ifndef TESTS_EVENT_LOG_H
#define TESTS_EVENT_LOG_H

#include <string>
#include <vector>

#include "events.h"

struct EventLog {
    std::vector<SimEvent> events;
    std::vector<std::string> lines;  // of those with a line, as the trace writes it after the time

    static void add(void *ctx, const SimEvent &e)
    {
        EventLog *log = static_cast<EventLog *>(ctx);
        log->events.push_back(e);
        char line[256];
        if (event_line(e, line, sizeof line) > 0)
            log->lines.push_back(line);
    }
    EventSink sink() { return EventSink{&EventLog::add, this}; }
    void clear()
    {
        events.clear();
        lines.clear();
    }
    int count(const std::string &prefix) const
    {
        int n = 0;
        for (const std::string &l : lines)
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

#endif
