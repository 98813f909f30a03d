// Tests of TSerialDriver against real pseudo-terminals: receiving, properties, line settings, failures
// to open (as an unprivileged user where root would get through) and a device that goes away.
#include "PtyPair.h"
#include "SerialDrv.h"
#include "SerialPlatform_posix.h"
#include "TestMain.h"
#include "Unprivileged.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The test program runs itself with this argument and a device path as user nobody to try one open.
constexpr char kOpenAsUser[] = "--open-as-user";
constexpr unsigned kBother = CBAUDEX; // BOTHER of <asm/termbits.h>: the speed is given by number
// Input flags that would check, mark or strip received bytes. termiosFrame requires all of them
// clear, and lineSettings masks them in although no row expects one, so a single stray bit fails
// either test.
constexpr unsigned kParityChecks = INPCK | PARMRK | IGNPAR | ISTRIP;

// Records every block the driver hands over.
struct Recorder
{
    // One entry per OnReceiveData signal, so its size counts deliveries as well as holding the
    // bytes. Tests clear it to start a new count on the same driver.
    QList<QByteArray> blocks;

    void attach(TSerialDriver &driver)
    {
        // The lambda keeps the recorder's address, so a recorder must stay where it is once
        // attached. The driver is also the context object, which ends the connection when the
        // driver is destroyed.
        QObject::connect(&driver, &TSerialDriver::OnReceiveData, &driver,
                         [this, &driver](TSerialDriver *sender, const char *data, qint32 size) {
                             // In a lambda QVERIFY returns from the lambda alone: the test is
                             // marked failed and goes on, and this block is not recorded.
                             QVERIFY(sender == &driver);
                             // This constructor copies the bytes, so the recorder does not depend
                             // on the driver's buffer once the signal has returned.
                             blocks.append(QByteArray(data, size));
                         });
    }
    QByteArray all() const { return blocks.join(); }
    qsizetype largestBlock() const
    {
        qsizetype largest = 0;
        for (const QByteArray &block : blocks)
            largest = std::max(largest, block.size());
        return largest;
    }
};

// A driver on a fresh pseudo-terminal, polling as fast as it can and recording what it delivers.
struct ReceivingDriver
{
    // Sets everything up but leaves the port closed. The test first checks that pty.slavePath() is
    // not empty, then calls OpenPort itself, so a pseudo-terminal that could not be made is
    // reported with its own error.
    explicit ReceivingDriver(quint16 inBufSize = 2048)
    {
        driver.setDeviceNameLookup([path = pty.slavePath()](int) { return path; });
        // A delay of 0 does not mean a timer without pause: the driver raises the interval to
        // kMinimumPollInterval, as pollingDelay shows.
        driver.setComPortPollingDelay(0);
        driver.setComPortInBufSize(inBufSize);
        recorder.attach(driver);
    }
    // Members are destroyed in reverse order, so the driver goes while the pseudo-terminal still
    // exists. With the order turned round, the driver would outlive the device it has open.
    PtyPair pty;
    TSerialDriver driver;
    Recorder recorder;
};

// The timer is private to the driver, so it is looked up as a QTimer that is a direct child;
// timers of deeper objects are left out. The tests use the result without a null check, so they
// depend on the driver keeping exactly this kind of child, and a second direct QTimer would make
// the answer ambiguous.
QTimer *pollTimer(TSerialDriver &driver)
{
    return driver.findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
}

// The lookup ignores the port number and holds its own copy of the path, so whatever ComPort is
// set to, the driver opens this device.
void useDevice(TSerialDriver &driver, const QString &path)
{
    driver.setDeviceNameLookup([path](int) { return path; });
}

// Every byte value, NUL included, in an order that shifts every 256 bytes, so that a lost, doubled or
// reordered block shows.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // As 7 is odd, each aligned run of 256 bytes holds every value once, and i / 256 moves the
    // next run on by one: byte 0 is 0, byte 1 is 7, byte 255 is 249, and byte 256 is 1 (1792 + 1,
    // cut to 8 bits) instead of 0 again. The sequence repeats after 65536 bytes, the size of the
    // longest transfer tested here.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// Whether the slave is open exclusively (TIOCEXCL): other programs, unless root, cannot open it then.
bool exclusive(const QString &path)
{
    // O_NOCTTY keeps the probe from making the device the controlling terminal of the test, and
    // O_NONBLOCK keeps the open from waiting for a carrier.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == EBUSY)
        return true; // kept out, as anyone but root is
    if (fd < 0)
        qFatal("cannot open %s", qPrintable(path));
    int flag = 0;
    // Root's open succeeds in spite of exclusive mode, so the kernel is asked directly. The flag
    // belongs to the terminal and not to this descriptor, so it shows what the driver set through
    // its own. The result is kept in ok so that the descriptor is closed before a failure ends the
    // program.
    const bool ok = ioctl(fd, TIOCGEXCL, &flag) == 0;
    ::close(fd);
    if (!ok)
        qFatal("cannot ask whether %s is exclusive", qPrintable(path));
    return flag != 0;
}

// Reads the settings afresh on each call, so a test sees what the driver has just applied. QVERIFY
// cannot be used in a function that returns a value, so a failed read ends the whole program
// through qFatal.
PtyPair::Line lineOf(const PtyPair &pty)
{
    PtyPair::Line line;
    if (!pty.slaveLine(&line))
        qFatal("cannot read the settings of %s", qPrintable(pty.slavePath()));
    return line;
}

// The child's side of openFailuresAsUser: it tries one open, prints either "opened" or the
// driver's error as a line, and returns 0 or 1. The parent compares that line with the expected
// message, so nothing else may be written to standard output here.
int openAsUser(const QStringList &values)
{
    TSerialDriver driver;
    useDevice(driver, values.at(0));
    const bool opened = driver.OpenPort();
    QTextStream(stdout) << (opened ? QStringLiteral("opened") : driver.lastError()) << Qt::endl;
    return opened ? 0 : 1;
}

// Counts the wake-ups of every socket notifier of the program: the events that the event loop sends them.
class NotifierActivations : public QObject
{
public:
    // A filter on the application object sees the events of every object in the main thread, so
    // notifiers inside the driver are counted without access to them. The application must exist
    // before this object and outlive it, since both constructor and destructor use it.
    NotifierActivations() { QCoreApplication::instance()->installEventFilter(this); }
    ~NotifierActivations() override { QCoreApplication::instance()->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::SockAct)
            ++count;
        // False passes the event on to its notifier. True would swallow the wake-up and the driver
        // would never learn of its data.
        return false;
    }
};

} // namespace

