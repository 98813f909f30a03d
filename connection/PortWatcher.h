// PortWatcher: after the open port was lost, tries about once a second to open the same port again
// through the driver (same device name, same line settings) until it opens. A port that is lost again
// right after each reopening (a wedged adapter) is tried less and less often, up to every 30 seconds, so
// that the panel and the DTR line do not flap. Each attempt does the part of the open that can block on a
// thread of its own, so that a device slow to answer holds back the next attempt, never the window. It
// only uses the driver's public interface, so it works alike on every platform, and it never shows a
// message box.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class TSerialDriver;
namespace SerialPlatform {
class Claim;
}

class PortWatcher : public QObject
{
    Q_OBJECT

public:
    // A replugged USB adapter takes a second or two to reappear; trying more often only costs CPU.
    static constexpr std::chrono::milliseconds kDefaultInterval{1000};
    // A reopened port lost within this many intervals failed again at once: the next interval doubles,
    // up to kMaxBackoff intervals. A port that stayed longer starts over at one interval.
    static constexpr int kQuickLoss = 5;
    static constexpr int kMaxBackoff = 30;

    // How long an attempt's thread is waited for before the watcher goes on and looks again later. Starting
    // the thread and a missing device's answer take about 40 us on Linux and 1.5 ms under Wine, so the
    // answer is nearly always taken at once.
    static constexpr std::chrono::milliseconds kAnswerWait{10};
    // How often the answer of a slow attempt is looked for.
    static constexpr std::chrono::milliseconds kAnswerPoll{100};

    // Makes the claim an attempt runs on its thread; TSerialDriver::ClaimDevice unless set otherwise.
    using Claimer = std::function<std::shared_ptr<SerialPlatform::Claim>(const QString &device)>;

    // Watches for every port the driver reports lost.
    explicit PortWatcher(TSerialDriver &driver, QObject *parent = nullptr);
    ~PortWatcher() override;

    // Starts watching; lossReason is what the driver said about the loss.
    void watch(const QString &lossReason);
    // Ends watching: the user chose a port, and that choice replaces the one being waited for.
    void stop();
    bool isWatching() const { return m_watching; }
    // Attempts to open made since watching last started.
    int attempts() const { return m_attempts; }
    // The interval between attempts when a lost port is not lost again right after reopening.
    void setInterval(std::chrono::milliseconds interval);
    // The interval between attempts now: the one set, times the back-off.
    std::chrono::milliseconds currentInterval() const;
    void setClaimer(Claimer claimer);
    // An attempt is under way: its thread has not returned, or its answer was not taken yet. An attempt
    // dropped (watching stopped or paused) counts until its thread returns.
    bool isAttempting() const;

    // While a Pause lives, no attempt is made (the user is choosing a port); watching that was not
    // stopped in the meantime goes on afterwards. A loss during the pause starts watching then.
    class Pause
    {
    public:
        explicit Pause(PortWatcher &watcher);
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        PortWatcher &m_watcher;
    };

signals:
    // What the connection panel is to show: connected or not, and the note for its tooltip.
    void statusChanged(bool connected, const QString &note);

private:
    struct Attempt;

    void attempt();
    // The attempt's thread has returned: its port is taken, unless another port was chosen meanwhile.
    void takeAnswer();
    void report(bool opened);
    // The attempt under way, if any, hands nothing over; what it opens is closed.
    void dropAttempt();
    void resume();
    // The tooltip while waiting: the loss, and why the last attempt failed unless lastTry is empty.
    QString waitingNote(const QString &lastTry) const;

    TSerialDriver &m_driver;
    Claimer m_claimer;
    QTimer m_timer;
    QTimer m_answerTimer; // looks for a slow attempt's answer
    std::shared_ptr<Attempt> m_attempt;
    QString m_attemptDevice; // the device m_attempt opens
    std::chrono::milliseconds m_interval = kDefaultInterval;
    int m_backoff = 1;              // the multiple of m_interval between attempts
    QElapsedTimer m_sinceReconnect; // valid from a reconnection until the next loss or stop()
    QString m_lossReason;
    QString m_note; // the last waiting note reported, so that an unchanged one is not reported again
    int m_attempts = 0;
    int m_pauses = 0;
    bool m_watching = false;
};
