// Reopening a lost port: a coarse timer, one attempt per tick, nothing else while waiting. An attempt
// runs the blocking part of the open on a detached thread that touches nothing of Qt (no event, no
// QString, no object), so Qt never learns of it: the thread runs the claim and marks its end under a
// mutex, and this thread waits a moment for that mark, or looks for it later on a timer.
#include "PortWatcher.h"

#include "SerialDrv.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

// Shared by the watcher and the thread of one attempt.
struct PortWatcher::Attempt
{
    std::mutex mutex;
    std::condition_variable returned;
    std::shared_ptr<SerialPlatform::Claim> claim; // the thread's own until ended, then the watcher's
    bool ended = false;                           // the claim has run
    bool dropped = false; // its answer is not wanted: whoever sees it last lets the claim go
};

PortWatcher::PortWatcher(TSerialDriver &driver, QObject *parent)
    : QObject(parent), m_driver(driver), m_claimer(&TSerialDriver::ClaimDevice)
{
    // Coarse: the system may fold this wake-up into others, and a second more or less does not matter.
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setInterval(kDefaultInterval);
    connect(&m_timer, &QTimer::timeout, this, &PortWatcher::attempt);
    m_answerTimer.setTimerType(Qt::CoarseTimer);
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(kAnswerPoll);
    connect(&m_answerTimer, &QTimer::timeout, this, &PortWatcher::takeAnswer);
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
    return !m_attempt->ended || !m_attempt->dropped;
}

void PortWatcher::dropAttempt()
{
    m_answerTimer.stop();
    if (!m_attempt)
        return;
    bool ended = false;
    {
        const std::lock_guard lock(m_attempt->mutex);
        m_attempt->dropped = true;
        ended = m_attempt->ended;
    }
    // Its thread has let it go: the claim closes here. Otherwise the thread closes it as it ends, and the
    // attempt stays known until then, so that no second one starts beside it.
    if (ended)
        m_attempt.reset();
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
        return;        // a device slow to answer holds back the next attempt, never the window
    m_attempt.reset(); // a dropped attempt whose thread has ended
    ++m_attempts;
    const QString device = m_driver.deviceName();
    if (device.isEmpty()) {
        report(m_driver.OpenPort()); // fails at once, saying why
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->claim = m_claimer(device);
    m_attempt = attempt;
    m_attemptDevice = device;
    // Detached, so that a CreateFile that never returns holds up neither fumo's end nor anything else.
    std::thread([attempt] {
        TSerialDriver::RunClaim(*attempt->claim);
        std::shared_ptr<SerialPlatform::Claim> unwanted;
        {
            const std::lock_guard lock(attempt->mutex);
            attempt->ended = true;
            if (attempt->dropped)
                unwanted = std::move(attempt->claim);
        }
        attempt->returned.notify_one();
        // unwanted closes here, after the lock, as closing a device may take its time too.
    }).detach();

    {
        std::unique_lock lock(attempt->mutex);
        attempt->returned.wait_for(lock, kAnswerWait, [&] { return attempt->ended; });
    }
    takeAnswer(); // or, when the thread has not answered yet, looks again later
}

void PortWatcher::takeAnswer()
{
    if (!m_attempt)
        return;
    {
        const std::lock_guard lock(m_attempt->mutex);
        if (!m_attempt->ended) {
            m_answerTimer.start();
            return;
        }
    }
    const std::shared_ptr<Attempt> attempt = std::exchange(m_attempt, nullptr);
    // A port chosen in the meantime wins over this one, whose claim then closes unused.
    if (m_attemptDevice != m_driver.deviceName())
        return;
    report(m_driver.OpenClaimed(m_attemptDevice, *attempt->claim));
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
    m_watcher.dropAttempt();
}

PortWatcher::Pause::~Pause()
{
    --m_watcher.m_pauses;
    m_watcher.resume();
}