// Each test makes the drivers and pseudo-terminals it needs, so no state passes from one to the
// next. The driver's ticks come from a QTimer and run only while the event loop does: in the QTRY
// macros, in QTest::qWait and in QSignalSpy::wait. Between those calls a test can set up or
// inspect the driver without a tick coming in between.
class TestSerialDriver : public QObject
{
    Q_OBJECT

private slots:
    void defaults_data();
    void defaults();
    void defaultDeviceNames_data();
    void defaultDeviceNames();
    void openFailures_data();
    void openFailures();
    void openFailuresAsUser_data();
    void openFailuresAsUser();
    void dataArrivesCompleteAndInOrder_data();
    void dataArrivesCompleteAndInOrder();
    void ticksOnlyWhileBytesWait();
    void quietPortReadsAtOnce();
    void blockWakesOneNotifier();
    void handlerEndsThePort_data();
    void handlerEndsThePort();
    void bytesQueuedBeforeOpen();
    void bytesWaitForAHandler();
    void comPortIgnoredWhileOpen();
    void openWhileOpenLeavesTimer();
    void pollingDelay();
    void inBufSizeChangeWhileOpen();
    void assignmentWhileOpenReappliesLine_data();
    void assignmentWhileOpenReappliesLine();
    void lineSettings_data();
    void lineSettings();
    void parityChangeWhileOpen_data();
    void parityChangeWhileOpen();
    void termiosFrame_data();
    void termiosFrame();
    void termiosSpeed_data();
    void termiosSpeed();
    void lostPort();
    void lostWhileBytesWaitForAHandler_data();
    void lostWhileBytesWaitForAHandler();
    void destroyingClosesPort();

private:
};

// The values are read by property name, so a property that is renamed or no longer declared fails
// here as well as a changed default.
void TestSerialDriver::defaults_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<int>("value");
    QTest::newRow("ComPort") << QByteArray("ComPort") << int(TSerialDriver::pnCOM2);
    QTest::newRow("ComPortSpeed") << QByteArray("ComPortSpeed") << int(TSerialDriver::br9600);
    QTest::newRow("ComPortDataBits") << QByteArray("ComPortDataBits") << int(TSerialDriver::db8BITS);
    QTest::newRow("ComPortStopBits") << QByteArray("ComPortStopBits") << int(TSerialDriver::sb1BITS);
    QTest::newRow("ComPortParity") << QByteArray("ComPortParity") << int(TSerialDriver::ptNONE);
    QTest::newRow("ComPortHwHandshaking") << QByteArray("ComPortHwHandshaking") << int(TSerialDriver::hhNONE);
    QTest::newRow("ComPortSwHandshaking") << QByteArray("ComPortSwHandshaking") << int(TSerialDriver::shNONE);
    QTest::newRow("ComPortInBufSize") << QByteArray("ComPortInBufSize") << 2048;
    QTest::newRow("ComPortOutBufSize") << QByteArray("ComPortOutBufSize") << 2048;
    QTest::newRow("ComPortPollingDelay") << QByteArray("ComPortPollingDelay") << 100;
}

void TestSerialDriver::defaults()
{
    QFETCH(QByteArray, property);
    QFETCH(int, value);
    TSerialDriver driver;
    const QVariant read = driver.property(property.constData());
    // For an unknown name property() returns an invalid QVariant, whose toInt() is 0. That would
    // pass for a default whose value is 0, so validity is checked first.
    QVERIFY(read.isValid());
    QCOMPARE(read.toInt(), value);
    QVERIFY(!driver.IsPortOpen());
    QVERIFY(driver.lastError().isEmpty());
    QCOMPARE(driver.pollInterval(), 100);
    QVERIFY(!pollTimer(driver)->isActive());
}

void TestSerialDriver::defaultDeviceNames_data()
{
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<QString>("device");
    // The ordinal is one less than the COM number and equals the ttyS number: COM10 is ordinal 9
    // and /dev/ttyS9. Ordinal 14 is the last with a default device.
    QTest::newRow("COM1") << 0 << "/dev/ttyS0";
    QTest::newRow("COM2") << 1 << "/dev/ttyS1";
    QTest::newRow("COM10") << 9 << "/dev/ttyS9";
    QTest::newRow("COM15") << 14 << "/dev/ttyS14";
    QTest::newRow("beyond COM15") << 15 << "";
    QTest::newRow("port number 0") << 255 << "";
}

void TestSerialDriver::defaultDeviceNames()
{
    QFETCH(int, ordinal);
    QFETCH(QString, device);
    TSerialDriver driver;
    driver.setComPort(TSerialDriver::TComPortNumber(ordinal));
    QCOMPARE(driver.deviceName(), device);
    // A lookup of one's own replaces the default table completely, even for ordinals that have no
    // default device, and nullptr brings the table back.
    driver.setDeviceNameLookup([](int) { return QStringLiteral("/dev/elsewhere"); });
    QCOMPARE(driver.deviceName(), "/dev/elsewhere");
    driver.setDeviceNameLookup(nullptr);
    QCOMPARE(driver.deviceName(), device);
}

void TestSerialDriver::openFailures_data()
{
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<QString>("device"); // empty: the default lookup
    QTest::addColumn<QString>("error");
    // The message gives the COM number and not the ordinal: ordinal 15 is reported as COM16, and
    // ordinal 255 as COM0.
    QTest::newRow("port number 0") << 255 << ""
                                   << "COM0 has no serial device.";
    QTest::newRow("beyond COM15") << 15 << ""
                                  << "COM16 has no serial device.";
    // This row and the two after it fail for any user, root included, so the attempt can run in
    // this process. The cases that root would get through are in openFailuresAsUser.
    QTest::newRow("no such device") << 0 << "/dev/fumo-no-such-tty"
                                    << "There is no serial device /dev/fumo-no-such-tty.";
    QTest::newRow("device that is no terminal") << 0 << "/dev/null"
                                                << "/dev/null is not a serial device.";
    QTest::newRow("folder") << 0 << "/"
                            << "/ is not a serial device.";
}

void TestSerialDriver::openFailures()
{
    QFETCH(int, ordinal);
    QFETCH(QString, device);
    QFETCH(QString, error);
    TSerialDriver driver;
    driver.setComPort(TSerialDriver::TComPortNumber(ordinal));
    if (!device.isEmpty())
        useDevice(driver, device);
    // A failed open must leave the driver as it was before: closed, its timer stopped, and with
    // the reason in lastError.
    QVERIFY(!driver.OpenPort());
    QVERIFY(!driver.IsPortOpen());
    QVERIFY(!pollTimer(driver)->isActive());
    QCOMPARE(driver.lastError(), error);
}

