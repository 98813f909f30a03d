// fumo under failure, through its main window: a device lost mid-transfer, never there or gone before it
// opens; a port held by another program or closed to us; a disk that refuses the save or the journal; a
// hostile fumo.ini. Each time the program keeps running, keeps every byte that reached it and says what is
// wrong.
//
// Root passes file permissions and a port's exclusive open, so those cases run this program again as an
// unprivileged user, selecting the one case (function:tag); that run checks everything itself.
#include "Application.h"
#include "ConfigFolder.h"
#include "InstrumentStream.h"
#include "MainWindowTesting.h"
#include "ModalDriver.h"
#include "PortWatcher.h"
#include "PtyPair.h"
#include "ReferenceLines.h"
#include "SerialDrv.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "Unprivileged.h"

#include <QApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// This program run with these arguments holds a serial device open until its standard input closes,
// echoing what it receives; it stands in for another program that uses the port.
constexpr char kHoldArgument[] = "--hold";
// The device that a run as another user is to open, from the run that started it.
constexpr char kDeviceVariable[] = "FUMO_TEST_DEVICE";
constexpr uid_t kOtherUser = 65533;

const QString kApplicationTitle = QStringLiteral("Fumolex Transfer Software");
const QString kCheckSettings = QStringLiteral("Check COM port settings and try again");
const QString kConnected = QStringLiteral("Connected");
const QString kNotConnected = QStringLiteral("Not Connected!");
const QFile::Permissions kReadWriteForAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                            QFile::WriteUser | QFile::ReadGroup | QFile::WriteGroup |
                                            QFile::ReadOther | QFile::WriteOther;
const QFile::Permissions kReadWriteForOwner =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
const QFile::Permissions kFolderForOwner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

// The name under which the system shows a USB serial adapter: a link that udev makes when the adapter
// is plugged in and removes when it is pulled. fumo.ini names the link, never the changing device.
class DeviceLink
{
public:
    DeviceLink() { QDir().mkpath(QFileInfo(path()).absolutePath()); }
    QString path() const
    {
        return m_dir.filePath(QStringLiteral("serial/by-id/usb-Fumolex_Instrument-if00"));
    }
    void pointTo(const QString &device)
    {
        remove();
        if (!QFile::link(device, path()))
            qFatal("cannot link %s", qPrintable(path()));
    }
    void remove() { QFile::remove(path()); }

private:
    QTemporaryDir m_dir;
};

QLabel *panel(const TMainForm &form, const char *name)
{
    auto *label = form.findChild<QLabel *>(QLatin1String(name));
    if (!label)
        qFatal("the main window has no %s", name);
    return label;
}

// Answers the save dialog as a user does: goes to the folder, types the name, presses Save; before runs
// just before the press. A dialog that stays open (it refused the name) is cancelled, so the test fails
// on what follows instead of waiting for ever.
ModalDriver::Answer saveAs(const QString &path, std::function<void()> before = {})
{
    return [path, before](QWidget *dialog) {
        auto *fileDialog = qobject_cast<QFileDialog *>(dialog);
        if (!fileDialog)
            qFatal("expected the save dialog, got %s", dialog->metaObject()->className());
        fileDialog->setDirectory(QFileInfo(path).absolutePath());
        auto *name = fileDialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *buttons = fileDialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        if (!name || !buttons || !buttons->button(QDialogButtonBox::Save))
            qFatal("the save dialog has no name field or Save button");
        name->setText(QFileInfo(path).fileName());
        if (before)
            before();
        QPushButton *save = buttons->button(QDialogButtonBox::Save);
        if (!save->isEnabled())
            qWarning("the save dialog's Save button is disabled");
        save->click();
        if (fileDialog->isVisible()) {
            qWarning("the save dialog did not take %s", qPrintable(path));
            fileDialog->reject();
        }
    };
}

QByteArray records(quint64 seed, int count)
{
    InstrumentStream stream(seed);
    stream.setNoise(true);
    return stream.nextTransfer(count);
}

// CPU time this process uses while its event loop runs for the given time; a port that keeps reporting
// an error, or a timer gone wild, shows as a busy core.
double cpuSecondsWhileIdle(int milliseconds)
{
    const std::clock_t before = std::clock();
    QTest::qWait(milliseconds);
    return double(std::clock() - before) / CLOCKS_PER_SEC;
}

// How often the tests let the watcher try to reopen a lost port: often, so that they need not wait, and
// still an interval that a spinning loop would exceed many times over.
constexpr std::chrono::milliseconds kRetryInterval{20};

QString waitingNote(const QString &lossReason)
{
    return lossReason + QStringLiteral("\nWaiting for the device to come back; fumo reconnects by itself.");
}

constexpr double kIdleCpuLimit = 0.25; // seconds over kIdleWait: a spinning loop uses all of it
constexpr int kIdleWait = 1500;
// How long a pulled device stays away, and the CPU time fumo may use meanwhile.
constexpr int kAwayWait = 2 * kIdleWait;
constexpr double kAwayCpuLimit = 2 * kIdleCpuLimit;
// Smaller than any transcript that saveFails saves, larger than what else the test writes.
constexpr rlim_t kSizeLimit = 4096;

