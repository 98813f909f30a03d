// Tests of the Win32 serial line's logic on stand-in communications calls: which error codes close the
// port and which are read past, that nothing queued is lost, and that an idle port is looked at by its
// safety tick whatever its waits do. Runs on every system; tst_win32serial runs the real calls under Wine.
#include "CommPort.h"

#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <memory>

using SerialPlatform::CommCalls;
using SerialPlatform::CommPort;
namespace CommError = SerialPlatform::CommError;

namespace {

// What an adapter does with a wait for the next byte.
enum class Waits {
    Pend,      // stays pending until the test ends it
    EndAtOnce, // ends at once with nothing to read, as Wine does on a pseudo-terminal
    EndOnce,   // ends once at once (an event left from bytes read already), then stays pending
    Refuse     // cannot be waited for
};

// A serial line behind the stand-in calls: a queue of received bytes, errors for the next calls, and a
// device that can go away.
class FakeLine : public CommCalls
{
public:
    void applyLineSettings(const SerialPlatform::LineSettings &) override {}

    Result read(char *data, quint32 maxSize) override
    {
        if (m_gone)
            return {false, m_gone, 0};
        if (const quint32 error = std::exchange(nextReadError, 0))
            return {false, error, 0};
        const quint32 count = std::min(maxSize, quint32(queue.size()));
        std::memcpy(data, queue.constData(), count);
        queue.remove(0, count);
        return {true, 0, count};
    }

    Result clearError() override
    {
        ++clears;
        if (m_gone)
            return {false, m_gone, 0};
        if (const quint32 error = std::exchange(nextClearError, 0))
            return {false, error, 0};
        return {true, 0, quint32(queue.size())};
    }

    bool startWait() override
    {
        if (waits == Waits::Refuse)
            return false;
        ++waitsStarted;
        waitPending = true;
        if (waits == Waits::EndAtOnce || (waits == Waits::EndOnce && waitsStarted == 1))
            QTimer::singleShot(0, &m_context, [this] { endWait(true); });
        return true;
    }

    void endWait(bool byEvent)
    {
        QVERIFY(waitPending);
        waitPending = false;
        waitEnded(byEvent);
    }

    void cancelWait() override
    {
        *calls << QStringLiteral("cancel");
        if (cancelEndsWait)
            waitPending = false;
    }

    void waitEnds(std::chrono::milliseconds bound) override
    {
        *calls << QStringLiteral("wait at most %1 ms").arg(bound.count());
    }

    void close() override
    {
        *calls << (waitPending ? QStringLiteral("close, wait abandoned") : QStringLiteral("close"));
        closed = true;
    }

    // From now on every call fails with error, as on a removed adapter.
    void goAway(quint32 error) { m_gone = error; }

    QByteArray queue;
    quint32 nextReadError = 0;
    quint32 nextClearError = 0;
    Waits waits = Waits::Pend;
    bool waitPending = false;
    bool cancelEndsWait = true; // else the wait stays pending after a cancel, as Wine's CancelIo leaves it
    bool closed = false;
    // cancelWait, waitEnds and close, in order; shared, as the port destroys the line with itself
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();
    int waitsStarted = 0;
    int clears = 0;

private:
    quint32 m_gone = 0;
    QObject m_context; // ends the queued wait completions with the line
};

// A port on a fake line, with the line still at hand.
struct Line
{
    explicit Line(Waits waits = Waits::Pend) : port(portOn(waits)) {}

    QByteArray readAll()
    {
        QByteArray all;
        char block[4];
        while (const qint64 count = port->read(block, sizeof block))
            all.append(block, count);
        return all;
    }

    FakeLine *fake = nullptr;
    std::unique_ptr<CommPort> port;
    QSignalSpy arrived{port.get(), &SerialPlatform::Port::dataArrived};
    QSignalSpy lost{port.get(), &SerialPlatform::Port::lost};

private:
    std::unique_ptr<CommPort> portOn(Waits waits)
    {
        auto calls = std::make_unique<FakeLine>();
        fake = calls.get();
        fake->waits = waits;
        return std::make_unique<CommPort>(std::move(calls));
    }
};

} // namespace