void TestSerialDriver::openFailuresAsUser_data()
{
    QTest::addColumn<bool>("heldByUs");
    QTest::addColumn<QFile::Permissions>("permissions");
    QTest::addColumn<QString>("error"); // %1 is the device
    const QFile::Permissions readWrite = QFile::ReadOwner | QFile::WriteOwner;
    // The busy row opens the device to everybody, so the exclusive hold is the one thing left that
    // can refuse the child. The other row closes it to all but the owner and has no holder, so the
    // permissions alone are tested.
    QTest::newRow("busy") << true
                          << (readWrite | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                              QFile::WriteOther)
                          << "%1 is busy: another program is using it.";
    QTest::newRow("permission denied")
        << false << readWrite
        << "Permission denied for %1. To use serial ports, join the dialout group (for example: sudo "
           "adduser $USER dialout), then log out and log in again.";
}

void TestSerialDriver::openFailuresAsUser()
{
    QFETCH(bool, heldByUs);
    QFETCH(QFile::Permissions, permissions);
    QFETCH(QString, error);

    // Root passes both file permissions and the exclusive open, so the attempt runs as user nobody, from
    // a copy of this program where nobody may run it.
    if (!heldByUs)
        SKIP_UNLESS_ROOT("the device is closed to others, not to its owner");
    const QString program = programForEveryone();

    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    QVERIFY(QFile::setPermissions(pty.slavePath(), permissions));
    TSerialDriver holder;
    if (heldByUs) {
        // The holder is an ordinary driver in this process; its open port is what the child must
        // find busy.
        useDevice(holder, pty.slavePath());
        QVERIFY(holder.OpenPort());
    }

    QProcess attempt;
    startCommand(attempt, unprivileged({program, QString::fromLatin1(kOpenAsUser), pty.slavePath()}));
    QVERIFY2(attempt.waitForFinished(30000), qPrintable(attempt.errorString()));
    const QString output = QString::fromLocal8Bit(attempt.readAllStandardOutput()).trimmed();
    // Exit code 1 is openAsUser's answer for a port it could not open. A crash, or an open that
    // got through, fails here, with both output streams of the child in the message.
    QVERIFY2(attempt.exitStatus() == QProcess::NormalExit && attempt.exitCode() == 1,
             qPrintable(output + QString::fromLocal8Bit(attempt.readAllStandardError())));
    QCOMPARE(output, error.arg(pty.slavePath()));
    // The refused attempt must not have disturbed the driver that holds the port.
    QVERIFY(!heldByUs || holder.IsPortOpen());
}

void TestSerialDriver::dataArrivesCompleteAndInOrder_data()
{
    QTest::addColumn<int>("inBufSize");
    QTest::addColumn<int>("byteCount");
    // The rows need at least 40, 128 (8192 / 64) and 32 (65536 / 2048) blocks, so each transfer
    // spreads over many ticks.
    QTest::newRow("one byte a tick") << 1 << 40;
    QTest::newRow("small buffer") << 64 << 8192;
    QTest::newRow("default buffer") << 2048 << 65536;
}

void TestSerialDriver::dataArrivesCompleteAndInOrder()
{
    QFETCH(int, inBufSize);
    QFETCH(int, byteCount);
    ReceivingDriver line{quint16(inBufSize)};
    PtyPair &pty = line.pty;
    TSerialDriver &driver = line.driver;
    Recorder &recorder = line.recorder;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    // Started before OpenPort, so the measured time is never shorter than the time in which the
    // driver could tick, and the limit on the number of blocks below cannot come out too low.
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    QVERIFY(driver.OpenPort());
    QCOMPARE(pollTimer(driver)->interval(), TSerialDriver::kMinimumPollInterval);

    const QByteArray sent = pattern(byteCount);
    QVERIFY(pty.sendWhileReceiving(sent));
    // While waiting, only the sizes are compared; the content is compared once, afterwards. A
    // doubled block shows as a size that overshoots and never matches.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.all().size(), sent.size(), 30000);
    QCOMPARE(recorder.all(), sent);
    QVERIFY(recorder.largestBlock() <= inBufSize);
    // A tick comes an interval less its window after the one before at the soonest, whether the timer or
    // new data at a drained port runs it: a driver that read more than once a tick would hand over more
    // blocks than that many ticks.
    const qint64 soonest = driver.pollInterval() - driver.tickWindow();
    // The added 1 is for the block at the start of the measured time. If the soonest gap were 8
    // ms, for instance, 400 ms would allow 400 / 8 + 1 = 51 blocks.
    QVERIFY2(recorder.blocks.size() <= sinceOpen.elapsed() / soonest + 1, "more than one block in a tick");
}

void TestSerialDriver::ticksOnlyWhileBytesWait()
{
    ReceivingDriver line{4};
    PtyPair &pty = line.pty;
    TSerialDriver &driver = line.driver;
    Recorder &recorder = line.recorder;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    QTimer *timer = pollTimer(driver);
    // Counts timeouts of the timer only. A read made directly from the port's wake-up does not
    // appear here, though its block does appear in the recorder.
    QSignalSpy ticks(timer, &QTimer::timeout);
    QVERIFY(driver.OpenPort());

    // A silent line: the tick at opening finds nothing, gives no event and stops the timer.
    QTRY_VERIFY(!timer->isActive());
    QTest::qWait(100);
    QVERIFY(!timer->isActive());
    QVERIFY(ticks.size() <= 1);
    QVERIFY(recorder.blocks.isEmpty());

    // Arriving bytes start it; it ticks until they are all taken, several blocks from one arrival,
    // then stops again, and the next bytes start it once more.
    for (const QByteArray &sent : {QByteArray("first transfer"), QByteArray("second")}) {
        recorder.blocks.clear();
        ticks.clear();
        QVERIFY(pty.send(sent));
        QTRY_COMPARE(recorder.all(), sent);
        QTRY_VERIFY(!timer->isActive());
        QVERIFY(recorder.largestBlock() <= 4);
        // The size divided by 4, rounded up: "first transfer" has 14 bytes and needs (14 + 3) / 4
        // = 4 blocks, "second" has 6 and needs 2. No block may hold more than 4 bytes, so fewer
        // blocks would mean lost data.
        QVERIFY(recorder.blocks.size() >= (sent.size() + 3) / 4);
        // One tick more than there are blocks is allowed: the one that finds the port empty and
        // stops the timer.
        QVERIFY(ticks.size() <= recorder.blocks.size() + 1);
        QTest::qWait(50);
        QVERIFY(!timer->isActive());
    }
}

