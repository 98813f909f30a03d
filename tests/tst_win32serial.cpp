// Tests of TSerialDriver's Win32 side under Wine: each PtyPair is a COM port that
// tests/wine/serial-harness.py links to a pseudo-terminal, whose master it writes to or closes on request.
#include "PtyPair.h"
#include "SerialDrv.h"
#include "SerialPlatform_win.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <windows.h>

namespace {

QTimer *pollTimer(TSerialDriver &driver)
{
    return driver.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

void useDevice(TSerialDriver &driver, const QString &device)
{
    driver.setDeviceNameLookup([device](int) { return device; });
}

// CPU time this process has used, user and kernel, in seconds.
double cpuSeconds()
{
    FILETIME creation, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    const auto seconds = [](const FILETIME &time) {
        return double((quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

} // namespace

class TestWin32Serial : public QObject
{
    Q_OBJECT

private slots:
    void deviceControlBlock_data();
    void deviceControlBlock();
    void devicePath_data();
    void devicePath();
    void defaultDeviceNames();
    void openFailures_data();
    void openFailures();
    void busyPort();
    void everyByteArrivesAndSilenceIsCheap();
    void lostDevice();
};

void TestWin32Serial::deviceControlBlock_data()
{
    QTest::addColumn<bool>("rtsCts");
    QTest::addColumn<bool>("xonXoff");
    QTest::addColumn<quint32>("flags");
    QTest::newRow("no handshake") << false << false << 0x11u;
    QTest::newRow("RTS/CTS") << true << false << 0x2015u;
    QTest::newRow("XON/XOFF") << false << true << 0x311u;
    QTest::newRow("both") << true << true << 0x2315u;
}

void TestWin32Serial::deviceControlBlock()
{
    QFETCH(bool, rtsCts);
    QFETCH(bool, xonXoff);
    QFETCH(quint32, flags);
    SerialPlatform::LineSettings settings;
    settings.baudRate = 56000;
    settings.dataBits = 7;
    settings.parity = TSerialDriver::ptMARK;
    settings.stopBits = TSerialDriver::sb2BITS;
    settings.rtsCts = rtsCts;
    settings.xonXoff = xonXoff;
    settings.inBufSize = 1001;
    const DCB dcb = SerialPlatform::dcbFor(settings);
    QCOMPARE(dcb.DCBlength, 28u);
    QCOMPARE(SerialPlatform::dcbFlags(dcb), flags);
    QCOMPARE(dcb.BaudRate, 56000u);
    QCOMPARE(dcb.XonLim, 250);
    QCOMPARE(dcb.XoffLim, 1);
    QCOMPARE(dcb.ByteSize, 7);
    QCOMPARE(dcb.Parity, MARKPARITY);
    QCOMPARE(dcb.StopBits, TWOSTOPBITS);
    QCOMPARE(dcb.XonChar, '\x11');
    QCOMPARE(dcb.XoffChar, '\x13');
    QCOMPARE(dcb.ErrorChar, '\0');
    QCOMPARE(dcb.EofChar, '\0');
    QCOMPARE(dcb.EvtChar, '\0');
}

void TestWin32Serial::devicePath_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("path");
    QTest::newRow("COM1") << "COM1"
                          << R"(\\.\COM1)";
    QTest::newRow("COM12") << "COM12"
                           << R"(\\.\COM12)";
    QTest::newRow("lower case") << "com7"
                                << R"(\\.\com7)";
    QTest::newRow("already a device path") << R"(\\.\COM3)"
                                           << R"(\\.\COM3)";
    QTest::newRow("not a port name") << "COMX"
                                     << "COMX";
    QTest::newRow("file") << R"(C:\fumo\port.txt)"
                          << R"(C:\fumo\port.txt)";
}

void TestWin32Serial::devicePath()
{
    QFETCH(QString, device);
    QFETCH(QString, path);
    QCOMPARE(SerialPlatform::win32DevicePath(device), path);
}

void TestWin32Serial::defaultDeviceNames()
{
    TSerialDriver driver;
    driver.setComPort(TSerialDriver::pnCOM1);
    QCOMPARE(driver.deviceName(), "COM1");
    driver.setComPort(TSerialDriver::pnCOM15);
    QCOMPARE(driver.deviceName(), "COM15");
    driver.setComPort(TSerialDriver::TComPortNumber(255));
    QCOMPARE(driver.deviceName(), QString());
}

void TestWin32Serial::openFailures_data()
{
    QTest::addColumn<QString>("device"); // empty: a file that exists
    QTest::addColumn<QString>("error");  // %1 is the device
    QTest::newRow("no such port") << "COM14"
                                  << "There is no serial device %1.";
    QTest::newRow("file") << ""
                          << "%1 is not a serial device.";
    // The system's own text ends in a period, and the message in that one alone.
    const QString invalidName = qt_error_string(ERROR_INVALID_NAME);
    QVERIFY(invalidName.endsWith(QLatin1Char('.')));
    QTest::newRow("the system's reason") << "port<1>"
                                         << "%1 cannot be opened: " + invalidName;
}

void TestWin32Serial::openFailures()
{
    QFETCH(QString, device);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (device.isEmpty()) {
        device = QDir::toNativeSeparators(dir.filePath(QStringLiteral("port.txt")));
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TSerialDriver driver;
    useDevice(driver, device);
    QVERIFY(!driver.OpenPort());
    QVERIFY(!driver.IsPortOpen());
    QCOMPARE(driver.lastError(), error.arg(device));
}

// Wine does not keep a second opener out of a serial device, so the answer to a device held by another
// program is shown on a file held without sharing, which Windows and Wine both refuse the same way.
void TestWin32Serial::busyPort()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("held")));
    const HANDLE held =
        CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    TSerialDriver driver;
    useDevice(driver, path);
    QVERIFY(!driver.OpenPort());
    CloseHandle(held);
    QCOMPARE(driver.lastError(), QStringLiteral("%1 is busy: another program is using it.").arg(path));
}

void TestWin32Serial::everyByteArrivesAndSilenceIsCheap()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());
    driver.setComPortPollingDelay(0);
    driver.setComPortInBufSize(100);
    QByteArray received;
    int largestBlock = 0;
    connect(&driver, &TSerialDriver::OnReceiveData, this,
            [&](TSerialDriver *, const char *data, qint32 size) {
                received.append(data, size);
                largestBlock = std::max(largestBlock, int(size));
            });
    QTimer *timer = pollTimer(driver);
    QSignalSpy ticks(timer, &QTimer::timeout);
    QVERIFY2(driver.OpenPort(), qPrintable(driver.lastError()));