class TestCommPort : public QObject
{
    Q_OBJECT

private slots:
    void failureKinds_data();
    void failureKinds();
    void failures_data();
    void failures();
    void removedDevice();
    void idlePort_data();
    void idlePort();
    void waitsThatEndEmpty_data();
    void waitsThatEndEmpty();
    void closedInsideItsSignal_data();
    void closedInsideItsSignal();
    void closeEndsTheWait_data();
    void closeEndsTheWait();
};

void TestCommPort::failureKinds_data()
{
    QTest::addColumn<quint32>("error");
    QTest::addColumn<SerialPlatform::CommFailure>("kind");
    using SerialPlatform::CommFailure;
    QTest::newRow("device removed") << CommError::DeviceRemoved << CommFailure::Gone;
    QTest::newRow("device not connected") << CommError::DeviceNotConnected << CommFailure::Gone;
    QTest::newRow("bad command") << CommError::BadCommand << CommFailure::Gone;
    QTest::newRow("general failure") << CommError::GenFailure << CommFailure::Gone;
    QTest::newRow("access denied") << CommError::AccessDenied << CommFailure::Gone;
    QTest::newRow("aborted by a line error") << CommError::OperationAborted << CommFailure::Transient;
    QTest::newRow("semaphore time-out") << CommError::SemTimeout << CommFailure::Transient;
    QTest::newRow("unknown code") << 1784u << CommFailure::Transient;
    QTest::newRow("read time-out") << CommError::Timeout << CommFailure::NoData;
}

void TestCommPort::failureKinds()
{
    QFETCH(quint32, error);
    QFETCH(SerialPlatform::CommFailure, kind);
    QCOMPARE(SerialPlatform::commFailure(error), kind);
}

void TestCommPort::failures_data()
{
    QTest::addColumn<bool>("inClear");         // the failures come from ClearCommError, not ReadFile
    QTest::addColumn<QList<quint32>>("calls"); // one call each, failing with the code; 0: it succeeds
    QTest::addColumn<bool>("lost");
    const auto aborted = [](int times) { return QList<quint32>(times, CommError::OperationAborted); };
    for (const bool inClear : {false, true}) {
        const char *call = inClear ? "clear" : "read";
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", call, name) << inClear;
        };
        row("device removed") << QList<quint32>{CommError::DeviceRemoved} << true;
        row("access denied") << QList<quint32>{CommError::AccessDenied} << true;
        row("aborted by a line error") << aborted(1) << false;
        row("semaphore time-out") << QList<quint32>{CommError::SemTimeout} << false;
        row("aborted twice") << aborted(2) << false;
        row("aborted three times") << aborted(3) << true;
        row("unknown code three times") << QList<quint32>(3, 1784u) << true;
        row("aborted, then removed") << QList<quint32>{CommError::OperationAborted, CommError::DeviceRemoved}
                                     << true;
        row("a good read between") << QList<quint32>{995, 995, 0, 995, 995} << false;
    }
    QTest::newRow("read: time-outs") << false << QList<quint32>(5, CommError::Timeout) << false;
}

// Whether the port is lost or reads on, the bytes queued behind the failures are read.
void TestCommPort::failures()
{
    QFETCH(bool, inClear);
    QFETCH(QList<quint32>, calls);
    QFETCH(bool, lost);
    Line line;
    for (const quint32 error : calls) {
        if (error == 0) {
            QVERIFY(line.port->drained());
            QCOMPARE(line.readAll(), QByteArray());
            continue;
        }
        const int clears = line.fake->clears;
        if (inClear) {
            line.fake->nextClearError = error;
            const bool drained = line.port->drained();
            QCOMPARE(drained, !line.lost.isEmpty());
        } else {
            line.fake->nextReadError = error;
            QCOMPARE(line.readAll(), QByteArray());
        }
        // A live port's error is cleared (after the failed call itself, when that was the clearing one),
        // so that the next read is not held by it.
        if (SerialPlatform::commFailure(error) == SerialPlatform::CommFailure::Transient &&
            line.lost.isEmpty())
            QCOMPARE(line.fake->clears, clears + (inClear ? 2 : 1));
    }
    QCOMPARE(line.lost.size(), lost ? 1 : 0);

    line.fake->queue = "last record\r\n";
    QVERIFY(!line.port->drained());
    QCOMPARE(line.readAll(), "last record\r\n");
    QVERIFY(line.port->drained());
    QCOMPARE(line.lost.size(), lost ? 1 : 0);
    // A lost port is done: no safety tick and no wait look at it any more.
    QCOMPARE(line.port->isIdle(), !lost);
}