// Runs the current test function with the current data row again, as user nobody, and fails with that
// run's output unless it passed.
void runThisCaseAsNobody(const QString &device = {})
{
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kDeviceVariable), device);
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    const QString testCase = QStringLiteral("%1:%2").arg(QLatin1String(QTest::currentTestFunction()),
                                                         QLatin1String(QTest::currentDataTag()));
    startCommand(run, asNobody({programForEveryone(), testCase}));
    QVERIFY2(run.waitForFinished(120000), qPrintable(run.errorString()));
    const QString output = QString::fromLocal8Bit(run.readAll());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
             qPrintable(QStringLiteral("as user nobody:\n") + output));
    // The case must really have run: a function or tag the run did not know would pass without it.
    QVERIFY2(output.contains(QStringLiteral("PASS   : TestReliability::%1(%2)")
                                 .arg(QLatin1String(QTest::currentTestFunction()),
                                      QLatin1String(QTest::currentDataTag()))),
             qPrintable(output));
}

// Another program holding a serial device: this program, started with kHoldArgument as another user.
class PortHolder
{
public:
    PortHolder(uid_t uid, const QString &device) { startCommand(m_process, asUser(uid, command(device))); }
    // Held by another program of the user running this one.
    explicit PortHolder(const QString &device) { startCommand(m_process, command(device)); }
    ~PortHolder()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    // Waits for the holder to report; its first line says whether it holds the device.
    QString firstLine()
    {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(10000)) {
        }
        return QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    // Waits until the holder has received bytes and returns them.
    QByteArray received(qsizetype count)
    {
        while (m_received.size() < count && m_process.waitForReadyRead(10000))
            m_received += m_process.readAllStandardOutput();
        return m_received;
    }

private:
    static QStringList command(const QString &device)
    {
        return {programForEveryone(), QString::fromLatin1(kHoldArgument), device};
    }

    QProcess m_process;
    QByteArray m_received;
};

int holdPort(const QStringList &values)
{
    const QString device = values.at(0);
    TSerialDriver driver;
    driver.setDeviceNameLookup([device](int) { return device; });
    driver.setComPortPollingDelay(0);
    QTextStream out(stdout);
    if (!driver.OpenPort()) {
        out << "not held: " << driver.lastError() << Qt::endl;
        return 1;
    }
    out << "holding" << Qt::endl;
    QObject::connect(&driver, &TSerialDriver::OnReceiveData,
                     [](TSerialDriver *, const char *data, qint32 size) {
                         std::fwrite(data, 1, size_t(size), stdout);
                         std::fflush(stdout);
                     });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

// Lets this process write files of at most the given size while it lives: a write beyond fails as on a
// disk that fills up half-way, but on the real file system under QSaveFile.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_ok = getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        rlimit limit = m_before;
        limit.rlim_cur = bytes;
        // The signal would end the process; ignored, the write fails with EFBIG instead.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    bool isSet() const { return m_ok; }

private:
    rlimit m_before{};
    void (*m_handler)(int) = nullptr;
    bool m_ok = false;
};

// A small file system of its own (tmpfs) mounted on a folder for as long as the object lives; mounting
// needs root.
class SmallDisk
{
public:
    SmallDisk(const QString &folder, const QStringList &options) : m_folder(folder)
    {
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     options.join(QLatin1Char(',')), QStringLiteral("tmpfs"), folder});
        m_mounted = mount.waitForFinished(20000) && mount.exitStatus() == QProcess::NormalExit &&
                    mount.exitCode() == 0;
        m_error = QString::fromLocal8Bit(mount.readAllStandardError()) + mount.errorString();
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_folder});
    }
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }

private:
    QString m_folder;
    QString m_error;
    bool m_mounted = false;
};

enum class Loss { MasterClosedMidTransfer, NeverThere, VanishesDuringSettings };
enum class Holder { None, ThisProgram, OtherUser };
enum class Pull { MasterClosed, HungUp };
enum class Comeback { Free, Held, Forbidden };
enum class DiskFault { Full, SizeLimit, FolderVanished, ReadOnlyFolder, ReadOnlyFile };
enum class IniFault { DiskFull, ReadOnlyFolder, ReadOnlyFile };

} // namespace

Q_DECLARE_METATYPE(Loss)
Q_DECLARE_METATYPE(Holder)
Q_DECLARE_METATYPE(Pull)
Q_DECLARE_METATYPE(Comeback)
Q_DECLARE_METATYPE(DiskFault)
Q_DECLARE_METATYPE(IniFault)

class TestReliability : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void lostDeviceAndReconnect_data();
    void lostDeviceAndReconnect();
    void reconnectsByItself_data();
    void reconnectsByItself();

    void portHeldOrForbidden_data();
    void portHeldOrForbidden();

    void saveFails_data();
    void saveFails();
    void journalDiskFails_data();
    void journalDiskFails();
    void exitCannotStore_data();
    void exitCannotStore();

    void hostileIniFile_data();
    void hostileIniFile();
    void portIsNoSerialDevice_data();
    void portIsNoSerialDevice();
};

void TestReliability::initTestCase()
{
    setUpApplication();
}

void TestReliability::lostDeviceAndReconnect_data()
{
    QTest::addColumn<Loss>("loss");
    QTest::newRow("master closed mid-transfer") << Loss::MasterClosedMidTransfer;
    QTest::newRow("device never there") << Loss::NeverThere;
    QTest::newRow("device gone between Settings and opening") << Loss::VanishesDuringSettings;
}