void TestSerialDriver::quietPortReadsAtOnce()
{
    // Bytes that reach a port quiet for an interval are read by the wake-up that brought them; bytes that
    // follow within the interval wait for the next tick, about an interval after that one.
    ReceivingDriver line;
    PtyPair &pty = line.pty;
    TSerialDriver &driver = line.driver;
    Recorder &recorder = line.recorder;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    // An interval of a full second sets the two cases clearly apart: a read at once takes far less
    // than 500 ms, and a read that waits for the next tick takes nearly 1000 ms.
    driver.setComPortPollingDelay(1000);
    QSignalSpy ticks(pollTimer(driver), &QTimer::timeout);
    QVERIFY(driver.OpenPort());
    QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), 1, 3000); // the tick at opening, which finds nothing
    // Longer than the interval, so the port counts as quiet when "first" arrives. Without this
    // wait the bytes could fall within the interval after the opening tick and would rightly be
    // held back.
    QTest::qWait(1100);

    QElapsedTimer sinceSent;
    sinceSent.start();
    QVERIFY(pty.send("first"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.all(), "first", 5000);
    QVERIFY2(sinceSent.elapsed() < 500, "the bytes waited for a tick an interval away");

    sinceSent.restart();
    QVERIFY(pty.send("second"));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.all(), "firstsecond", 5000);
    // The limit lies 150 ms under the interval because a tick may come earlier by the driver's
    // window, and because the clock is restarted a little after the first block was read.
    QVERIFY2(sinceSent.elapsed() >= 850, "two ticks came closer than the interval");
}

// A block costs one notifier's wake-up: the one of the port. The watch for a hang-up, which the kernel
// tells apart from data, stays asleep while data arrives.
void TestSerialDriver::blockWakesOneNotifier()
{
    ReceivingDriver line;
    QVERIFY2(!line.pty.slavePath().isEmpty(), qPrintable(line.pty.error()));
    QVERIFY(line.driver.OpenPort());
    // Lets the tick at opening pass, so that the first block finds a quiet port too.
    QTest::qWait(50);

    constexpr int kBlocks = 10;
    // Created after the port is open, so wake-ups during opening are not counted. It counts
    // notifiers of the whole program, not just those of this driver.
    NotifierActivations activations;
    QByteArray sent;
    for (int i = 0; i < kBlocks; ++i) {
        const QByteArray block = "block " + QByteArray::number(i) + "\r\n";
        sent += block;
        QVERIFY(line.pty.send(block));
        // Each block must have arrived before the next is sent; otherwise two could merge into one
        // wake-up and hide a second notifier that wakes as well.
        QTRY_COMPARE(line.recorder.all(), sent);
        QTest::qWait(20); // past the next tick: each block reaches a quiet port
    }
    // Ten blocks may cost ten wake-ups. If a second notifier woke for data too, the count would be
    // about twenty.
    QVERIFY2(
        activations.count <= kBlocks,
        qPrintable(QStringLiteral("%1 notifier wake-ups for %2 blocks").arg(activations.count).arg(kBlocks)));
    QVERIFY(line.driver.IsPortOpen());
}

void TestSerialDriver::handlerEndsThePort_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("closes it") << "close";
    QTest::newRow("closes it in a nested event loop") << "nested";
    QTest::newRow("closes it and opens it again") << "reopen";
    QTest::newRow("destroys the driver") << "destroy";
}

// Bytes reaching a quiet port are handed over inside the port's own signal. A handler may close the port
// there, open it again or destroy the driver: the device is free at once, and nothing is left behind.
void TestSerialDriver::handlerEndsThePort()
{
    QFETCH(QString, ending);
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    // Held by pointer so that the handler can destroy the driver in the middle of its own signal.
    auto driver = std::make_unique<TSerialDriver>();
    useDevice(*driver, pty.slavePath());
    driver->setComPortPollingDelay(0);
    QSignalSpy ticks(pollTimer(*driver), &QTimer::timeout);
    QByteArray received;
    bool reopened = false;
    QObject::connect(driver.get(), &TSerialDriver::OnReceiveData, driver.get(),
                     [&](TSerialDriver *, const char *data, qint32 size) {
                         received.append(data, size);
                         if (ending == "destroy") {
                             // The driver no longer exists after this, so the handler returns at
                             // once and must not touch it.
                             driver.reset();
                             return;
                         }
                         if (ending == "nested") {
                             // As a message box would: the loop runs on for a while after the close.
                             QEventLoop loop;
                             // The close runs inside the nested loop while the signal that
                             // delivered the bytes is still on the stack. The loop then goes on
                             // until 100 ms are over, so events still pending for the closed port
                             // would be delivered before the handler returns to the driver.
                             QTimer::singleShot(0, &loop, [&] { driver->ClosePort(); });
                             QTimer::singleShot(100, &loop, &QEventLoop::quit);
                             loop.exec();
                             return;
                         }
                         // For "close" and "reopen" the port is closed directly inside the signal.
                         // With "reopen" a new port is then opened before control returns to the
                         // code that was reading the old one.
                         driver->ClosePort();
                         if (ending == "reopen")
                             reopened = driver->OpenPort();
                     });
    QVERIFY(driver->OpenPort());
    QTRY_COMPARE(ticks.size(), 1); // the tick at opening, which finds nothing
    QTest::qWait(50);

    QVERIFY(pty.send("first"));
    QTRY_COMPARE(received, "first");
    // Still just the tick at opening: the bytes came through the port's own signal and not through
    // the timer, which is the path this test is about.
    QCOMPARE(ticks.size(), 1);
    if (ending == "reopen") {
        QVERIFY(reopened);
        QVERIFY(exclusive(pty.slavePath()));
        QTest::qWait(50);
        // The reopened port must deliver as the first one did. The handler runs again for this
        // block, and closes and opens the port once more.
        QVERIFY(pty.send("second"));
        QTRY_COMPARE(received, "firstsecond");
        return;
    }
    QCOMPARE(driver != nullptr, ending != "destroy");
    // Except after "destroy", the first driver object still exists here, so the device must have
    // been freed by the close itself and not by a destructor.
    QVERIFY(!exclusive(pty.slavePath()));
    TSerialDriver other;
    useDevice(other, pty.slavePath());
    QVERIFY2(other.OpenPort(), qPrintable(other.lastError()));
}

void TestSerialDriver::bytesQueuedBeforeOpen()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    QVERIFY(pty.send("waiting in the line"));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());
    driver.setComPortPollingDelay(0);
    Recorder recorder;
    recorder.attach(driver);
    QVERIFY(driver.OpenPort());
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Applies to the next comparison only: its failure is expected, and Continue lets the check
    // after it run. If the bytes arrive after all, QTest reports an unexpected pass, which counts
    // as a failure. The version tested is that of the Qt headers at build time.
    QEXPECT_FAIL("", "Qt 6.8's QSerialPort::open() discards what the line received before it", Continue);
#endif
    QTRY_COMPARE(recorder.all(), "waiting in the line");
    QTRY_VERIFY(!pollTimer(driver)->isActive());
}

