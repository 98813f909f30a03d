// Connecting the chosen port on a bare driver and real pseudo-terminals named through fumo.ini's [Ports]
// map: the outcome the status panels show, and the switch from an open port to another.
#include "ConfigFolder.h"
#include "PortConnection.h"
#include "PortSetting.h"
#include "PtyPair.h"

#include <QSignalSpy>
#include <QTest>

class TestPortConnection : public QObject
{
    Q_OBJECT

private slots:
    void connectMappedPort();
    void switchOpenPort();
    void reconnectOpenPort();
};

void TestPortConnection::connectMappedPort()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const ConfigFolder config(
        iniWithPorts("3", {QStringLiteral("/nonexistent/ttyUSB0"), QString(), pty.slavePath()}));

    TSerialDriver driver;
    driver.setDeviceNameLookup(deviceLookup(ProfileFile(config.iniPath())));
    QSignalSpy received(&driver, &TSerialDriver::OnReceiveData);

    ConnectionOutcome outcome = connectPort(driver, 3);
    QCOMPARE(outcome.portText, QStringLiteral("COM3"));
    QVERIFY2(outcome.connected, qPrintable(outcome.reason));
    QCOMPARE(outcome.reason, QString());
    QCOMPARE(driver.ComPort(), TSerialDriver::pnCOM3);
    QVERIFY(pty.send("12;34\r\n"));
    QVERIFY(received.wait(5000));

    // Port number 0: the ordinal's low 8 bits give 255, which names no device.
    outcome = connectPort(driver, 0);
    QCOMPARE(outcome.portText, QStringLiteral("COM0"));
    QVERIFY(!outcome.connected);
    QVERIFY(!outcome.reason.isEmpty());
    QVERIFY(!driver.IsPortOpen());
    QCOMPARE(int(driver.ComPort()), 255);

    // A mapped device that is not there.
    outcome = connectPort(driver, 1);
    QCOMPARE(outcome.portText, QStringLiteral("COM1"));
    QVERIFY(!outcome.connected);
    QVERIFY(!outcome.reason.isEmpty());
    QVERIFY(!driver.IsPortOpen());
    QCOMPARE(driver.ComPort(), TSerialDriver::pnCOM1);

    // After a failure the same driver connects again.
    outcome = connectPort(driver, 3);
    QVERIFY2(outcome.connected, qPrintable(outcome.reason));
    QCOMPARE(outcome.reason, QString());
}

// An open driver takes no new ComPort, so switching ports must close first.
void TestPortConnection::switchOpenPort()
{
    PtyPair first, second;
    QVERIFY2(!first.slavePath().isEmpty(), qPrintable(first.error()));
    QVERIFY2(!second.slavePath().isEmpty(), qPrintable(second.error()));
    TSerialDriver driver;
    driver.setDeviceNameLookup([&](int ordinal) {
        return ordinal == 0 ? first.slavePath() : ordinal == 1 ? second.slavePath() : QString();
    });
    QVERIFY(connectPort(driver, 1).connected);

    const ConnectionOutcome outcome = connectPort(driver, 2);
    QCOMPARE(outcome.portText, QStringLiteral("COM2"));
    QVERIFY2(outcome.connected, qPrintable(outcome.reason));
    QCOMPARE(driver.ComPort(), TSerialDriver::pnCOM2);

    QByteArray bytes;
    connect(&driver, &TSerialDriver::OnReceiveData, this,
            [&](TSerialDriver *, const char *data, qint32 size) { bytes.append(data, size); });
    QVERIFY(first.send("from the first\n"));
    QVERIFY(second.send("from the second\n"));
    QTRY_COMPARE(bytes, QByteArray("from the second\n"));
}

// Choosing the port that is open closes it and opens it again. The device behind the port number is
// changed while the port is open: only a real close and reopen lands on the new one.
void TestPortConnection::reconnectOpenPort()
{
    PtyPair before, after;
    QVERIFY2(!before.slavePath().isEmpty(), qPrintable(before.error()));
    QVERIFY2(!after.slavePath().isEmpty(), qPrintable(after.error()));
    QString device = before.slavePath();
    TSerialDriver driver;
    driver.setDeviceNameLookup([&](int ordinal) { return ordinal == 2 ? device : QString(); });
    QVERIFY(connectPort(driver, 3).connected);

    QByteArray bytes;
    connect(&driver, &TSerialDriver::OnReceiveData, this,
            [&](TSerialDriver *, const char *data, qint32 size) { bytes.append(data, size); });
    QVERIFY(before.send("waiting in the old port\n"));
    device = after.slavePath();
    const ConnectionOutcome outcome = connectPort(driver, 3);
    QCOMPARE(outcome.portText, QStringLiteral("COM3"));
    QVERIFY2(outcome.connected, qPrintable(outcome.reason));
    QCOMPARE(bytes, QByteArray()); // nothing read from the old port on the way
    QVERIFY(after.send("new\n"));
    QTRY_COMPARE(bytes, QByteArray("new\n"));
}

QTEST_GUILESS_MAIN(TestPortConnection)
#include "tst_portconnection.moc"
