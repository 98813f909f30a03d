// PortWatcher on a bare driver and real pseudo-terminals: which losses it waits on, when it keeps still,
// that every loss of a reopened port is waited on again, and that a device slow to open holds up nothing.
#include "PortWatcher.h"
#include "PtyPair.h"
#include "SerialDrv.h"
#include "SerialPlatform.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constexpr std::chrono::milliseconds kInterval{20};

// A driver whose one device is whatever the test names now, with its watcher: every lost port is
// watched for.
struct Watched
{
    Watched()
    {
        driver.setComPortPollingDelay(0);
        driver.setDeviceNameLookup([this](int) { return device; });
        watcher->setInterval(kInterval);
        QObject::connect(
            &driver, &TSerialDriver::OnReceiveData,
            [this](TSerialDriver *, const char *data, qint32 size) { received.append(data, size); });
    }

    QString device;
    TSerialDriver driver;
    std::unique_ptr<PortWatcher> watcher = std::make_unique<PortWatcher>(driver);
    QSignalSpy status{watcher.get(), &PortWatcher::statusChanged};
    QByteArray received;
};

// Stands in for the blocking step of an attempt: holds every claim's run() until release(), like a
// CreateFile on a Bluetooth port out of range, then runs the real claim. It counts the runs entered, and
// the claims closed without being finished. Like a real claim, it touches nothing of Qt on the thread.
class SlowClaims
{
public:
    ~SlowClaims() { release(); }

    PortWatcher::Claimer claimer()
    {
        return [state = m_state](const QString &device) -> std::shared_ptr<SerialPlatform::Claim> {
            return std::make_shared<Probe>(state, TSerialDriver::ClaimDevice(device));
        };
    }
    void release()
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->released.notify_all();
    }
    int entered() const { return m_state->entered; }
    int dropped() const { return m_state->dropped; }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        std::atomic<int> entered{0};
        std::atomic<int> dropped{0};
    };
    class Probe : public SerialPlatform::Claim
    {
    public:
        Probe(std::shared_ptr<State> state, std::shared_ptr<SerialPlatform::Claim> claim)
            : m_state(std::move(state)), m_claim(std::move(claim))
        {}
        ~Probe() override
        {
            if (!m_finished)
                ++m_state->dropped;
        }
        void run() override
        {
            ++m_state->entered;
            {
                std::unique_lock lock(m_state->mutex);
                m_state->released.wait(lock, [this] { return m_state->open; });
            }
            m_claim->run();
        }
        SerialPlatform::Port::Opened finish() override
        {
            m_finished = true;
            return m_claim->finish();
        }

    private:
        std::shared_ptr<State> m_state;
        std::shared_ptr<SerialPlatform::Claim> m_claim;
        bool m_finished = false;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A watched port lost, and its device back as another line, while every attempt is held: the first
// attempt is under way when this returns.
struct HeldAttempt
{
    HeldAttempt()
    {
        watched.watcher->setClaimer(claims.claimer());
        QObject::connect(&watched.driver, &TSerialDriver::portLost,
                         [this] { watched.device = back.slavePath(); });
    }
    bool start()
    {
        if (lost.slavePath().isEmpty() || back.slavePath().isEmpty())
            return false;
        watched.device = lost.slavePath();
        if (!watched.driver.OpenPort())
            return false;
        lost.closeMaster();
        return QTest::qWaitFor([this] { return claims.entered() == 1; });
    }

    Watched watched;
    SlowClaims claims;
    PtyPair lost;
    PtyPair back;
};

} // namespace

class TestPortWatcher : public QObject
{
    Q_OBJECT

private slots:
    void everyLossIsWaitedOn();
    void pause_data();
    void pause();
    void wedgedDeviceBacksOff();
    void slowOpenHoldsUpNothing();
    void lateClaimIsDropped_data();
    void lateClaimIsDropped();
};