void TestSerialDriver::bytesWaitForAHandler()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());
    driver.setComPortPollingDelay(0);
    QSignalSpy ticks(pollTimer(driver), &QTimer::timeout);
    QVERIFY(driver.OpenPort());
    QVERIFY(pty.send("sent before anyone listened"));
    // With bytes waiting and no handler connected, the timer keeps ticking, whereas on a silent
    // line it stops after the tick at opening.
    QTRY_VERIFY(ticks.size() >= 5);

    Recorder recorder;
    recorder.attach(driver);
    // Nothing new was sent after the recorder was attached, so these bytes can only come from a
    // later tick that found a handler.
    QTRY_COMPARE(recorder.all(), "sent before anyone listened");
}

void TestSerialDriver::comPortIgnoredWhileOpen()
{
    PtyPair first, second;
    QVERIFY2(!first.slavePath().isEmpty(), qPrintable(first.error()));
    QVERIFY2(!second.slavePath().isEmpty(), qPrintable(second.error()));
    TSerialDriver driver;
    // Unlike useDevice, this lookup depends on the ordinal, so deviceName and the bytes received
    // both show which port number the driver uses. The pairs are captured by reference and
    // declared before the driver, so they outlive it.
    driver.setDeviceNameLookup([&](int ordinal) {
        return ordinal == TSerialDriver::pnCOM2   ? first.slavePath()
               : ordinal == TSerialDriver::pnCOM3 ? second.slavePath()
                                                  : QString();
    });
    driver.setComPortPollingDelay(0);
    Recorder recorder;
    recorder.attach(driver);
    QVERIFY(driver.OpenPort());

    // While the port is open the assignment is dropped and not kept for later: after the close
    // below, the number has to be set again.
    driver.setComPort(TSerialDriver::pnCOM3);
    QCOMPARE(driver.ComPort(), TSerialDriver::pnCOM2);
    QCOMPARE(driver.deviceName(), first.slavePath());
    QVERIFY(first.send("first"));
    QTRY_COMPARE(recorder.all(), "first");

    driver.ClosePort();
    driver.setComPort(TSerialDriver::pnCOM3);
    QCOMPARE(driver.ComPort(), TSerialDriver::pnCOM3);
    QVERIFY(driver.OpenPort());
    QVERIFY(second.send("second"));
    QTRY_COMPARE(recorder.all(), "firstsecond");
}

void TestSerialDriver::openWhileOpenLeavesTimer()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());
    driver.setComPortPollingDelay(2000);
    QVERIFY(driver.OpenPort());
    QTimer *timer = pollTimer(driver);
    // Waits until at least 300 ms of the 2000 ms interval have gone. A restarted timer would be
    // back near 2000 ms, so a value still under 1700 after the second OpenPort proves that the
    // timer ran on.
    QTRY_VERIFY(timer->remainingTime() < 1700);
    QVERIFY(driver.OpenPort());
    QVERIFY(timer->isActive());
    QVERIFY2(timer->remainingTime() < 1700, "OpenPort started the timer again");
}

void TestSerialDriver::pollingDelay()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());
    // One timer object serves the driver throughout, so the pointer stays usable across closing
    // and reopening below.
    QTimer *timer = pollTimer(driver);

    driver.setComPortPollingDelay(0);
    // The property returns the value as it was set; only pollInterval and the timer use the value
    // raised to the minimum.
    QCOMPARE(driver.ComPortPollingDelay(), 0);
    QCOMPARE(driver.pollInterval(), TSerialDriver::kMinimumPollInterval);
    driver.setComPortPollingDelay(2000);
    QCOMPARE(driver.pollInterval(), 2000);
    QVERIFY(!timer->isActive());

    QVERIFY(driver.OpenPort());
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 2000);

    // The same value changes nothing, not even the running interval.
    QTRY_VERIFY(timer->remainingTime() < 1700);
    driver.setComPortPollingDelay(2000);
    QVERIFY(timer->isActive());
    QVERIFY2(timer->remainingTime() < 1700, "the timer was started again");

    driver.setComPortPollingDelay(3000);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 3000);
    // Less than 1700 ms were left before the change, so more than 2000 ms now shows that a new
    // value starts the interval afresh.
    QVERIFY(timer->remainingTime() > 2000);

    driver.setComPortPollingDelay(5);
    QCOMPARE(driver.ComPortPollingDelay(), 5);
    QCOMPARE(timer->interval(), TSerialDriver::kMinimumPollInterval);

    driver.ClosePort();
    QVERIFY(!timer->isActive());
    // On a closed port the delay is only stored. The timer must stay stopped and takes the 40 ms
    // at the next OpenPort.
    driver.setComPortPollingDelay(40);
    QVERIFY(!timer->isActive());
    QVERIFY(driver.OpenPort());
    QCOMPARE(timer->interval(), 40);
}

void TestSerialDriver::inBufSizeChangeWhileOpen()
{
    ReceivingDriver line;
    PtyPair &pty = line.pty;
    TSerialDriver &driver = line.driver;
    Recorder &recorder = line.recorder;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    QVERIFY(driver.OpenPort());
    QVERIFY(pty.send(pattern(1000)));
    QTRY_COMPARE(recorder.all(), pattern(1000));
    // The 1000 bytes fit into the default buffer of 2048, so they come as one block. This is the
    // contrast to the many small blocks after the change.
    QCOMPARE(recorder.blocks.size(), 1);

    recorder.blocks.clear();
    driver.setComPortInBufSize(16);
    QCOMPARE(driver.ComPortInBufSize(), 16);
    QVERIFY(pty.send(pattern(1000)));
    QTRY_COMPARE(recorder.all(), pattern(1000));
    QVERIFY(recorder.largestBlock() <= 16);
    // Integer division gives 62, just under the 63 blocks that 1000 bytes in pieces of at most 16
    // need.
    QVERIFY(recorder.blocks.size() >= 1000 / 16);
}