    // Twice, so that the watch for the next byte is shown to be set again after a transfer.
    QByteArray everyByte(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        everyByte[i] = char(i);
    for (int round = 0; round < 2; ++round) {
        received.clear();
        QVERIFY(pty.send(everyByte.repeated(4)));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1024, 10000);
        QCOMPARE(received, everyByte.repeated(4));
        QVERIFY(largestBlock <= 100);
    }

    // A silent open line costs next to no CPU time: no tick of the driver runs then. On Windows a pending
    // WaitCommEvent and the port's safety tick look at the line; Wine ends every wait on a
    // pseudo-terminal at once, so here the port gives the waits up and the safety tick alone looks.
    ticks.clear();
    const double before = cpuSeconds();
    QTest::qWait(2000);
    const double used = cpuSeconds() - before;
    qInfo("silent open line for 2 s: %lld ticks, %.3f s of CPU time", qlonglong(ticks.size()), used);
    QCOMPARE(ticks.size(), 0);
    QVERIFY2(used < 0.2, qPrintable(QStringLiteral("%1 s of CPU time in 2 s of silence").arg(used)));
}

void TestWin32Serial::lostDevice()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());
    driver.setComPortPollingDelay(0);
    QByteArray received;
    connect(&driver, &TSerialDriver::OnReceiveData, this,
            [&](TSerialDriver *, const char *data, qint32 size) { received.append(data, size); });
    QSignalSpy lost(&driver, &TSerialDriver::portLost);
    QVERIFY2(driver.OpenPort(), qPrintable(driver.lastError()));
    QVERIFY(pty.send("last record\r\n"));
    QTRY_COMPARE(received, "last record\r\n");

    pty.closeMaster();
    QVERIFY(lost.wait(10000));
    QVERIFY(!driver.IsPortOpen());
    QVERIFY(!pollTimer(driver)->isActive());
    QVERIFY2(
        driver.lastError().startsWith(QStringLiteral("The connection to %1 was lost: ").arg(pty.slavePath())),
        qPrintable(driver.lastError()));
    // One final period, also after a system text that ends in its own.
    QVERIFY2(driver.lastError().endsWith(QLatin1Char('.')) &&
                 !driver.lastError().endsWith(QLatin1String("..")),
             qPrintable(driver.lastError()));
    QCOMPARE(lost.first().first().toString(), driver.lastError());

    // Closed once, and nothing keeps running.
    const double before = cpuSeconds();
    QTest::qWait(1000);
    const double used = cpuSeconds() - before;
    QCOMPARE(lost.size(), 1);
    QVERIFY2(used < 0.2, qPrintable(QStringLiteral("%1 s of CPU time after the loss").arg(used)));
}

QTEST_GUILESS_MAIN(TestWin32Serial)
#include "tst_win32serial.moc"
