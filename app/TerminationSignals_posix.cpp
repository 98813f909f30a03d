// The POSIX part of TerminationSignals: a handler that only writes the signal's number to a socket
// pair (write() is async-signal-safe), and a QSocketNotifier that reads it on the interface thread.
#include "TerminationSignals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr std::array kSignals = {SIGTERM, SIGHUP, SIGINT};

// Written only while no handler is installed.
int g_writeEnd = -1;

extern "C" void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    const char number = char(signal);
    // A full socket already holds a request; nothing more to say.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &number, 1);
    errno = savedErrno;
}
} // namespace

struct TerminationSignals::Platform
{
    std::array<int, 2> ends{-1, -1}; // [0] written by the handler, [1] read by the notifier
    std::array<struct sigaction, kSignals.size()> previous{};
    std::array<bool, kSignals.size()> installed{};
    QSocketNotifier *notifier = nullptr;
};

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent), m_platform(std::make_unique<Platform>())
{
    Platform &p = *m_platform;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, p.ends.data()) != 0)
        qFatal("cannot create the socket pair for termination signals: %s", strerror(errno));
    g_writeEnd = p.ends[0];
    p.notifier = new QSocketNotifier(p.ends[1], QSocketNotifier::Read, this);
    connect(p.notifier, &QSocketNotifier::activated, this, &TerminationSignals::report);

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current = {};
        ::sigaction(kSignals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN)
            continue;
        p.installed[i] = ::sigaction(kSignals[i], &action, &p.previous[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    Platform &p = *m_platform;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (p.installed[i])
            ::sigaction(kSignals[i], &p.previous[i], nullptr);
    }
    g_writeEnd = -1;
    delete p.notifier;
    ::close(p.ends[0]);
    ::close(p.ends[1]);
}

void TerminationSignals::report()
{
    char numbers[16];
    while (::read(m_platform->ends[1], numbers, sizeof numbers) > 0) {
    }
    s_received = true;
    emit terminationRequested();
}