void TestReliability::lostDeviceAndReconnect()
{
    QFETCH(Loss, loss);
    DeviceLink link;
    auto first = std::make_unique<PtyPair>();
    QVERIFY2(!first->slavePath().isEmpty(), qPrintable(first->error()));
    if (loss == Loss::NeverThere)
        link.pointTo(QStringLiteral("/dev/fumo-never-plugged-in"));
    else
        link.pointTo(first->slavePath());
    const ConfigFolder config(iniWithPorts("1", {link.path()}));

    ModalDriver modals;
    if (loss == Loss::NeverThere)
        modals.then(ModalDriver::pressOk);
    TMainForm form;
    form.show();
    form.portWatcher()->setInterval(kRetryInterval);
    QSignalSpy lost(form.serialDriver(), &TSerialDriver::portLost);
    QByteArray received; // every byte that reached fumo, in order
    QString reason;      // what fumo is to say

    switch (loss) {
    case Loss::MasterClosedMidTransfer: {
        QVERIFY(modals.seen().isEmpty());
        QCOMPARE(panel(form, "Panel4")->text(), kConnected);
        // With a small buffer the driver hands over a few bytes a tick, so most of the transfer waits in
        // the port, taken from the line but not yet handed over, when the line goes. All of it must still
        // reach the transcript.
        form.serialDriver()->setComPortInBufSize(256);
        const QByteArray transfer = records(1, 4000);
        received = transfer.left(transfer.size() * 3 / 4);
        QVERIFY(first->sendWhileReceiving(received));
        QTRY_COMPARE(first->queuedOnSlave(), 0);
        QVERIFY2(linesOf(form.transcript()) != referenceLines(received),
                 "the transfer ended before the line went");
        first->closeMaster();
        QVERIFY(lost.wait(10000));
        // The link still names the vanished pseudo-terminal: the device does not come back.
        reason = waitingNote(QStringLiteral(
                                 "The connection to %1 was lost: the device was removed or the line hung up.")
                                 .arg(link.path())) +
                 QStringLiteral("\nNot yet: There is no serial device %1.").arg(link.path());
        QVERIFY2(modals.seen().isEmpty(), "a lost device is shown in the status bar, not in a box");
        break;
    }
    case Loss::NeverThere:
        reason = QStringLiteral("There is no serial device %1.").arg(link.path());
        QCOMPARE(modals.seen().size(), 1);
        QCOMPARE(modals.seen()[0].caption, QStringLiteral("Error"));
        QCOMPARE(modals.seen()[0].text, kCheckSettings + QLatin1Char('\n') + reason);
        break;
    case Loss::VanishesDuringSettings: {
        received = records(2, 50);
        QVERIFY(first->sendWhileReceiving(received));
        QTRY_COMPARE(linesOf(form.transcript()), referenceLines(received));
        // The adapter is pulled while the dialog is open; OK then opens a device that is gone.
        modals.then([&](QWidget *dialog) {
            first->closeMaster();
            link.remove();
            choosePort(QStringLiteral("COM 1"))(dialog);
        });
        modals.then(ModalDriver::pressOk);
        form.Settings1Click();
        reason = QStringLiteral("There is no serial device %1.").arg(link.path());
        QCOMPARE(modals.seen().size(), 2);
        QCOMPARE(modals.seen()[1].caption, QStringLiteral("Error"));
        QCOMPARE(modals.seen()[1].text, kCheckSettings + QLatin1Char('\n') + reason);
        break;
    }
    }

    QCOMPARE(linesOf(form.transcript()), referenceLines(received));
    QVERIFY(!form.serialDriver()->IsPortOpen());
    QCOMPARE(panel(form, "Panel2")->text(), QStringLiteral("COM1"));
    QCOMPARE(panel(form, "Panel4")->text(), kNotConnected);
    // Only a port lost while open is waited for; one that failed to open when chosen is not retried.
    const bool watching = loss == Loss::MasterClosedMidTransfer;
    QCOMPARE(form.portWatcher()->isWatching(), watching);
    QElapsedTimer waited;
    waited.start();
    const double cpu = cpuSecondsWhileIdle(kIdleWait);
    const double intervals = double(waited.elapsed()) / double(kRetryInterval.count());
    QVERIFY2(cpu < kIdleCpuLimit,
             qPrintable(QStringLiteral("%1 s of CPU time while not connected").arg(cpu)));
    QCOMPARE(panel(form, "Panel4")->text(), kNotConnected);
    QCOMPARE(panel(form, "Panel4")->toolTip(), reason);
    const int attempts = form.portWatcher()->attempts();
    if (watching) {
        // One attempt per interval, never more (a coarse timer may fire up to 5 % early).
        QVERIFY2(attempts >= 1 && attempts <= intervals / 0.95 + 1,
                 qPrintable(QStringLiteral("%1 attempts in %2 intervals").arg(attempts).arg(intervals)));
    } else {
        QCOMPARE(attempts, 0);
    }
    // Reported once when the open port went; a port that was not open has no loss to report, and one
    // closed for Settings while its loss was on its way reports nothing either.
    if (loss == Loss::MasterClosedMidTransfer)
        QCOMPARE(lost.size(), 1);
    else
        QVERIFY(lost.size() <= 1);
    const qsizetype lossReports = lost.size();

    // The adapter is plugged in again: a new device under the same name; Settings connects it.
    first.reset();
    PtyPair second;
    QVERIFY2(!second.slavePath().isEmpty(), qPrintable(second.error()));
    link.pointTo(second.slavePath());
    const qsizetype boxes = modals.seen().size();
    bool openedBehindTheDialog = false;
    modals.then([&](QWidget *dialog) {
        // The watcher pauses while the user chooses: the device is back, but nothing opens it yet.
        QTest::qWait(int(5 * kRetryInterval.count()));
        openedBehindTheDialog = form.serialDriver()->IsPortOpen();
        choosePort(QStringLiteral("COM 1"))(dialog);
    });
    form.Settings1Click();
    QVERIFY(!openedBehindTheDialog);
    QCOMPARE(form.portWatcher()->attempts(), attempts);
    QCOMPARE(modals.seen().size(), boxes + 1); // the dialog, and no error
    QCOMPARE(panel(form, "Panel4")->text(), kConnected);
    QCOMPARE(panel(form, "Panel4")->toolTip(), QString());
    QVERIFY(!form.portWatcher()->isWatching());
    const QByteArray more = records(3, 30);
    received += more;
    QVERIFY(second.sendWhileReceiving(more));
    QTRY_COMPARE(linesOf(form.transcript()), referenceLines(received));
    QCOMPARE(lost.size(), lossReports);
}

