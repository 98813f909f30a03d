// StopRequest: the handler only sets a flag; sleeps are cut into short slices so that a signal arriving
// just before a sleep starts still stops the program within a tenth of a second.
#include "StopRequest.h"

#include <algorithm>
#include <csignal>
#include <thread>

namespace {
// A signal handler can only reach a flag of static storage duration.
volatile std::sig_atomic_t s_stopSignal = 0;

extern "C" void onStopSignal(int signal)
{
    s_stopSignal = signal;
}
} // namespace

void StopRequest::install()
{
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

bool StopRequest::requested()
{
    return s_stopSignal != 0;
}

bool StopRequest::sleepUntil(std::chrono::steady_clock::time_point until)
{
    while (!requested()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kSlice));
    }
    return false;
}