void TestSerialDriver::assignmentWhileOpenReappliesLine_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("value");
    // The speed expected after the assignment: 19200 for the row that sets it, the default 9600
    // for the others. It serves as the sign that the whole line was applied again, even for
    // properties such as the buffer sizes that leave no trace in the terminal's settings.
    QTest::addColumn<unsigned>("speed");
    QTest::newRow("ComPortSpeed") << QByteArray("ComPortSpeed") << QVariant::fromValue(TSerialDriver::br19200)
                                  << 19200u;
    QTest::newRow("ComPortDataBits") << QByteArray("ComPortDataBits")
                                     << QVariant::fromValue(TSerialDriver::db7BITS) << 9600u;
    QTest::newRow("ComPortStopBits") << QByteArray("ComPortStopBits")
                                     << QVariant::fromValue(TSerialDriver::sb2BITS) << 9600u;
    QTest::newRow("ComPortParity") << QByteArray("ComPortParity")
                                   << QVariant::fromValue(TSerialDriver::ptEVEN) << 9600u;
    QTest::newRow("ComPortHwHandshaking")
        << QByteArray("ComPortHwHandshaking") << QVariant::fromValue(TSerialDriver::hhNONE) << 9600u;
    QTest::newRow("ComPortSwHandshaking")
        << QByteArray("ComPortSwHandshaking") << QVariant::fromValue(TSerialDriver::shNONE) << 9600u;
    QTest::newRow("ComPortInBufSize")
        << QByteArray("ComPortInBufSize") << QVariant::fromValue(quint16(512)) << 9600u;
    QTest::newRow("ComPortOutBufSize")
        << QByteArray("ComPortOutBufSize") << QVariant::fromValue(quint16(512)) << 9600u;
}

void TestSerialDriver::assignmentWhileOpenReappliesLine()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, value);
    QFETCH(unsigned, speed);
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());

    // While closed the value is only stored.
    QVERIFY(driver.setProperty(property.constData(), value));
    QCOMPARE(driver.property(property.constData()), value);
    // Changes the line behind the driver's back, to 300 baud among other things. That the speed
    // stays at 300 until OpenPort shows that opening applies the settings.
    QVERIFY(pty.disturbSlaveLine());
    QCOMPARE(lineOf(pty).ospeed, 300u);

    QVERIFY(driver.OpenPort());
    QCOMPARE(lineOf(pty).ospeed, speed);
    QVERIFY(pty.disturbSlaveLine());
    // The value is the one the driver already has, yet the line must be set again. A setter that
    // skipped equal values, as setComPortPollingDelay does, would leave the disturbed 300 baud in
    // place.
    QVERIFY(driver.setProperty(property.constData(), value));
    const PtyPair::Line line = lineOf(pty);
    QCOMPARE(line.ospeed, speed);
    QCOMPARE(line.iflag & (IXON | IXOFF), 0u);
}

void TestSerialDriver::lineSettings_data()
{
    QTest::addColumn<TSerialDriver::TComPortBaudRate>("speed");
    QTest::addColumn<TSerialDriver::TComPortParity>("parity");
    QTest::addColumn<TSerialDriver::TComPortStopBits>("stopBits");
    QTest::addColumn<TSerialDriver::TComPortHwHandshaking>("hw");
    QTest::addColumn<TSerialDriver::TComPortSwHandshaking>("sw");
    QTest::addColumn<unsigned>("baud");
    // The cflag bits a pseudo-terminal keeps (it forces 8 data bits and clears PARENB) and the iflag bits.
    QTest::addColumn<unsigned>("cflag");
    QTest::addColumn<unsigned>("iflag");

    using D = TSerialDriver;
    QTest::newRow("110") << D::br110 << D::ptNONE << D::sb1BITS << D::hhNONE << D::shNONE << 110u << 0u << 0u;
    QTest::newRow("9600") << D::br9600 << D::ptNONE << D::sb1BITS << D::hhNONE << D::shNONE << 9600u << 0u
                          << 0u;
    QTest::newRow("14400") << D::br14400 << D::ptNONE << D::sb1BITS << D::hhNONE << D::shNONE << 14400u << 0u
                           << 0u;
    QTest::newRow("56000") << D::br56000 << D::ptNONE << D::sb1BITS << D::hhNONE << D::shNONE << 56000u << 0u
                           << 0u;
    QTest::newRow("115200") << D::br115200 << D::ptNONE << D::sb1BITS << D::hhNONE << D::shNONE << 115200u
                            << 0u << 0u;
    QTest::newRow("RTS/CTS") << D::br9600 << D::ptNONE << D::sb1BITS << D::hhRTSCTS << D::shNONE << 9600u
                             << unsigned(CRTSCTS) << 0u;
    QTest::newRow("XON/XOFF") << D::br9600 << D::ptNONE << D::sb1BITS << D::hhNONE << D::shXONXOFF << 9600u
                              << 0u << unsigned(IXON | IXOFF);
    QTest::newRow("both handshakes") << D::br57600 << D::ptNONE << D::sb1BITS << D::hhRTSCTS << D::shXONXOFF
                                     << 57600u << unsigned(CRTSCTS) << unsigned(IXON | IXOFF);
    QTest::newRow("odd") << D::br9600 << D::ptODD << D::sb1BITS << D::hhNONE << D::shNONE << 9600u
                         << unsigned(PARODD) << 0u;
    // The pseudo-terminal clears PARENB, so even parity looks the same as none here. termiosFrame
    // checks that bit without a device.
    QTest::newRow("even") << D::br9600 << D::ptEVEN << D::sb1BITS << D::hhNONE << D::shNONE << 9600u << 0u
                          << 0u;
    // Mark and space both use CMSPAR, and PARODD tells them apart: set for mark, clear for space.
    QTest::newRow("mark") << D::br9600 << D::ptMARK << D::sb1BITS << D::hhNONE << D::shNONE << 9600u
                          << unsigned(CMSPAR | PARODD) << 0u;
    QTest::newRow("space") << D::br9600 << D::ptSPACE << D::sb1BITS << D::hhNONE << D::shNONE << 9600u
                           << unsigned(CMSPAR) << 0u;
    // The terminal has a single bit for more than one stop bit, so 1.5 and 2 both give CSTOPB.
    QTest::newRow("1.5 stop bits") << D::br9600 << D::ptNONE << D::sb1HALFBITS << D::hhNONE << D::shNONE
                                   << 9600u << unsigned(CSTOPB) << 0u;
    QTest::newRow("2 stop bits") << D::br9600 << D::ptNONE << D::sb2BITS << D::hhNONE << D::shNONE << 9600u
                                 << unsigned(CSTOPB) << 0u;
}

