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

QTEST_GUILESS_MAIN(TestPortWatcher)
#include "tst_portwatcher.moc"
