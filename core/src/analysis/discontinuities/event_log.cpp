/*
 * Keeps a capped, sorted event log: every event is counted, an event that would land past the last
 * slot is dropped, and a full log gives up its last entry to make room.
 */
#include "analysis/discontinuities/event_log.h"

#include <algorithm>

namespace quorvik {

void insert_event(EventLog& log, const DiscontinuityEvent& event) {
    ++log.total;
    const auto before = [](const DiscontinuityEvent& a, const DiscontinuityEvent& b) {
        return a.start_s < b.start_s || (a.start_s == b.start_s && a.channel < b.channel);
    };
    const auto at = std::upper_bound(log.events.begin(), log.events.end(), event, before);
    const auto position = static_cast<size_t>(at - log.events.begin());
    if (position >= EventLog::capacity) return;
    if (log.events.size() == EventLog::capacity) log.events.pop_back();
    log.events.insert(log.events.begin() + static_cast<ptrdiff_t>(position), event);
}

}  // namespace quorvik