void TestPortWatcher::everyLossIsWaitedOn()
{
    Watched watched;
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(!pty->slavePath().isEmpty(), qPrintable(pty->error()));
    watched.device = pty->slavePath();
    QVERIFY(watched.driver.OpenPort());
    QByteArray sent;
    for (int round = 1; round <= 3; ++round) {
        const QByteArray bytes = "round " + QByteArray::number(round) + "\r\n";
        QVERIFY(pty->send(bytes));
        sent += bytes;
        QTRY_COMPARE(watched.received, sent);

        watched.status.clear();
        pty->closeMaster();
        QTRY_VERIFY(watched.watcher->isWatching());
        QTRY_VERIFY(watched.watcher->attempts() > 2);
        QVERIFY(!watched.driver.IsPortOpen());
        pty = std::make_unique<PtyPair>();
        QVERIFY2(!pty->slavePath().isEmpty(), qPrintable(pty->error()));
        watched.device = pty->slavePath();
        QTRY_VERIFY(watched.driver.IsPortOpen());
        QVERIFY(!watched.watcher->isWatching());

        // Waiting, why not yet (reported once, though tried many times), then back.
        QCOMPARE(watched.status.size(), 3);
        QCOMPARE(watched.status[0][0].toBool(), false);
        QCOMPARE(watched.status[1][0].toBool(), false);
        QVERIFY2(watched.status[1][1].toString().startsWith(watched.status[0][1].toString() + "\nNot yet: "),
                 qPrintable(watched.status[1][1].toString()));
        QCOMPARE(watched.status[2][0].toBool(), true);
        QVERIFY2(watched.status[2][1].toString().startsWith("Reconnected at "),
                 qPrintable(watched.status[2][1].toString()));
    }
    QVERIFY(pty->send("after\r\n"));
    QTRY_COMPARE(watched.received, sent + "after\r\n");
}

void TestPortWatcher::pause_data()
{
    QTest::addColumn<bool>("lostDuringPause");
    QTest::addColumn<bool>("stoppedDuringPause"); // a port was chosen while paused
    QTest::newRow("lost before, nothing chosen") << false << false;
    QTest::newRow("lost before, a port chosen") << false << true;
    QTest::newRow("lost during, nothing chosen") << true << false;
    QTest::newRow("lost during, a port chosen") << true << true;
}

void TestPortWatcher::pause()
{
    QFETCH(bool, lostDuringPause);
    QFETCH(bool, stoppedDuringPause);
    Watched watched;
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    watched.device = pty.slavePath();
    QVERIFY(watched.driver.OpenPort());
    QSignalSpy lost(&watched.driver, &TSerialDriver::portLost);
    if (!lostDuringPause) {
        pty.closeMaster();
        QVERIFY(lost.wait(10000));
        QTRY_VERIFY(watched.watcher->attempts() > 0);
    }
    int attemptsPaused = 0;
    {
        const PortWatcher::Pause pause(*watched.watcher);
        attemptsPaused = watched.watcher->attempts();
        if (lostDuringPause) {
            pty.closeMaster();
            QVERIFY(lost.wait(10000));
            QCOMPARE(watched.status.size(), 1); // the panel hears of the loss at once
        }
        // Keeping still cannot be seen sooner than by waiting a few intervals.
        QTest::qWait(int(5 * kInterval.count()));
        QVERIFY(watched.watcher->isWatching());
        QCOMPARE(watched.watcher->attempts(), lostDuringPause ? 0 : attemptsPaused);
        if (stoppedDuringPause)
            watched.watcher->stop();
    }
    if (stoppedDuringPause) {
        QTest::qWait(int(5 * kInterval.count()));
        QVERIFY(!watched.watcher->isWatching());
        QCOMPARE(watched.watcher->attempts(), lostDuringPause ? 0 : attemptsPaused);
    } else {
        QTRY_VERIFY(watched.watcher->attempts() > (lostDuringPause ? 0 : attemptsPaused));
    }
}

// A device that opens and hangs up at once, again and again: the attempts come less and less often, up to
// kMaxBackoff intervals apart, the tooltip says so, and a port that stays open starts over.
void TestPortWatcher::wedgedDeviceBacksOff()
{
    // Long enough that a loss right after reopening always falls inside kQuickLoss intervals.
    constexpr std::chrono::milliseconds interval{50};
    const QList<int> backoffs = {1, 2, 4, 8, 16, 30, 30};
    Watched watched;
    watched.watcher->setInterval(interval);
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(!pty->slavePath().isEmpty(), qPrintable(pty->error()));
    watched.device = pty->slavePath();
    // How the watcher waits after each loss: its interval and its note. It hears of the loss first.
    QList<std::chrono::milliseconds> intervals;
    QStringList notes;
    QObject::connect(&watched.driver, &TSerialDriver::portLost, [&] {
        intervals.append(watched.watcher->currentInterval());
        notes.append(watched.status.last()[1].toString());
    });
    // Each reopening is answered by a hang-up at once, until every back-off was seen; the next
    // reopening finds a fresh line.
    int reconnections = 0;
    QObject::connect(watched.watcher.get(), &PortWatcher::statusChanged, [&](bool connected) {
        if (!connected)
            return;
        ++reconnections;
        if (intervals.size() == backoffs.size())
            return;
        pty = std::make_unique<PtyPair>(); // the old line hangs up
        watched.device = pty->slavePath();
    });
    QVERIFY(watched.driver.OpenPort());
    pty->closeMaster(); // opened by the user, not reopened: no back-off yet
    pty = std::make_unique<PtyPair>();
    watched.device = pty->slavePath();

    QTRY_COMPARE_WITH_TIMEOUT(reconnections, backoffs.size(), 20000);
    for (qsizetype i = 0; i < backoffs.size(); ++i) {
        QCOMPARE(intervals[i], backoffs[i] * interval);
        QCOMPARE(notes[i].contains("\nIt failed again right after reconnecting: fumo now tries every "),
                 backoffs[i] > 1);
    }

    // Open for longer than kQuickLoss intervals: the next loss is waited on at one interval again.
    QTest::qWait(int(2 * PortWatcher::kQuickLoss * interval.count()));
    QVERIFY(watched.driver.IsPortOpen());
    pty->closeMaster();
    QTRY_COMPARE(intervals.size(), backoffs.size() + 1);
    QCOMPARE(intervals.last(), interval);
    QVERIFY2(!notes.last().contains("failed again"), qPrintable(notes.last()));
}

