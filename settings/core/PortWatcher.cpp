// Reopening a lost port: a coarse timer, one attempt per tick, nothing else while waiting. An attempt
// claims the device on a thread of its own and hands the claim back to this thread, where the driver
// finishes the open.
#include "PortWatcher.h"

#include "SerialDrv.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <mutex>
#include <thread>

// Shared by the watcher and the thread of one attempt.
struct PortWatcher::Attempt
{
    std::mutex mutex;
    PortWatcher *watcher = nullptr; // null once the attempt is dropped
    bool ended = false;             // the blocking step has returned
};

PortWatcher::PortWatcher(TSerialDriver &driver, QObject *parent)
    : QObject(parent), m_driver(driver), m_claimer(&TSerialDriver::ClaimDevice)
{
    // Coarse: the system may fold this wake-up into others, and a second more or less does not matter.
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setInterval(kDefaultInterval);
    connect(&m_timer, &QTimer::timeout, this, &PortWatcher::attempt);
    connect(&driver, &TSerialDriver::portLost, this, &PortWatcher::watch);
}

PortWatcher::~PortWatcher()
{
    dropAttempt();
}

void PortWatcher::setClaimer(Claimer claimer)
{
    m_claimer = std::move(claimer);
}

bool PortWatcher::isAttempting() const
{
    if (!m_attempt)
        return false;
    const std::lock_guard lock(m_attempt->mutex);
    // A dropped attempt counts until its thread ends, a kept one until its result is taken.
    return m_attempt->watcher || !m_attempt->ended;
}

void PortWatcher::dropAttempt()
{
    if (!m_attempt)
        return;
    const std::lock_guard lock(m_attempt->mutex);
    m_attempt->watcher = nullptr;
}

void PortWatcher::watch(const QString &lossReason)
{
    const bool lostAtOnce =
        m_sinceReconnect.isValid() && m_sinceReconnect.elapsed() < (kQuickLoss * m_interval).count();
    m_sinceReconnect.invalidate();
    m_backoff = lostAtOnce ? std::min(2 * m_backoff, kMaxBackoff) : 1;
    m_timer.setInterval(m_backoff * m_interval);
    m_watching = true;
    m_lossReason = lossReason;
    m_attempts = 0;
    m_note = waitingNote(QString());
    emit statusChanged(false, m_note);
    resume();
}

void PortWatcher::stop()
{
    m_watching = false;
    m_timer.stop();
    dropAttempt();
    m_sinceReconnect.invalidate();
}

void PortWatcher::setInterval(std::chrono::milliseconds interval)
{
    m_interval = interval;
    m_timer.setInterval(m_backoff * m_interval);
}

std::chrono::milliseconds PortWatcher::currentInterval() const
{
    return m_timer.intervalAsDuration();
}

void PortWatcher::resume()
{
    if (m_watching && m_pauses == 0)
        m_timer.start();
}

void PortWatcher::attempt()
{
    if (isAttempting())
        return; // a device that is slow to answer holds back the next attempt, never the window
    ++m_attempts;
    const QString device = m_driver.deviceName();
    if (device.isEmpty()) {
        report(m_driver.OpenPort()); // fails at once, saying why
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->watcher = this;
    m_attempt = attempt;
    // Detached, so that a CreateFile that does not return holds up neither fumo's end nor anything else.
    // A dropped claim is closed on that thread, as its last owner lets it go.
    std::thread([attempt, claimer = m_claimer, device] {
        const std::shared_ptr<SerialPlatform::Claim> claim = claimer(device);
        const std::lock_guard lock(attempt->mutex);
        attempt->ended = true;
        if (PortWatcher *const watcher = attempt->watcher)
            QMetaObject::invokeMethod(
                watcher, [watcher, attempt, device, claim] { watcher->attempted(attempt, device, *claim); },
                Qt::QueuedConnection);
    }).detach();
}

void PortWatcher::attempted(const std::shared_ptr<Attempt> &attempt, const QString &device,
                            SerialPlatform::Claim &claim)
{
    if (attempt != m_attempt)
        return;
    m_attempt.reset();
    // A port chosen, or being chosen, in the meantime wins over this one, whose claim is then closed.
    if (!m_watching || m_pauses > 0 || m_driver.IsPortOpen() || device != m_driver.deviceName())
        return;
    report(m_driver.OpenClaimed(device, claim));
}

void PortWatcher::report(bool opened)
{
    if (opened) {
        stop();
        m_sinceReconnect.start();
        const QDateTime now = QDateTime::currentDateTime();
        const QLocale locale = QLocale::system();
        emit statusChanged(true, tr("Reconnected at %1 on %2.")
                                     .arg(locale.toString(now.time(), QStringLiteral("HH:mm:ss")),
                                          locale.toString(now.date(), QLocale::ShortFormat)));
        return;
    }
    // The reason changes seldom (missing, then busy, then open); the panel hears only of a change.
    const QString note = waitingNote(m_driver.lastError());
    if (note == m_note)
        return;
    m_note = note;
    emit statusChanged(false, note);
}

QString PortWatcher::waitingNote(const QString &lastTry) const
{
    QString note =
        tr("%1\nWaiting for the device to come back; fumo reconnects by itself.").arg(m_lossReason);
    if (m_backoff > 1)
        note += tr("\nIt failed again right after reconnecting: fumo now tries every %1 s.")
                    .arg(QLocale::system().toString(double(currentInterval().count()) / 1000, 'g', 3));
    if (!lastTry.isEmpty())
        note += tr("\nNot yet: %1").arg(lastTry);
    return note;
}

PortWatcher::Pause::Pause(PortWatcher &watcher) : m_watcher(watcher)
{
    ++m_watcher.m_pauses;
    m_watcher.m_timer.stop();
}

PortWatcher::Pause::~Pause()
{
    --m_watcher.m_pauses;
    m_watcher.resume();
}