void TestReliability::reconnectsByItself_data()
{
    QTest::addColumn<Pull>("pull");
    QTest::addColumn<Comeback>("comeback");
    QTest::addColumn<QString>("reason"); // why it is not back yet; %1 is the device, empty for Free
    QTest::newRow("device comes back") << Pull::MasterClosed << Comeback::Free << QString();
    QTest::newRow("line hung up, device comes back") << Pull::HungUp << Comeback::Free << QString();
    QTest::newRow("comes back held by another program")
        << Pull::MasterClosed << Comeback::Held << QStringLiteral("%1 is busy: another program is using it.");
    QTest::newRow("comes back without permission")
        << Pull::MasterClosed << Comeback::Forbidden
        << QStringLiteral(
               "Permission denied for %1. To use serial ports, join the dialout group (for example: "
               "sudo adduser $USER dialout), then log out and log in again.");
}

void TestReliability::reconnectsByItself()
{
    QFETCH(Pull, pull);
    QFETCH(Comeback, comeback);
    QFETCH(QString, reason);
    if (pull == Pull::HungUp)
        SKIP_UNLESS_ROOT("hanging up a line (TIOCVHANGUP) takes root");
    // Root passes file permissions and a port's exclusive open; as another user these cases are real.
    if (comeback != Comeback::Free && runningAsRoot()) {
        runThisCaseAsNobody();
        return;
    }

    DeviceLink link;
    auto first = std::make_unique<PtyPair>();
    QVERIFY2(!first->slavePath().isEmpty(), qPrintable(first->error()));
    link.pointTo(first->slavePath());
    const ConfigFolder config(iniWithPorts("1", {link.path()}));
    ModalDriver modals;
    TMainForm form;
    form.show();
    form.portWatcher()->setInterval(kRetryInterval);
    QSignalSpy lost(form.serialDriver(), &TSerialDriver::portLost);
    QCOMPARE(panel(form, "Panel4")->text(), kConnected);

    // The adapter is pulled half-way through a record.
    QByteArray received = records(5, 40) + "\x02"
                                           "0041,half a rec";
    QVERIFY(first->sendWhileReceiving(received));
    QTRY_COMPARE(linesOf(form.transcript()), referenceLines(received));
    // The kernel hangs up the terminal of a pulled adapter: a line that stays readable for ever and reads
    // end of file, on which an event loop could spin. Its name goes until it is plugged in again.
    if (pull == Pull::HungUp)
        QVERIFY2(first->hangUp(), qPrintable(first->error()));
    else
        first->closeMaster();
    link.remove();
    const double cpu = cpuSecondsWhileIdle(kAwayWait);
    QVERIFY2(
        cpu < kAwayCpuLimit,
        qPrintable(QStringLiteral("%1 s of CPU time in the %2 ms after the pull").arg(cpu).arg(kAwayWait)));
    QCOMPARE(lost.size(), 1);
    QVERIFY(!form.serialDriver()->IsPortOpen());
    const QString loss =
        QStringLiteral("The connection to %1 was lost: the device was removed or the line hung up.")
            .arg(link.path());
    QCOMPARE(panel(form, "Panel4")->toolTip(),
             waitingNote(loss) + QStringLiteral("\nNot yet: There is no serial device %1.").arg(link.path()));
    QCOMPARE(panel(form, "Panel4")->text(), kNotConnected);
    QCOMPARE(linesOf(form.transcript()), referenceLines(received));

    // It is plugged in again: a new device under the same name, maybe not yet usable.
    first.reset();
    PtyPair second;
    QVERIFY2(!second.slavePath().isEmpty(), qPrintable(second.error()));
    std::unique_ptr<PortHolder> holder;
    if (comeback == Comeback::Held) {
        holder = std::make_unique<PortHolder>(second.slavePath());
        QCOMPARE(holder->firstLine(), QStringLiteral("holding"));
    } else if (comeback == Comeback::Forbidden) {
        QVERIFY(QFile::setPermissions(second.slavePath(), QFile::Permissions()));
    }
    link.pointTo(second.slavePath());

    if (!reason.isEmpty()) {
        // It keeps trying, says why it cannot connect yet, and shows no box about it.
        const QString note = waitingNote(loss) + QStringLiteral("\nNot yet: ") + reason.arg(link.path());
        QTRY_COMPARE(panel(form, "Panel4")->toolTip(), note);
        const int attempts = form.portWatcher()->attempts();
        QTRY_VERIFY(form.portWatcher()->attempts() > attempts + 3);
        QCOMPARE(panel(form, "Panel4")->text(), kNotConnected);
        QCOMPARE(panel(form, "Panel4")->toolTip(), note);
        QVERIFY(!form.serialDriver()->IsPortOpen());
        // The other program lets go of it; the permissions are put right.
        if (holder)
            holder.reset();
        else
            QVERIFY(QFile::setPermissions(second.slavePath(), kReadWriteForOwner));
    }

    const QDateTime before = QDateTime::currentDateTime();
    QTRY_COMPARE_WITH_TIMEOUT(panel(form, "Panel4")->text(), kConnected, 10000);
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(!form.portWatcher()->isWatching());
    // The tooltip says when, in local time, to the second.
    const QLocale locale = QLocale::system();
    QStringList possible;
    for (QDateTime second = before; second <= after.addSecs(1); second = second.addSecs(1))
        possible << QStringLiteral("Reconnected at %1 on %2.")
                        .arg(locale.toString(second.time(), QStringLiteral("HH:mm:ss")),
                             locale.toString(second.date(), QLocale::ShortFormat));
    QVERIFY2(possible.contains(panel(form, "Panel4")->toolTip()),
             qPrintable(panel(form, "Panel4")->toolTip() + QStringLiteral(" is none of ") +
                        possible.join(QLatin1Char('|'))));

    // The rest of the record and more follow in the same transcript, which keeps everything before.
    const QByteArray more = "d\x04\r\n" + records(6, 40);
    QVERIFY(second.sendWhileReceiving(more));
    received += more;
    QTRY_COMPARE(linesOf(form.transcript()), referenceLines(received));
    QCOMPARE(lost.size(), 1);

    QTemporaryDir disk;
    const QString path = disk.filePath(QStringLiteral("samples.csv"));
    modals.then(saveAs(path));
    form.Save1Click();
    QCOMPARE(readFile(path), referenceSavedFile(received));
    QCOMPARE(modals.seen().size(), 1); // the save dialog, and no other box all along
}