// A removed adapter fails every call: one loss, and the port reads as drained, so that it closes.
void TestCommPort::removedDevice()
{
    Line line;
    line.fake->queue = "queued";
    line.fake->goAway(CommError::DeviceNotConnected);
    QCOMPARE(line.readAll(), QByteArray());
    QCOMPARE(line.lost.size(), 1);
    QVERIFY(line.port->drained());
    QCOMPARE(line.readAll(), QByteArray());
    QCOMPARE(line.lost.size(), 1);
    QVERIFY(!line.port->isIdle());
}

void TestCommPort::idlePort_data()
{
    QTest::addColumn<bool>("deviceGoes"); // else a byte arrives
    QTest::addColumn<int>("waitEnds");    // 0: never (the safety tick sees it), 1: by the event, -1: failing
    QTest::newRow("byte, wait ends") << false << 1;
    QTest::newRow("byte, wait stays pending") << false << 0;
    QTest::newRow("byte, wait fails") << false << -1;
    QTest::newRow("removal, wait ends") << true << 1;
    QTest::newRow("removal, wait stays pending") << true << 0;
    QTest::newRow("removal, wait fails") << true << -1;
}

// An idle port waits for the next byte and looks at itself on its safety tick; whichever comes first
// hands the byte to the reader or reports the removal.
void TestCommPort::idlePort()
{
    QFETCH(bool, deviceGoes);
    QFETCH(int, waitEnds);
    Line line;
    QVERIFY(line.port->drained());
    QVERIFY(line.port->isIdle());
    QVERIFY(line.port->isWatching());
    QCOMPARE(line.fake->waitsStarted, 1);

    if (deviceGoes)
        line.fake->goAway(CommError::DeviceRemoved);
    else
        line.fake->queue = "x";
    QSignalSpy &outcome = deviceGoes ? line.lost : line.arrived;
    if (waitEnds != 0) {
        line.fake->endWait(waitEnds > 0);
        QCOMPARE(outcome.size(), 1); // at once
    } else {
        QVERIFY(outcome.wait(10 * CommPort::kSafetyTick.count()));
        QVERIFY(line.fake->waitPending);
    }
    QCOMPARE(line.arrived.size(), deviceGoes ? 0 : 1);
    QCOMPARE(line.lost.size(), deviceGoes ? 1 : 0);
    QVERIFY(!line.port->isIdle());
    QCOMPARE(line.readAll(), deviceGoes ? QByteArray() : QByteArray("x"));
    QCOMPARE(line.port->drained(), true);
    QCOMPARE(line.port->isIdle(), !deviceGoes);
    // Only a wait that ended is started again; one that failed is not tried again.
    QCOMPARE(line.fake->waitsStarted, waitEnds > 0 && !deviceGoes ? 2 : 1);
}

void TestCommPort::waitsThatEndEmpty_data()
{
    QTest::addColumn<Waits>("waits");
    QTest::addColumn<int>("waitsStarted");
    QTest::addColumn<bool>("watching");
    QTest::newRow("every wait ends at once") << Waits::EndAtOnce << CommPort::kEmptyWaits << false;
    QTest::newRow("one stale event") << Waits::EndOnce << 2 << true;
    QTest::newRow("waits refused") << Waits::Refuse << 0 << false;
}

