// The Win32 serial line's logic: reading, idling with a pending wait and a safety tick, and telling a
// transient error from a device that is gone.
#include "CommPort.h"

#include <QtGlobal>
#include <algorithm>
#include <utility>

namespace SerialPlatform {

CommFailure commFailure(quint32 error)
{
    switch (error) {
    case CommError::Timeout:
        // Wine ends a read whose time-out passed with this, where Windows reports success with no bytes.
        return CommFailure::NoData;
    case CommError::DeviceRemoved:
    case CommError::DeviceNotConnected:
    case CommError::BadCommand:
    case CommError::GenFailure:
    case CommError::AccessDenied: // on a handle that is already open: the device behind it went
        return CommFailure::Gone;
    default:
        return CommFailure::Transient;
    }
}

CommPort::CommPort(std::unique_ptr<CommCalls> calls) : m_calls(std::move(calls))
{
    m_calls->waitEnded = [this](bool byEvent) { onWaitEnded(byEvent); };
    m_safetyTick.setInterval(kSafetyTick);
    QObject::connect(&m_safetyTick, &QTimer::timeout, this, &CommPort::onSafetyTick);
}

void CommPort::applyLineSettings(const LineSettings &settings)
{
    m_calls->applyLineSettings(settings);
}

qint64 CommPort::read(char *data, qint64 maxSize)
{
    if (m_closed || maxSize <= 0)
        return 0;
    // Also after a loss: whatever the device still gives is delivered before the port closes.
    const CommCalls::Result result = m_calls->read(data, quint32(std::min<qint64>(maxSize, 0xffffffff)));
    if (result.ok) {
        m_failures = 0;
        return result.count;
    }
    if (commFailure(result.error) != CommFailure::NoData)
        fail(result.error);
    return 0;
}

bool CommPort::drained()
{
    if (m_closed)
        return true;
    const CommCalls::Result status = m_calls->clearError();
    if (!status.ok) {
        fail(status.error);
        // After a transient failure the ticks go on and try again; after a loss there is nothing to read.
        return m_lost;
    }
    if (status.count > 0)
        return false;
    if (!m_lost)
        idle();
    return true;
}

CommPort::~CommPort()
{
    close();
}

void CommPort::close()
{
    if (std::exchange(m_closed, true))
        return;
    m_safetyTick.stop();
    if (std::exchange(m_waiting, false)) {
        m_calls->cancelWait();
        m_calls->waitEnds(kCancelBound);
    }
    m_calls->close();
}

void CommPort::idle()
{
    if (!m_safetyTick.isActive())
        m_safetyTick.start();
    watch();
}

void CommPort::watch()
{
    if (m_waiting || !m_watchable)
        return;
    if (m_calls->startWait())
        m_waiting = true;
    else
        m_watchable = false;
}

void CommPort::onWaitEnded(bool byEvent)
{
    m_waiting = false;
    if (!byEvent)
        m_watchable = false;
    if (m_lost || !m_safetyTick.isActive())
        return; // the reader's ticks run already, or the port is done
    if (look()) {
        m_emptyWaits = 0;
        return;
    }
    if (m_lost)
        return;
    // A driver may end one wait for a byte that a tick has read already; waits that keep ending with
    // nothing to read only cost wake-ups, and the safety tick looks at the port anyway.
    if (++m_emptyWaits >= kEmptyWaits)
        m_watchable = false;
    watch();
}

void CommPort::onSafetyTick()
{
    look();
}

bool CommPort::look()
{
    const CommCalls::Result status = m_calls->clearError();
    if (!status.ok) {
        fail(status.error);
        if (!m_lost)
            wake(); // the ticks try again, and a failure that repeats becomes a loss
        return !m_lost;
    }
    if (status.count == 0)
        return false;
    wake();
    return true;
}

void CommPort::wake()
{
    m_safetyTick.stop();
    emit dataArrived();
}

void CommPort::fail(quint32 error)
{
    if (m_lost)
        return;
    if (commFailure(error) == CommFailure::Gone || ++m_failures >= kRepeatedFailures) {
        noticeLoss(error);
        return;
    }
    // A line error (with abort-on-error, for one) holds every later read until it is cleared.
    const CommCalls::Result cleared = m_calls->clearError();
    if (!cleared.ok && commFailure(cleared.error) == CommFailure::Gone)
        noticeLoss(cleared.error);
}

void CommPort::noticeLoss(quint32 error)
{
    m_lost = true;
    m_safetyTick.stop();
    emit lost(qt_error_string(int(error)));
}

} // namespace SerialPlatform