void TestReliability::portHeldOrForbidden_data()
{
    QTest::addColumn<Holder>("holder");
    QTest::addColumn<bool>("readableByAll");
    QTest::addColumn<bool>("fumoAsNobody");
    QTest::addColumn<QString>("reason"); // %1 is the device
    const QString busy = QStringLiteral("%1 is busy: another program is using it.");
    QTest::newRow("held by another program of root") << Holder::ThisProgram << true << true << busy;
    QTest::newRow("held by another user's program") << Holder::OtherUser << true << true << busy;
    QTest::newRow("held by another user's program, fumo as root")
        << Holder::OtherUser << true << false << busy;
    QTest::newRow("no permission") << Holder::None << false << true
                                   << QStringLiteral(
                                          "Permission denied for %1. To use serial ports, join the "
                                          "dialout group (for example: sudo adduser $USER dialout), "
                                          "then log out and log in again.");
}

void TestReliability::portHeldOrForbidden()
{
    QFETCH(Holder, holder);
    QFETCH(bool, readableByAll);
    QFETCH(bool, fumoAsNobody);
    QFETCH(QString, reason);

    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<TSerialDriver> ownHolder;
    std::unique_ptr<PortHolder> otherHolder;
    // Set in the run as user nobody that this case starts.
    QString device = qEnvironmentVariable(kDeviceVariable);
    const bool startedHere = device.isEmpty();
    if (startedHere) {
        if (holder == Holder::OtherUser || !readableByAll)
            SKIP_UNLESS_ROOT("the port is held by, or closed to, another user");
        pty = std::make_unique<PtyPair>();
        QVERIFY2(!pty->slavePath().isEmpty(), qPrintable(pty->error()));
        device = pty->slavePath();
        QVERIFY(QFile::setPermissions(device, readableByAll ? kReadWriteForAll : kReadWriteForOwner));
        if (holder == Holder::ThisProgram) {
            ownHolder = std::make_unique<TSerialDriver>();
            ownHolder->setDeviceNameLookup([device](int) { return device; });
            QVERIFY(ownHolder->OpenPort());
        } else if (holder == Holder::OtherUser) {
            otherHolder = std::make_unique<PortHolder>(kOtherUser, device);
            QCOMPARE(otherHolder->firstLine(), QStringLiteral("holding"));
        }
        // Anyone but root is kept out as user nobody is: fumo runs here then.
        if (fumoAsNobody && runningAsRoot()) {
            runThisCaseAsNobody(device);
            if (QTest::currentTestFailed())
                return;
        }
    }

    if (!startedHere || !fumoAsNobody || !runningAsRoot()) {
        // fumo, with the device as COM1 and a device of its own as COM2.
        PtyPair spare;
        QVERIFY2(!spare.slavePath().isEmpty(), qPrintable(spare.error()));
        const ConfigFolder config(iniWithPorts("1", {device, spare.slavePath()}));
        ModalDriver modals;
        modals.then(ModalDriver::pressOk);
        TMainForm form;
        form.show();
        QCOMPARE(modals.seen().size(), 1);
        QCOMPARE(modals.seen()[0].caption, QStringLiteral("Error"));
        QCOMPARE(modals.seen()[0].text, kCheckSettings + QLatin1Char('\n') + reason.arg(device));
        QCOMPARE(panel(form, "Panel4")->text(), kNotConnected);
        QCOMPARE(panel(form, "Panel4")->toolTip(), reason.arg(device));
        const double cpu = cpuSecondsWhileIdle(kIdleWait);
        QVERIFY2(cpu < kIdleCpuLimit,
                 qPrintable(QStringLiteral("%1 s of CPU time while not connected").arg(cpu)));

        // The rest of the program works: another port connects and receives.
        modals.then(choosePort(QStringLiteral("COM 2")));
        form.Settings1Click();
        QVERIFY2(panel(form, "Panel4")->text() == kConnected, qPrintable(panel(form, "Panel4")->toolTip()));
        QVERIFY(spare.send("\x02"
                           "0001,ok\x04\r\n"));
        QTRY_COMPARE(linesOf(form.transcript()), (QList<QByteArray>{" 0001,ok \r", ""}));
    }

    // The program that holds the port was not disturbed: it still receives all that is sent.
    if (startedHere && holder != Holder::None) {
        QVERIFY(pty->send("still mine\n"));
        if (ownHolder) {
            QByteArray got;
            connect(ownHolder.get(), &TSerialDriver::OnReceiveData, this,
                    [&got](TSerialDriver *, const char *data, qint32 size) { got.append(data, size); });
            QTRY_COMPARE(got, QByteArray("still mine\n"));
        } else {
            QCOMPARE(otherHolder->received(11), QByteArray("still mine\n"));
        }
    }
}

