// StopRequest: turns SIGINT and SIGTERM into a flag that the sending loop checks, so the simulator stops
// between two writes and closes its line and stream file cleanly.
#pragma once

#include <chrono>

class StopRequest
{
public:
    // The longest a wait runs between two looks at the flag, so that a stop comes within this time.
    static constexpr std::chrono::milliseconds kSlice{100};

    // Installs the handlers for SIGINT and SIGTERM.
    static void install();
    static bool requested();
    // Sleeps until the given time. Returns false, early, when a stop was requested meanwhile.
    static bool sleepUntil(std::chrono::steady_clock::time_point until);
};