// The held attempt leaves the thread's events running; no second attempt starts beside it, and the port it
// hands over receives.
void TestPortWatcher::slowOpenHoldsUpNothing()
{
    HeldAttempt held;
    QVERIFY2(held.start(), qPrintable(held.lost.error() + held.back.error()));
    QVERIFY(held.watched.watcher->isAttempting());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(kInterval / 2);
    // Ten ticks are five of the watcher's intervals.
    QTRY_VERIFY(ticks >= 10);
    QCOMPARE(held.claims.entered(), 1);
    QCOMPARE(held.watched.watcher->attempts(), 1);
    QVERIFY(!held.watched.driver.IsPortOpen());

    held.claims.release();
    QTRY_VERIFY(held.watched.driver.IsPortOpen());
    QVERIFY(!held.watched.watcher->isWatching());
    QVERIFY(!held.watched.watcher->isAttempting());
    QCOMPARE(held.claims.dropped(), 0);
    QVERIFY(held.back.send("back\r\n"));
    QTRY_COMPARE(held.watched.received, QByteArray("back\r\n"));
}

// What happened while the attempt was held wins over its result, which is closed without being used.
void TestPortWatcher::lateClaimIsDropped_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("another port chosen") << "chosen";
    QTest::newRow("port renamed") << "renamed";
    QTest::newRow("watching stopped") << "stopped";
    QTest::newRow("settings open") << "paused";
    QTest::newRow("watcher destroyed") << "destroyed";
}

void TestPortWatcher::lateClaimIsDropped()
{
    QFETCH(QString, meanwhile);
    HeldAttempt held;
    QVERIFY2(held.start(), qPrintable(held.lost.error() + held.back.error()));
    Watched &watched = held.watched;
    PtyPair chosen;
    QVERIFY2(!chosen.slavePath().isEmpty(), qPrintable(chosen.error()));
    std::optional<PortWatcher::Pause> pause;
    if (meanwhile == "chosen") {
        // As Settings does it: the watcher keeps still while the user chooses, then stops for the choice.
        const PortWatcher::Pause choosing(*watched.watcher);
        watched.watcher->stop();
        watched.device = chosen.slavePath();
        QVERIFY(watched.driver.OpenPort());
    } else if (meanwhile == "renamed") {
        watched.device = chosen.slavePath();
    } else if (meanwhile == "stopped") {
        watched.watcher->stop();
    } else if (meanwhile == "paused") {
        pause.emplace(*watched.watcher);
    } else {
        watched.watcher.reset();
    }

    held.claims.release();
    QTRY_COMPARE(held.claims.dropped(), 1);
    if (meanwhile == "chosen" || meanwhile == "renamed") {
        // A renamed port is the next attempt's; a chosen one was opened by whoever chose it.
        QTRY_VERIFY(watched.driver.IsPortOpen());
        QCOMPARE(held.claims.entered(), meanwhile == "chosen" ? 1 : 2);
        QVERIFY(chosen.send("chosen\r\n"));
        QTRY_COMPARE(watched.received, QByteArray("chosen\r\n"));
        QCOMPARE(watched.driver.deviceName(), chosen.slavePath());
        return;
    }
    QCOMPARE(held.claims.entered(), 1);
    QVERIFY(!watched.driver.IsPortOpen());
    if (meanwhile != "paused")
        return;
    // Once the user is done without choosing, the next attempt takes the port.
    pause.reset();
    QTRY_VERIFY(watched.driver.IsPortOpen());
    QCOMPARE(held.claims.entered(), 2);
    QVERIFY(held.back.send("back\r\n"));
    QTRY_COMPARE(watched.received, QByteArray("back\r\n"));
}

QTEST_GUILESS_MAIN(TestPortWatcher)
#include "tst_portwatcher.moc"