void TestReliability::saveFails_data()
{
    QTest::addColumn<DiskFault>("fault");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<QString>("error"); // %1 is the path chosen
    QTest::newRow("disk full") << DiskFault::Full << false
                               << QStringLiteral("Cannot write file \"%1\". No space left on device.");
    QTest::newRow("disk fills up while writing")
        << DiskFault::SizeLimit << false << QStringLiteral("Cannot write file \"%1\". File too large.");
    QTest::newRow("folder vanished") << DiskFault::FolderVanished << false
                                     << QStringLiteral(
                                            "Cannot create file \"%1\". No such file or directory.");
    QTest::newRow("read-only folder") << DiskFault::ReadOnlyFolder << true
                                      << QStringLiteral("Cannot create file \"%1\". Permission denied.");
    QTest::newRow("read-only file") << DiskFault::ReadOnlyFile << true
                                    << QStringLiteral("Cannot create file \"%1\". Permission denied.");
}

void TestReliability::saveFails()
{
    QFETCH(DiskFault, fault);
    QFETCH(bool, asNobody);
    QFETCH(QString, error);
    if (asNobody && runningAsRoot()) {
        runThisCaseAsNobody();
        return;
    }

    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    TMainForm form;
    form.show();
    QCOMPARE(panel(form, "Panel4")->text(), kConnected);
    const QByteArray received = records(4, 200) + "an unfinished rec";
    QVERIFY(pty.sendWhileReceiving(received));
    QTRY_COMPARE(linesOf(form.transcript()), referenceLines(received));
    QVERIFY(received.size() > qsizetype(kSizeLimit));

    QTemporaryDir disk;
    const QByteArray older = "an older transcript\r\n";
    QString path = disk.filePath(QStringLiteral("samples.csv"));
    QString lockedFolder;
    const auto unlock = qScopeGuard([&lockedFolder] {
        if (!lockedFolder.isEmpty())
            QFile::setPermissions(lockedFolder, kFolderForOwner);
    });
    ModalDriver modals;
    switch (fault) {
    case DiskFault::Full:
        // A file on a full disk: every write fails for want of space.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
        modals.then(saveAs(path));
        modals.then(ModalDriver::press(QMessageBox::Yes)); // it exists: replace it
        break;
    case DiskFault::SizeLimit:
        // The new file outgrows the limit half-way; QSaveFile writes it beside the older one.
        QVERIFY(writeFile(path, older));
        modals.then(saveAs(path));
        modals.then(ModalDriver::press(QMessageBox::Yes));
        break;
    case DiskFault::FolderVanished: {
        // The user chose a folder on a stick and pulled it before the dialog closed.
        const QString stick = disk.filePath(QStringLiteral("stick"));
        QVERIFY(QDir().mkpath(stick));
        path = QDir(stick).filePath(QStringLiteral("samples.csv"));
        modals.then(saveAs(path, [stick] { QDir(stick).removeRecursively(); }));
        break;
    }
    case DiskFault::ReadOnlyFolder: {
        const QString folder = disk.filePath(QStringLiteral("read-only"));
        QVERIFY(QDir().mkpath(folder));
        path = QDir(folder).filePath(QStringLiteral("samples.csv"));
        QVERIFY(writeFile(path, older));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        lockedFolder = folder;
        modals.then(saveAs(path));
        modals.then(ModalDriver::press(QMessageBox::Yes));
        break;
    }
    case DiskFault::ReadOnlyFile:
        QVERIFY(writeFile(path, older));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        modals.then(saveAs(path));
        modals.then(ModalDriver::press(QMessageBox::Yes));
        break;
    }
    modals.then(ModalDriver::pressOk);
    const QList<QByteArray> before = linesOf(form.transcript());
    {
        std::optional<FileSizeLimit> limit;
        if (fault == DiskFault::SizeLimit) {
            limit.emplace(kSizeLimit);
            QVERIFY(limit->isSet());
        }
        form.Save1Click();
    }

    const auto &seen = modals.seen();
    QVERIFY2(!seen.isEmpty() && seen.back().caption == kApplicationTitle,
             qPrintable(seen.isEmpty() ? QStringLiteral("no box")
                                       : seen.back().caption + ": " + seen.back().text));
    QCOMPARE(seen.back().text, error.arg(path));
    QVERIFY(form.isVisible());
    QCOMPARE(linesOf(form.transcript()), before);
    if (fault != DiskFault::Full && fault != DiskFault::FolderVanished)
        QCOMPARE(readFile(path), older);
    if (fault == DiskFault::Full)
        QVERIFY2(QFileInfo(path).isSymLink(), "the link to the full disk was replaced");
    const QStringList leftOver = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(leftOver.size() <= 1, qPrintable(leftOver.join(QLatin1Char(' ')))); // no temporary file left

    // The program goes on: receiving, and saving where the disk allows it.
    QVERIFY(pty.sendWhileReceiving("ord\r\n"));
    QTRY_COMPARE(linesOf(form.transcript()), referenceLines(received + "ord\r\n"));
    const QString good = disk.filePath(QStringLiteral("good.csv"));
    modals.then(saveAs(good));
    form.Save1Click();
    QCOMPARE(readFile(good), referenceSavedFile(received + "ord\r\n"));
}

