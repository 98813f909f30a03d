// PortWatcher on a bare driver and real pseudo-terminals: which losses it waits on, when it keeps still,
// and that every loss of a reopened port is waited on again.
#include "PortWatcher.h"
#include "PtyPair.h"
#include "SerialDrv.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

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
        watcher.setInterval(kInterval);
        QObject::connect(
            &driver, &TSerialDriver::OnReceiveData,
            [this](TSerialDriver *, const char *data, qint32 size) { received.append(data, size); });
    }

    QString device;
    TSerialDriver driver;
    PortWatcher watcher{driver};
    QSignalSpy status{&watcher, &PortWatcher::statusChanged};
    QByteArray received;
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
        QTRY_VERIFY(watched.watcher.isWatching());
        QTRY_VERIFY(watched.watcher.attempts() > 2);
        QVERIFY(!watched.driver.IsPortOpen());
        pty = std::make_unique<PtyPair>();
        QVERIFY2(!pty->slavePath().isEmpty(), qPrintable(pty->error()));
        watched.device = pty->slavePath();
        QTRY_VERIFY(watched.driver.IsPortOpen());
        QVERIFY(!watched.watcher.isWatching());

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
        QTRY_VERIFY(watched.watcher.attempts() > 0);
    }
    int attemptsPaused = 0;
    {
        const PortWatcher::Pause pause(watched.watcher);
        attemptsPaused = watched.watcher.attempts();
        if (lostDuringPause) {
            pty.closeMaster();
            QVERIFY(lost.wait(10000));
            QCOMPARE(watched.status.size(), 1); // the panel hears of the loss at once
        }
        // Keeping still cannot be seen sooner than by waiting a few intervals.
        QTest::qWait(int(5 * kInterval.count()));
        QVERIFY(watched.watcher.isWatching());
        QCOMPARE(watched.watcher.attempts(), lostDuringPause ? 0 : attemptsPaused);
        if (stoppedDuringPause)
            watched.watcher.stop();
    }
    if (stoppedDuringPause) {
        QTest::qWait(int(5 * kInterval.count()));
        QVERIFY(!watched.watcher.isWatching());
        QCOMPARE(watched.watcher.attempts(), lostDuringPause ? 0 : attemptsPaused);
    } else {
        QTRY_VERIFY(watched.watcher.attempts() > (lostDuringPause ? 0 : attemptsPaused));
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
    watched.watcher.setInterval(interval);
    auto pty = std::make_unique<PtyPair>();
    QVERIFY2(!pty->slavePath().isEmpty(), qPrintable(pty->error()));
    watched.device = pty->slavePath();
    // How the watcher waits after each loss: its interval and its note. It hears of the loss first.
    QList<std::chrono::milliseconds> intervals;
    QStringList notes;
    QObject::connect(&watched.driver, &TSerialDriver::portLost, [&] {
        intervals.append(watched.watcher.currentInterval());
        notes.append(watched.status.last()[1].toString());
    });
    // Each reopening is answered by a hang-up at once, until every back-off was seen; the next
    // reopening finds a fresh line.
    int reconnections = 0;
    QObject::connect(&watched.watcher, &PortWatcher::statusChanged, [&](bool connected) {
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

QTEST_GUILESS_MAIN(TestPortWatcher)
#include "tst_portwatcher.moc"