// Waits that keep ending with nothing to read are given up for the safety tick alone, which still reads a
// byte; one stale event does not give them up.
void TestCommPort::waitsThatEndEmpty()
{
    QFETCH(Waits, waits);
    QFETCH(int, waitsStarted);
    QFETCH(bool, watching);
    Line line(waits);
    QVERIFY(line.port->drained());
    QTRY_COMPARE(line.fake->waitsStarted, waitsStarted);
    // Keeping still cannot be seen sooner than by waiting.
    QTest::qWait(int(CommPort::kSafetyTick.count()));
    QCOMPARE(line.fake->waitsStarted, waitsStarted);
    QCOMPARE(line.port->isWatching(), watching);
    QVERIFY(line.arrived.isEmpty());

    line.fake->queue = "x";
    QVERIFY(line.arrived.wait(10 * CommPort::kSafetyTick.count()));
    QCOMPARE(line.readAll(), "x");
}

void TestCommPort::closedInsideItsSignal_data()
{
    QTest::addColumn<bool>("byWait"); // else the safety tick sees the byte
    QTest::newRow("wait ends") << true;
    QTest::newRow("safety tick") << false;
}

// A reader may read and close the port inside dataArrived: the handle is closed at once, and the port,
// still alive, does nothing more.
void TestCommPort::closedInsideItsSignal()
{
    QFETCH(bool, byWait);
    Line line;
    QVERIFY(line.port->drained());
    QByteArray read;
    QObject::connect(line.port.get(), &SerialPlatform::Port::dataArrived, line.port.get(), [&] {
        read = line.readAll();
        line.port->close();
    });
    line.fake->queue = "x";
    if (byWait)
        line.fake->endWait(true);
    else
        QVERIFY(line.arrived.wait(10 * CommPort::kSafetyTick.count()));
    QCOMPARE(read, "x");
    QVERIFY(line.fake->closed);
    QVERIFY(!line.port->isIdle());
    QVERIFY(!line.port->isWatching());

    const int clears = line.fake->clears;
    line.fake->queue = "y";
    QCOMPARE(line.readAll(), QByteArray());
    QVERIFY(line.port->drained());
    QTest::qWait(int(2 * CommPort::kSafetyTick.count()));
    QCOMPARE(line.fake->clears, clears);
    QCOMPARE(line.fake->waitsStarted, 1);
    QCOMPARE(line.arrived.size(), 1);
    QVERIFY(line.lost.isEmpty());
}

void TestCommPort::closeEndsTheWait_data()
{
    QTest::addColumn<Waits>("waits");
    QTest::addColumn<bool>("cancelEndsWait");
    QTest::addColumn<bool>("byDestruction"); // else by close()
    QTest::addColumn<QStringList>("calls");
    const QString bounded = QStringLiteral("wait at most %1 ms").arg(CommPort::kCancelBound.count());
    for (const bool byDestruction : {false, true}) {
        const char *how = byDestruction ? "destroyed" : "closed";
        QTest::addRow("%s: the cancel ends the wait", how)
            << Waits::Pend << true << byDestruction << QStringList{"cancel", bounded, "close"};
        QTest::addRow("%s: the wait never ends", how)
            << Waits::Pend << false << byDestruction
            << QStringList{"cancel", bounded, "close, wait abandoned"};
        QTest::addRow("%s: no wait pending", how)
            << Waits::Refuse << false << byDestruction << QStringList{"close"};
    }
}

// Closing an idle port ends its pending wait, and waits for that no longer than a bound: a driver whose
// cancel never ends the wait leaves it abandoned, and the port is closed all the same.
void TestCommPort::closeEndsTheWait()
{
    QFETCH(Waits, waits);
    QFETCH(bool, cancelEndsWait);
    QFETCH(bool, byDestruction);
    QFETCH(QStringList, calls);
    QVERIFY(CommPort::kCancelBound <= std::chrono::seconds(1));
    Line line(waits);
    line.fake->cancelEndsWait = cancelEndsWait;
    QVERIFY(line.port->drained());
    QCOMPARE(line.port->isWatching(), waits == Waits::Pend);

    const std::shared_ptr<QStringList> made = line.fake->calls;
    if (byDestruction) {
        line.port.reset();
    } else {
        line.port->close();
        QVERIFY(!line.port->isWatching());
        QVERIFY(!line.port->isIdle());
        line.port->close();
    }
    QCOMPARE(*made, calls);
}

QTEST_GUILESS_MAIN(TestCommPort)
#include "tst_commport.moc"
