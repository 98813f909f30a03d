// TerminationSignals: the system's requests that fumo stop (SIGTERM at shutdown, SIGHUP at logout,
// SIGINT for Ctrl+C in a terminal) turned into a Qt signal on the interface thread, so that fumo ends
// the way the close box ends it: windows closed, port closed, its lock file removed. On a platform
// without these signals the object never reports anything.
#pragma once

#include <QObject>
#include <memory>

class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Catches the signals for as long as the object lives; only one may exist at a time. A signal that
    // the process was started with ignored (nohup, a background job) stays ignored.
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether a termination request has been reported in this process. Start-up asks it after each of
    // its questions, so that a request that closed a question does not lead on to the next one.
    static bool received() { return s_received; }

signals:
    void terminationRequested();

private:
    void report();

    struct Platform;
    std::unique_ptr<Platform> m_platform;
    static inline bool s_received = false;
};