void TestSerialDriver::lineSettings()
{
    QFETCH(TSerialDriver::TComPortBaudRate, speed);
    QFETCH(TSerialDriver::TComPortParity, parity);
    QFETCH(TSerialDriver::TComPortStopBits, stopBits);
    QFETCH(TSerialDriver::TComPortHwHandshaking, hw);
    QFETCH(TSerialDriver::TComPortSwHandshaking, sw);
    QFETCH(unsigned, baud);
    QFETCH(unsigned, cflag);
    QFETCH(unsigned, iflag);
    // Limits the comparison to bits that the pseudo-terminal keeps. CSIZE and PARENB are left out,
    // since it forces their values whatever the driver asked for.
    const unsigned keptCflag = CRTSCTS | CMSPAR | PARODD | CSTOPB;

    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());
    const auto assign = [&] {
        driver.setComPortSpeed(speed);
        driver.setComPortParity(parity);
        driver.setComPortStopBits(stopBits);
        driver.setComPortHwHandshaking(hw);
        driver.setComPortSwHandshaking(sw);
    };
    const auto check = [&](const char *when) {
        const PtyPair::Line line = lineOf(pty);
        QVERIFY2(line.ospeed == baud && line.ispeed == baud, when);
        QVERIFY2((line.cflag & keptCflag) == cflag, when);
        QVERIFY2((line.iflag & (IXON | IXOFF | IXANY | kParityChecks)) == iflag, when);
        // CREAD turns the receiver on and CLOCAL ignores the modem lines. The line must also be
        // raw, without line editing, echo or signal characters, or a received control byte would
        // be acted on instead of delivered.
        QVERIFY2((line.cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL), when);
        QVERIFY2((line.lflag & (ICANON | ECHO | ISIG)) == 0, when);
        // 0x11 and 0x13 are the ASCII control characters XON and XOFF. They are checked in every
        // row, also where software handshaking is off.
        QVERIFY2(line.vstart == 0x11 && line.vstop == 0x13, when);
    };

    assign();
    QVERIFY(driver.OpenPort());
    check("assigned while closed, then opened");
    // A failed QVERIFY2 inside check only leaves the lambda, so the test has to stop itself here.
    if (QTest::currentTestFailed())
        return;
    driver.ClosePort();

    // A fresh driver opens the port with its defaults, so the setters below must change a line
    // that is already in use. The first driver had to be closed before, because an open port keeps
    // others out.
    TSerialDriver other;
    useDevice(other, pty.slavePath());
    QVERIFY(other.OpenPort());
    other.setComPortSpeed(speed);
    other.setComPortParity(parity);
    other.setComPortStopBits(stopBits);
    other.setComPortHwHandshaking(hw);
    other.setComPortSwHandshaking(sw);
    check("assigned while open");
}

void TestSerialDriver::parityChangeWhileOpen_data()
{
    QTest::addColumn<TSerialDriver::TComPortParity>("before");
    QTest::addColumn<TSerialDriver::TComPortParity>("after");
    QTest::addColumn<unsigned>("cflag"); // CMSPAR and PARODD, which the pseudo-terminal keeps
    using D = TSerialDriver;
    // Shows whether bits of the earlier parity remain: mark sets CMSPAR and PARODD, and even needs
    // both cleared. A change that only added bits would leave the line at mark.
    QTest::newRow("mark, then even") << D::ptMARK << D::ptEVEN << 0u;
    QTest::newRow("space, then odd") << D::ptSPACE << D::ptODD << unsigned(PARODD);
    QTest::newRow("mark, then none") << D::ptMARK << D::ptNONE << 0u;
    QTest::newRow("odd, then space") << D::ptODD << D::ptSPACE << unsigned(CMSPAR);
    QTest::newRow("even, then mark") << D::ptEVEN << D::ptMARK << unsigned(CMSPAR | PARODD);
}

void TestSerialDriver::parityChangeWhileOpen()
{
    QFETCH(TSerialDriver::TComPortParity, before);
    QFETCH(TSerialDriver::TComPortParity, after);
    QFETCH(unsigned, cflag);
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());
    driver.setComPortParity(before);
    QVERIFY(driver.OpenPort());
    driver.setComPortParity(after);
    // Only the two bits that the pseudo-terminal keeps are compared, so this does not show whether
    // parity is switched on at all.
    QCOMPARE(lineOf(pty).cflag & (CMSPAR | PARODD), cflag);
}

void TestSerialDriver::termiosFrame_data()
{
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<TSerialDriver::TComPortParity>("parity");
    QTest::addColumn<TSerialDriver::TComPortStopBits>("stopBits");
    QTest::addColumn<unsigned>("cflag"); // CSIZE, parity and CSTOPB bits
    using D = TSerialDriver;
    // Each row name gives data bits, parity letter and stop bits: 7O2 is 7 bits, odd parity and 2
    // stop bits, and so CS7, PARENB, PARODD and CSTOPB.
    QTest::newRow("8N1") << 8 << D::ptNONE << D::sb1BITS << unsigned(CS8);
    QTest::newRow("7E1") << 7 << D::ptEVEN << D::sb1BITS << unsigned(CS7 | PARENB);
    QTest::newRow("7O2") << 7 << D::ptODD << D::sb2BITS << unsigned(CS7 | PARENB | PARODD | CSTOPB);
    QTest::newRow("6M1") << 6 << D::ptMARK << D::sb1BITS << unsigned(CS6 | PARENB | PARODD | CMSPAR);
    QTest::newRow("8S1") << 8 << D::ptSPACE << D::sb1BITS << unsigned(CS8 | PARENB | CMSPAR);
    QTest::newRow("5N1.5") << 5 << D::ptNONE << D::sb1HALFBITS << unsigned(CS5 | CSTOPB);
    QTest::newRow("5E2") << 5 << D::ptEVEN << D::sb2BITS << unsigned(CS5 | PARENB | CSTOPB);
}

void TestSerialDriver::termiosFrame()
{
    QFETCH(int, dataBits);
    QFETCH(TSerialDriver::TComPortParity, parity);
    QFETCH(TSerialDriver::TComPortStopBits, stopBits);
    QFETCH(unsigned, cflag);
    SerialPlatform::LineSettings settings;
    settings.dataBits = dataBits;
    settings.parity = parity;
    settings.stopBits = stopBits;
    // The settings are computed without a device, so the character size and PARENB, which a
    // pseudo-terminal overrides, can be checked too.
    const SerialPlatform::Termios t = SerialPlatform::termiosFor(settings);
    QCOMPARE(t.cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), cflag);
    // Bytes arrive as they were received, whatever the parity: nothing checked, marked or stripped.
    QCOMPARE(t.iflag & kParityChecks, 0u);
    QCOMPARE(t.cflag & (CREAD | CLOCAL), unsigned(CREAD | CLOCAL));
    QCOMPARE(t.oflag & OPOST, 0u);
    QCOMPARE(t.lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // With both VMIN and VTIME at 0 a read returns at once with what is there, even if that is
    // nothing, so it cannot hold up the event loop.
    QCOMPARE(t.vmin, 0);
    QCOMPARE(t.vtime, 0);
}

