// The signals that ask tarvo-cli to stop: SIGINT, SIGTERM and (where there is one) SIGHUP
// are caught and remembered, so that a run stops where it may and leaves the port as it
// found it. SIGPIPE is ignored: a closed standard output never stops a flash; so is SIGXFSZ,
// so that a file-size limit fails a write as a full disk does. Errors: none.
#pragma once

#include <cstdint>

namespace cli {

// Defined per platform in signals_<platform>.cpp.
void CatchStopSignals();
// For a run whose output is its purpose (the monitor): SIGPIPE, where there is one, is a stop
// signal too, so that the end of its reader ends it as cleanly as the other signals do.
void CatchPipeAsStop();
// The number of the first stop signal that arrived, or 0.
int StopSignal();
// How many stop signals have arrived: a station stops watching at the first and interrupts
// its boards at the second.
int StopSignalCount();
// Called from the handlers: async-signal-safe (a lock-free atomic).
void RecordStopSignal(int signal);
// For a run that sleeps until something happens: what its wait also waits on, so that a stop
// signal ends the wait at once. A descriptor that turns readable (POSIX) or an event that is
// set (Windows), from CatchStopSignals on; -1 before.
std::intptr_t StopSignalHandle();
// The name of a stop signal ("SIGINT"), for messages.
const char* SignalName(int signal);

}  // namespace cli