void TestReliability::journalDiskFails_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << false << QStringLiteral("No space left on device");
    QTest::newRow("read-only file system") << true << QStringLiteral("Read-only file system");
}

// The journal's disk fills up while a transfer arrives, or never takes a write: fumo receives and shows
// every byte, says once in the connection panel's tooltip that it keeps nothing on the disk, and saves.
void TestReliability::journalDiskFails()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, reason);
    SKIP_UNLESS_ROOT("mounts a small file system for the journal");
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    const QString stateHome = config.filePath(QStringLiteral("state"));
    QVERIFY(QDir().mkpath(stateHome));
    const SmallDisk disk(stateHome, readOnly ? QStringList{QStringLiteral("ro")}
                                             : QStringList{QStringLiteral("size=64k")});
    QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
    TMainForm form;
    form.show();
    QCOMPARE(panel(form, "Panel4")->text(), kConnected);
    const QString note = QStringLiteral("Not kept on disk: ") + reason;
    // The journal is made with the first block: nothing to say before.
    QVERIFY(!panel(form, "Panel4")->toolTip().contains(note));

    const QByteArray received = records(19, 1500) + "an unfinished rec";
    QVERIFY(received.size() > 64 * 1024);
    QVERIFY(pty.sendWhileReceiving(received));
    QTRY_COMPARE(linesOf(form.transcript()), referenceLines(received));
    const QString tip = panel(form, "Panel4")->toolTip();
    QCOMPARE(tip.count(QStringLiteral("Not kept on disk")), 1);
    QVERIFY2(tip.contains(note), qPrintable(tip));
    QVERIFY(!form.journal().isActive());

    ModalDriver modals;
    QTemporaryDir saveTo;
    const QString path = saveTo.filePath(QStringLiteral("samples.csv"));
    modals.then(saveAs(path));
    form.Save1Click();
    QCOMPARE(modals.seen().size(), 1);
    QCOMPARE(readFile(path), referenceSavedFile(received));
}

void TestReliability::exitCannotStore_data()
{
    QTest::addColumn<IniFault>("fault");
    QTest::addColumn<bool>("asNobody");
    QTest::newRow("disk full") << IniFault::DiskFull << false;
    QTest::newRow("read-only folder") << IniFault::ReadOnlyFolder << true;
    QTest::newRow("read-only fumo.ini") << IniFault::ReadOnlyFile << true;
}

void TestReliability::exitCannotStore()
{
    QFETCH(IniFault, fault);
    QFETCH(bool, asNobody);
    if (asNobody && runningAsRoot()) {
        runThisCaseAsNobody();
        return;
    }
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const QByteArray ini = "; mine\n" + iniWithPorts("0x1", {pty.slavePath()});
    const ConfigFolder config(ini);
    TMainForm form;
    form.show();
    QCOMPARE(panel(form, "Panel4")->text(), kConnected);
    const auto unlock = qScopeGuard([&config] { QFile::setPermissions(config.path(), kFolderForOwner); });
    if (fault == IniFault::ReadOnlyFolder)
        QVERIFY(QFile::setPermissions(config.path(), QFile::ReadOwner | QFile::ExeOwner));
    else if (fault == IniFault::ReadOnlyFile)
        QVERIFY(QFile::setPermissions(config.iniPath(), QFile::ReadOwner));

    ModalDriver modals;
    modals.then(ModalDriver::pressOk);
    {
        // The file system fills up: not even the few bytes of fumo.ini fit any more.
        std::optional<FileSizeLimit> limit;
        if (fault == IniFault::DiskFull) {
            limit.emplace(0);
            QVERIFY(limit->isSet());
        }
        form.Exit1Click();
    }
    QCOMPARE(modals.seen().size(), 1);
    QCOMPARE(modals.seen()[0].caption, kApplicationTitle);
    QCOMPARE(modals.seen()[0].text, QStringLiteral("Unable to write to %1.").arg(config.iniPath()));
    QVERIFY(form.isVisible());
    QCOMPARE(config.read(), ini);
    QCOMPARE(QDir(config.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"fumo.ini"});

    QVERIFY(pty.sendWhileReceiving("after\n"));
    QTRY_COMPARE(linesOf(form.transcript()), (QList<QByteArray>{"after", ""}));
}

