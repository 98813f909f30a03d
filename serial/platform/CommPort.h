// The Win32 serial line's logic, written against CommCalls, the handful of communications calls it makes
// on one open handle: SerialPlatform_win.cpp gives it kernel32's, a test its own. It tells a device that
// is gone from an error a live port reports, and never relies on WaitCommEvent alone.
#pragma once

#include "SerialPlatform.h"

#include <QTimer>
#include <chrono>
#include <functional>

namespace SerialPlatform {

// The Win32 error codes the line tells apart, by their <winerror.h> values: this file builds on every
// system, so that its logic can be tested everywhere.
namespace CommError {
constexpr quint32 AccessDenied = 5;          // ERROR_ACCESS_DENIED
constexpr quint32 BadCommand = 22;           // ERROR_BAD_COMMAND
constexpr quint32 GenFailure = 31;           // ERROR_GEN_FAILURE
constexpr quint32 SemTimeout = 121;          // ERROR_SEM_TIMEOUT
constexpr quint32 OperationAborted = 995;    // ERROR_OPERATION_ABORTED
constexpr quint32 DeviceNotConnected = 1167; // ERROR_DEVICE_NOT_CONNECTED
constexpr quint32 Timeout = 1460;            // ERROR_TIMEOUT
constexpr quint32 DeviceRemoved = 1617;      // ERROR_DEVICE_REMOVED
} // namespace CommError

enum class CommFailure {
    NoData,    // a read whose time-out passed with nothing to read: the line is fine
    Transient, // a live port's error (a line error ended a read, a driver's time-out): cleared and read past
    Gone       // the device is no longer there
};
// What a failed call's error code says about the device behind an open handle. A code that is neither
// known to be gone nor to be harmless counts as transient: only its repetition makes a loss.
CommFailure commFailure(quint32 error);

// The communications calls on one open handle. Each returns ok, or the error code of the failure.
class CommCalls
{
public:
    struct Result
    {
        bool ok = true;
        quint32 error = 0; // the failure's code when !ok
        quint32 count = 0; // bytes read (read), bytes queued (clearError)
    };

    virtual ~CommCalls() = default;
    // SetCommState and SetupComm; their failures are ignored, as a pseudo-terminal refuses some settings.
    virtual void applyLineSettings(const LineSettings &settings) = 0;
    // ReadFile of at most maxSize bytes, returning once the read has ended (about a millisecond).
    virtual Result read(char *data, quint32 maxSize) = 0;
    // ClearCommError: clears the line's error state and reports the bytes in the input queue.
    virtual Result clearError() = 0;
    // WaitCommEvent for a received byte, without waiting: true when the wait is pending or already over,
    // either way waitEnded follows from the event loop; false when the port's events cannot be waited for.
    virtual bool startWait() = 0;
    // Ends the pending wait that startWait began (SetCommMask with no events, which Windows documents to
    // end it at once, and CancelIo), without waitEnded; it may still take a moment to have ended.
    virtual void cancelWait() = 0;
    // Waits at most bound for the cancelled wait to have ended; close abandons one that has not.
    virtual void waitEnds(std::chrono::milliseconds bound) = 0;
    // Closes the handle; nothing is called after it. A wait that has not ended is abandoned: what it
    // writes into stays allocated, as the system may still complete it. It may be called from inside
    // waitEnded.
    virtual void close() = 0;

    // Called once for each wait that startWait began, when it ends: with true when it ended by an event,
    // false when it failed.
    std::function<void(bool byEvent)> waitEnded;
};

class CommPort : public Port
{
public:
    // Looks at the queue and the device while idle, whatever WaitCommEvent does: a driver that does not
    // remember a byte that came just before the wait, or does not end the wait on removal, still has the
    // byte read and the removal noticed within this time.
    static constexpr std::chrono::milliseconds kSafetyTick{250};
    // Failures in a row, without a good read between them, that make a loss.
    static constexpr int kRepeatedFailures = 3;
    // Waits in a row that end with nothing queued, after which the port is no longer watched and the
    // safety tick alone looks at it (Wine ends every wait on a pseudo-terminal at once).
    static constexpr int kEmptyWaits = 3;
    // The longest a close waits for a cancelled wait to end. Windows ends it at once; a driver (or Wine's
    // CancelIo) that never does must not freeze the window that closes the port, nor keep it open.
    static constexpr std::chrono::milliseconds kCancelBound{500};

    explicit CommPort(std::unique_ptr<CommCalls> calls);
    ~CommPort() override;

    void applyLineSettings(const LineSettings &settings) override;
    qint64 read(char *data, qint64 maxSize) override;
    bool drained() override;
    void close() override;

    // Whether a wait for the next byte is pending now.
    bool isWatching() const { return m_waiting; }
    // Whether the safety tick runs now: while the port is idle.
    bool isIdle() const { return m_safetyTick.isActive(); }

private:
    void idle();
    void watch();
    void onWaitEnded(bool byEvent);
    void onSafetyTick();
    // Looks at the queue and the device: wakes the reader when bytes wait or an error needs its ticks.
    // False when nothing is queued and all is well.
    bool look();
    void wake();
    void fail(quint32 error);
    void noticeLoss(quint32 error);

    std::unique_ptr<CommCalls> m_calls;
    QTimer m_safetyTick;
    int m_failures = 0;   // failed calls since the last good read
    int m_emptyWaits = 0; // waits in a row that ended with nothing queued
    bool m_waiting = false;
    bool m_watchable = true;
    bool m_lost = false;
    bool m_closed = false;
};

} // namespace SerialPlatform
