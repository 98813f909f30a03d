// Reopening a lost port: a coarse timer, one OpenPort per tick, nothing else while waiting.
#include "PortWatcher.h"

#include "SerialDrv.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

PortWatcher::PortWatcher(TSerialDriver &driver, QObject *parent) : QObject(parent), m_driver(driver)
{
    // Coarse: the system may fold this wake-up into others, and a second more or less does not matter.
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setInterval(kDefaultInterval);
    connect(&m_timer, &QTimer::timeout, this, &PortWatcher::attempt);
    connect(&driver, &TSerialDriver::portLost, this, &PortWatcher::watch);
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
    ++m_attempts;
    if (m_driver.OpenPort()) {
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