void TestSerialDriver::termiosSpeed_data()
{
    QTest::addColumn<qint32>("baud");
    QTest::addColumn<unsigned>("speedBits");
    QTest::newRow("110") << 110 << unsigned(B110);
    QTest::newRow("9600") << 9600 << unsigned(B9600);
    // 14400 and 56000 have no B constant of their own, so the speed bits say that the number
    // counts, and ospeed and ispeed carry it. Standard speeds keep their constant and fill in the
    // numbers as well.
    QTest::newRow("14400") << 14400 << kBother;
    QTest::newRow("56000") << 56000 << kBother;
    QTest::newRow("115200") << 115200 << unsigned(B115200);
}

void TestSerialDriver::termiosSpeed()
{
    QFETCH(qint32, baud);
    QFETCH(unsigned, speedBits);
    SerialPlatform::LineSettings settings;
    settings.baudRate = baud;
    const SerialPlatform::Termios t = SerialPlatform::termiosFor(settings);
    QCOMPARE(t.cflag & CBAUD, speedBits);
    QCOMPARE(t.cflag & CIBAUD, 0u); // the input speed follows the output speed
    QCOMPARE(t.ospeed, unsigned(baud));
    QCOMPARE(t.ispeed, unsigned(baud));
}

void TestSerialDriver::lostPort()
{
    // With blocks of at most 32 bytes, the 3000 bytes need at least 94 of them, so the transfer is
    // still going on when the master is closed.
    ReceivingDriver line{32};
    PtyPair &pty = line.pty;
    TSerialDriver &driver = line.driver;
    Recorder &recorder = line.recorder;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    // Starts at -1 so that a loss reported before the first byte (0) differs from a loss that was
    // never reported.
    qsizetype deliveredBeforeLoss = -1;
    // Notes how much had been delivered at the moment of the signal. Checking the total afterwards
    // would not show a block that came after portLost.
    connect(&driver, &TSerialDriver::portLost, this, [&] { deliveredBeforeLoss = recorder.all().size(); });
    QSignalSpy lost(&driver, &TSerialDriver::portLost);
    QVERIFY(driver.OpenPort());

    // The transfer is under way: the driver has handed over its first blocks, the rest waits in the port.
    const QByteArray sent = pattern(3000);
    QVERIFY(pty.send(sent));
    QTRY_VERIFY(!recorder.blocks.isEmpty());
    // The kernel's queue must be empty before the master is closed, so that all the bytes are
    // already on the driver's side and none is left for the hang-up to discard.
    QTRY_COMPARE(pty.queuedOnSlave(), 0);
    // Confirms that there is still something to deliver; otherwise the test would not show that
    // the rest is handed over before the loss is reported.
    QVERIFY(recorder.all().size() < sent.size());
    pty.closeMaster();

    QVERIFY(lost.wait(5000));
    QCOMPARE(lost.size(), 1);
    QCOMPARE(deliveredBeforeLoss, sent.size());
    QCOMPARE(recorder.all(), sent);
    QVERIFY(recorder.largestBlock() <= 32);
    QVERIFY(!driver.IsPortOpen());
    QVERIFY(!pollTimer(driver)->isActive());
    const QString expected =
        QStringLiteral("The connection to %1 was lost: the device was removed or the line hung up.")
            .arg(pty.slavePath());
    QCOMPARE(driver.lastError(), expected);
    QCOMPARE(lost.first().first().toString(), expected);

    // A port left reporting its error keeps a core busy; a closed one uses next to nothing.
    const std::clock_t before = std::clock();
    QTest::qWait(1000);
    const double cpuSeconds = double(std::clock() - before) / CLOCKS_PER_SEC;
    QVERIFY2(cpuSeconds < 0.2, qPrintable(QStringLiteral("%1 s of CPU time while closed").arg(cpuSeconds)));
    QCOMPARE(lost.size(), 1);
}

void TestSerialDriver::lostWhileBytesWaitForAHandler_data()
{
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("device removed") << false;
    QTest::newRow("line hung up") << true;
}

// Nobody takes the bytes, so the port never drains and the ticks go on: they notice the loss themselves.
void TestSerialDriver::lostWhileBytesWaitForAHandler()
{
    QFETCH(bool, hangUp);
    if (hangUp)
        SKIP_UNLESS_ROOT("hanging up a line (TIOCVHANGUP) takes root");
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    TSerialDriver driver;
    useDevice(driver, pty.slavePath());
    driver.setComPortPollingDelay(0);
    QSignalSpy ticks(pollTimer(driver), &QTimer::timeout);
    QSignalSpy lost(&driver, &TSerialDriver::portLost);
    QVERIFY(driver.OpenPort());
    QVERIFY(pty.send("waits for a handler"));
    // The bytes have left the kernel's queue and wait in the driver, as no handler is connected to
    // OnReceiveData.
    QTRY_COMPARE(pty.queuedOnSlave(), 0);
    // Makes sure that the timer is ticking over untaken bytes before the device goes, so that the
    // loss falls into that state.
    QTRY_VERIFY(ticks.size() >= 5);

    if (hangUp)
        QVERIFY2(pty.hangUp(), qPrintable(pty.error()));
    else
        pty.closeMaster();
    QVERIFY(lost.wait(5000));
    QCOMPARE(lost.size(), 1);
    QVERIFY(!driver.IsPortOpen());
    // The untaken bytes are still there, but they must not keep the timer running once the port is
    // lost.
    QVERIFY(!pollTimer(driver)->isActive());
}

void TestSerialDriver::destroyingClosesPort()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    // Held by pointer so that the driver can be destroyed in the middle of the test, without a
    // call to ClosePort.
    auto first = std::make_unique<TSerialDriver>();
    useDevice(*first, pty.slavePath());
    QVERIFY(first->OpenPort());
    QVERIFY(exclusive(pty.slavePath()));

    // The port's lock file keeps even root out while the first driver holds it.
    TSerialDriver second;
    useDevice(second, pty.slavePath());
    QVERIFY(!second.OpenPort());
    QCOMPARE(second.lastError(),
             QStringLiteral("%1 is busy: another program is using it.").arg(pty.slavePath()));

    first.reset();
    QVERIFY(!exclusive(pty.slavePath()));
    // The same object that was refused before now gets the port: a failed open must not stand in
    // the way of a later one, and success clears the old error.
    QVERIFY(second.OpenPort());
    QVERIFY(second.lastError().isEmpty());
    Recorder recorder;
    recorder.attach(second);
    QVERIFY(pty.send("after"));
    QTRY_COMPARE(recorder.all(), "after");
}

// Stands in for QTEST_MAIN because the program is also its own helper: started with kOpenAsUser it
// runs openAsUser instead of the tests. QCoreApplication is enough, since the driver needs an
// event loop but no display.
int main(int argc, char *argv[])
{
    return runTestsOrHelper<QCoreApplication, TestSerialDriver>(argc, argv, {kOpenAsUser, 1, openAsUser});
}

#include "tst_serialdriver.moc"
