#pragma once
// Insertion into a bounded `EventLog`: the log keeps the `EventLog::capacity` events with the
// smallest (start time, channel) keys among all found, and counts every one.

#include "analysis/measurements.h"

namespace quorvik {

// Counts the event and stores it in key order; an event equal in key to a stored one goes
// after it. Allocates nothing once the log's storage holds `EventLog::capacity` entries.
void insert_event(EventLog& log, const DiscontinuityEvent& event);

}  // namespace quorvik