void TestReliability::hostileIniFile_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QByteArray>("stored"); // the file after Exit; null when Exit cannot write it

    // Binary junk on one line (no LF at all), so where the setting goes is known.
    QByteArray junk(64 * 1024, Qt::Uninitialized);
    std::mt19937 random(7);
    for (char &c : junk)
        c = char(random());
    junk.replace('\n', 'x');
    junk[0] = 'x';
    QTest::newRow("binary junk") << junk << junk + "\n[Application]\nComport=0\n";
    QTest::newRow("10 MB") << "[Application]\nComport=1\n" + QByteArray(10 * 1024 * 1024, 'x')
                           << QByteArray();
    const QByteArray oneLine = "[Application]" + QByteArray(512 * 1024, ' ') + "Comport=1";
    QTest::newRow("no line break, 512 KB") << oneLine << oneLine + "\nComport=0";
    const QByteArray carriageReturns = "[Application]\rComport=1\r[Ports]\rCOM1=/dev/null\r";
    QTest::newRow("carriage returns only") << carriageReturns << carriageReturns + "\nComport=0";
    QTest::newRow("NUL byte") << QByteArray("[Application]\nComport=") + '\0' + "1\n"
                              << QByteArray("[Application]\nComport=0\n");
    QTest::newRow("key without section")
        << QByteArray("Comport=1\n") << QByteArray("Comport=1\n[Application]\nComport=0\n");
    QTest::newRow("huge number") << QByteArray("[Application]\nComport=99999999999999999999999\n")
                                 << QByteArray("[Application]\nComport=0\n");
}

void TestReliability::hostileIniFile()
{
    QFETCH(QByteArray, ini);
    QFETCH(QByteArray, stored);
    const ConfigFolder config(ini);

    // The start-up finds no usable setting and asks for one; the dialog ends without a choice.
    ModalDriver modals;
    modals.then(ModalDriver::pressOk);
    modals.then(ModalDriver::pressEscape);
    modals.then(ModalDriver::pressOk);
    TMainForm form;
    form.show();
    QStringList captions;
    for (const ModalDriver::Seen &seen : modals.seen())
        captions << seen.caption;
    QCOMPARE(captions, (QStringList{"Information", "Settings", "Error"}));
    QCOMPARE(modals.seen()[2].text, kCheckSettings + QStringLiteral("\nCOM0 has no serial device."));
    QCOMPARE(panel(form, "Panel4")->text(), kNotConnected);
    QVERIFY(readFile(config.iniPath()) == ini);

    modals.then(ModalDriver::pressOk);
    form.Exit1Click();
    const QByteArray after = readFile(config.iniPath());
    if (!stored.isNull()) {
        QCOMPARE(modals.seen().size(), 3);
        QVERIFY(!form.isVisible());
        QVERIFY2(after == stored, after.left(200).toPercentEncoding().constData());
    } else {
        // A file too large to be fumo's own is never rewritten: its tail would be lost.
        QCOMPARE(modals.seen().size(), 4);
        QCOMPARE(modals.seen()[3].caption, kApplicationTitle);
        QCOMPARE(modals.seen()[3].text, QStringLiteral("Unable to write to %1.").arg(config.iniPath()));
        QVERIFY(form.isVisible());
        QVERIFY(after == ini);
    }
}

void TestReliability::portIsNoSerialDevice_data()
{
    QTest::addColumn<QString>("device"); // an empty name here: made by the test in a folder of its own
    QTest::addColumn<QString>("kind");
    QTest::newRow("regular file") << QString() << "file";
    QTest::newRow("folder") << QString() << "folder";
    QTest::newRow("named pipe") << QString() << "fifo";
    QTest::newRow("/dev/null") << "/dev/null"
                               << "";
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "";
    QTest::newRow("/dev/full") << "/dev/full"
                               << "";
}

void TestReliability::portIsNoSerialDevice()
{
    QFETCH(QString, device);
    QFETCH(QString, kind);
    QTemporaryDir dir;
    if (device.isEmpty()) {
        device = dir.filePath(QStringLiteral("ttyUSB0"));
        if (kind == QLatin1String("file"))
            QVERIFY(writeFile(device, "\x02"
                                      "0001,not a line\x04\r\n"));
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(device));
        else
            QCOMPARE(mkfifo(QFile::encodeName(device).constData(), 0666), 0);
    }
    const ConfigFolder config(iniWithPorts("1", {device}));
    ModalDriver modals;
    modals.then(ModalDriver::pressOk);
    TMainForm form;
    form.show();
    const QString reason = QStringLiteral("%1 is not a serial device.").arg(device);
    QCOMPARE(modals.seen().size(), 1);
    QCOMPARE(modals.seen()[0].caption, QStringLiteral("Error"));
    QCOMPARE(modals.seen()[0].text, kCheckSettings + QLatin1Char('\n') + reason);
    QCOMPARE(panel(form, "Panel4")->text(), kNotConnected);
    QCOMPARE(panel(form, "Panel4")->toolTip(), reason);
    QVERIFY(!form.serialDriver()->IsPortOpen());
    const double cpu = cpuSecondsWhileIdle(kIdleWait);
    QVERIFY2(cpu < kIdleCpuLimit,
             qPrintable(QStringLiteral("%1 s of CPU time while not connected").arg(cpu)));
    QVERIFY(form.transcript().isEmpty());
}

int main(int argc, char *argv[])
{
    return runTestsOrHelper<QApplication, TestReliability>(argc, argv, {kHoldArgument, 1, holdPort});
}

#include "tst_reliability.moc"
