// The whole road of a record: fumo's windows, wired as main wires them, receive transfers on a real
// pseudo-terminal, and "Save as Text..." must write exactly what the byte rules make of the bytes sent.
#include "BlockSplitter.h"
#include "ConfigFolder.h"
#include "InstrumentStream.h"
#include "Journal.h"
#include "MainWindowTesting.h"
#include "ModalDriver.h"
#include "PtyPair.h"
#include "ReferenceLines.h"
#include "SerialDrv.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TranscriptView.h"
#include "XServer.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {
const QString kInstrument = QStringLiteral(FUMO_INSTRUMENT);
const QString kProgram = QStringLiteral(FUMO_PROGRAM);

// A test runner started in the background may pass the termination signals on ignored; fumo rightly
// keeps ignored signals ignored, so the child starts with their default.
void startWithDefaultSignals(QProcess &fumo)
{
    fumo.setChildProcessModifier([] {
        for (const int number : {SIGTERM, SIGHUP, SIGINT})
            std::signal(number, SIG_DFL);
    });
    fumo.start(kProgram, {});
}

// Whether the process has a handler for the signal: the mask of caught signals in /proc/<pid>/status.
bool catchesSignal(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}
// The lock that the serial port takes in /run/lock while a program has the line open, named after the
// device: /dev/pts/3 gives a name ending in pts_3. Empty while there is none.
QString lockOfThePort(const QString &slavePath)
{
    const QString device = slavePath.mid(QStringLiteral("/dev/").size()).replace('/', '_');
    const QStringList locks = QDir(QStringLiteral("/run/lock")).entryList(QDir::Files);
    for (const QString &name : locks) {
        if (name.endsWith(device))
            return name;
    }
    return QString();
}

// Whether the process holds the port's lock: the lock file's first line is its holder's process id. A
// killed holder leaves its lock behind.
bool holdsThePort(const QString &slavePath, qint64 pid)
{
    const QString lock = lockOfThePort(slavePath);
    return !lock.isEmpty() &&
           readFile(QStringLiteral("/run/lock/") + lock).split('\n').value(0).trimmed().toLongLong() == pid;
}

// A killed fumo leaves its line's slave in exclusive use (TIOCEXCL) while the test holds the master, and
// only root may open it so; a real port is free again once no process has it open. The fumo started
// next takes a fresh line as COM1 instead; false when there is none.
[[nodiscard]] bool takeFreshLine(const PtyPair &line, const ConfigFolder &config)
{
    if (line.slavePath().isEmpty())
        return false;
    config.write(iniWithPorts("1", {line.slavePath()}));
    return true;
}

// The journal of the fumo started with this environment, once it has one.
QString journalOf(qint64 pid)
{
    const QDir folder(Journal::defaultFolder());
    const QStringList names = folder.entryList({QStringLiteral("fumo-*-%1.journal").arg(pid)}, QDir::Files);
    return names.size() == 1 ? folder.filePath(names.first()) : QString();
}

// Answers the question about earlier journals: Return takes the default button, which must be Yes.
void answerWithReturn(QWidget *dialog)
{
    auto *box = qobject_cast<QMessageBox *>(dialog);
    if (box && box->defaultButton() == box->button(QMessageBox::Yes))
        QTest::keyClick(box, Qt::Key_Return);
    else
        ModalDriver::pressEscape(dialog);
}

// Generous: under the sanitizers a few hundred KB at 2048 bytes per 10 ms tick take some seconds.
constexpr int kArrivalMs = 60000;
constexpr int kRecords = 4000;

qsizetype lineCountFor(QByteArrayView stream)
{
    return referenceSavedFile(stream).count("\r\n");
}

// Writes streams to the pty's master from a thread of its own, block by block, as fast as the kernel takes
// them. The kernel buffers only a few KB, so the writes block until fumo reads: the interface thread has
// to keep running its event loop (a wait, a modal dialog's loop) meanwhile.
class Sender
{
public:
    explicit Sender(PtyPair &pty) : m_pty(pty) {}
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;
    // Runs the event loop until the thread has written everything, so that fumo drains the line.
    ~Sender()
    {
        m_stop = true;
        waitUntilWritten();
    }

    void send(QByteArray stream, BlockSplitter splitter)
    {
        waitUntilWritten();
        m_done = false;
        m_thread = std::thread([this, stream = std::move(stream), splitter]() mutable {
            for (qsizetype offset = 0; offset < stream.size() && !m_stop;) {
                const qsizetype block = splitter.nextBlock(stream.size() - offset);
                if (!m_pty.send(stream.mid(offset, block))) {
                    m_failed = true;
                    break;
                }
                offset += block;
            }
            m_done = true;
        });
    }
    void waitUntilWritten()
    {
        while (m_thread.joinable() && !m_done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (m_thread.joinable())
            m_thread.join();
    }
    bool failed() const { return m_failed; }

private:
    PtyPair &m_pty;
    std::thread m_thread;
    std::atomic<bool> m_done{true};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
};

// Saves through "&Save as Text...", typing the name without its suffix, and returns the file written.
QByteArray saveAsText(TMainForm &form, const ConfigFolder &config, ModalDriver &modals)
{
    const qsizetype before = modals.seen().size();
    const QString typed = config.filePath(QStringLiteral("samples"));
    modals.then(typeFileName(typed));
    form.Save1Click();
    if (modals.seen().size() != before + 1 || modals.seen().last().className != QLatin1String("QFileDialog"))
        return "<the save dialog did not come up alone as a QFileDialog>";
    return readFile(typed + QStringLiteral(".csv"));
}

// Saves through "&Save as Text..." and checks the file against the byte rules applied to what was sent.
void checkSavedMatches(TMainForm &form, const ConfigFolder &config, ModalDriver &modals, QByteArrayView sent)
{
    const QByteArray saved = saveAsText(form, config, modals);
    const QByteArray expected = referenceSavedFile(sent);
    QCOMPARE(saved.size(), expected.size());
    QVERIFY(saved == expected);
}
constexpr char kSaveThenReceive[] = "--save-then-receive";

// A helper process: fumo's windows as main makes them, on the line that fumo.ini names. Once they have
// received as many bytes as the second value says, they save them through "&Save as Text..." under the
// name the first value gives, say "saved", and receive on until they are killed.
int saveThenReceive(const QStringList &values)
{
    const QString path = values[0];
    const qsizetype count = values[1].toLongLong();
    ModalDriver modals;
    FumoProgram fumo;
    if (!fumo.start())
        return 1;
    TMainForm &form = fumo.mainForm();
    if (!QTest::qWaitFor([&] { return form.journal().bytes().size() == count; }, kArrivalMs))
        return 1;
    modals.then(typeFileName(path));
    form.Save1Click();
    if (!QFile::exists(path))
        return 1;
    std::printf("saved\n");
    std::fflush(stdout);
    return QApplication::exec();
}

// The lines of the process's memory map that it shares writably with another process: on X11, with the
// X server, for its windows' pixels.
QByteArray sharedWritableMappings(qint64 pid)
{
    const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(pid));
    if (maps.isEmpty())
        return "<no memory map of process " + QByteArray::number(pid) + ">";
    QByteArray shared;
    for (const QByteArray &mapping : maps.split('\n')) {
        if (mapping.split(' ').value(1) == "rw-s")
            shared += mapping + '\n';
    }
    return shared;
}

constexpr char kShowWindow[] = "--show-window";

// A helper process: a plain Qt window, shown and painted. Prints "shared" when the process then maps
// memory shared with another, else "private".
int showWindow(const QStringList &)
{
    QWidget window;
    window.resize(200, 100);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    window.repaint();
    std::printf("%s\n",
                sharedWritableMappings(QCoreApplication::applicationPid()).isEmpty() ? "private" : "shared");
    return 0;
}

// The output of a program that ends at once: empty when it could not run.
QString outputOf(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(20000) ? QString::fromLocal8Bit(process.readAllStandardOutput())
                                          : QString();
}
} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setUpApplication(); }

    void transferIsSavedByteForByte_data();
    void transferIsSavedByteForByte();
    void transfersArriveWhileDialogsAreOpen();
    void instrumentProgramFeedsTheWindows();
    void terminationSignalEndsLikeTheCloseBox_data();
    void terminationSignalEndsLikeTheCloseBox();
    void terminationSignalDuringStartUpQuestion();
    void killedFumoIsGivenBack_data();
    void killedFumoIsGivenBack();
    void killedAfterASaveSaysWhatWasSaved();
    void twoFumoEachGiveBackTheirOwn();
    void terminationSignalDuringRestoreQuestion();
    void windowReachesTheXServerWithoutSharedMemory();

private:
    struct Killed
    {
        QByteArray sent;
        QString journal;
        QString port;
    };
    // Starts the real fumo on the line and sends it transfers, until it has read the last byte; the last
    // record stays unfinished unless whole is set.
    void startAndSend(PtyPair &pty, quint64 seed, QProcess &fumo, Killed *killed, bool whole = false);
    // Kills it as a crash would, a second and a bit after that.
    void killAfterASecond(QProcess &fumo, const Killed &killed);
    // Stops the started fumo with the signal, as the system does, and checks that it ends as through its
    // close box: normally, with status 0.
    void stopWithSignal(QProcess &fumo, int signalNumber = SIGTERM);
    // Waits until the started fumo has opened the port, which it then holds the lock of.
    void waitUntilItHoldsThePort(QProcess &fumo, const QString &port);
    // The bytes in the journal of the fumo, -1 while it has none; killed->journal becomes its path. Every
    // block fumo reads goes to its journal at once: the journal tells when fumo has read them all.
    qsizetype journaled(const QProcess &fumo, Killed *killed);
};

void TestEndToEnd::transferIsSavedByteForByte_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<bool>("noise");
    QTest::addColumn<bool>("randomBlocks");
    QTest::addColumn<int>("transfers");
    QTest::newRow("noisy, random blocks") << quint64(20240315) << true << true << 1;
    QTest::newRow("noisy, three transfers in random blocks") << quint64(7) << true << true << 3;
    QTest::newRow("clean, each transfer in one write") << quint64(99) << false << false << 2;
}

void TestEndToEnd::transferIsSavedByteForByte()
{
    QFETCH(quint64, seed);
    QFETCH(bool, noise);
    QFETCH(bool, randomBlocks);
    QFETCH(int, transfers);
    ConnectedFumo fumo;
    QVERIFY2(fumo.start(), qPrintable(fumo.error()));
    PtyPair &pty = fumo.pty();
    const ConfigFolder &config = fumo.config();
    TMainForm &form = fumo.form();
    QCOMPARE(panelText(form, "Panel4"), QStringLiteral("Connected"));
    ModalDriver modals;

    InstrumentStream instrument(seed);
    instrument.setNoise(noise);
    const BlockSplitter splitter(randomBlocks ? BlockSplitter::Mode::Random : BlockSplitter::Mode::None,
                                 seed);
    QByteArray sent;
    Sender sender(pty);
    for (int transfer = 0; transfer < transfers; ++transfer) {
        const QByteArray bytes = instrument.nextTransfer(kRecords / transfers);
        sent += bytes;
        sender.send(bytes, splitter);
        QTRY_COMPARE_WITH_TIMEOUT(form.transcript().lineCount(), lineCountFor(sent), kArrivalMs);
    }
    sender.waitUntilWritten();
    QVERIFY(!sender.failed());

    // The view shows the end: the last record, then the empty current line.
    const Transcript &transcript = form.transcript();
    const QStringList rows = form.findChild<TranscriptView *>(QStringLiteral("Memo"))->visibleRows();
    QVERIFY(rows.size() > 1);
    QCOMPARE(rows.last(), QString());
    const QString lastRecord = TranscriptView::displayText(transcript.line(transcript.lineCount() - 2));
    QVERIFY2(rows.join(QString()).endsWith(lastRecord), qPrintable(rows.join(QLatin1Char('|'))));

    checkSavedMatches(form, config, modals, sent);
}

void TestEndToEnd::transfersArriveWhileDialogsAreOpen()
{
    ConnectedFumo fumo;
    QVERIFY2(fumo.start(), qPrintable(fumo.error()));
    PtyPair &pty = fumo.pty();
    const ConfigFolder &config = fumo.config();
    TMainForm &form = fumo.form();

    InstrumentStream instrument(31337);
    instrument.setNoise(true);
    BlockSplitter splitter(BlockSplitter::Mode::Random, 31337);
    QByteArray sent;
    Sender sender(pty);
    ModalDriver modals;
    // Each dialog is answered only once its transfer is in the transcript: the ticks ran in its loop.
    const auto receiveWhileOpen = [&](bool *arrived) {
        const QByteArray bytes = instrument.nextTransfer(kRecords / 2);
        sent += bytes;
        const qsizetype lines = lineCountFor(sent);
        sender.send(bytes, splitter);
        *arrived = QTest::qWaitFor([&] { return form.transcript().lineCount() == lines; }, kArrivalMs);
    };

    bool arrivedDuringReminder = false;
    modals.then([&](QWidget *box) {
        receiveWhileOpen(&arrivedDuringReminder);
        ModalDriver::pressOk(box);
    });
    form.Downloading1Click();
    QVERIFY(arrivedDuringReminder);

    // Choosing the open port again closes and reopens it, so that answer waits for the last byte.
    bool arrivedDuringSettings = false;
    modals.then([&](QWidget *dialog) {
        receiveWhileOpen(&arrivedDuringSettings);
        sender.waitUntilWritten();
        choosePort(QStringLiteral("COM 1"))(dialog);
    });
    form.Settings1Click();
    QVERIFY(arrivedDuringSettings);
    QCOMPARE(modals.seen().size(), 2);
    QCOMPARE(modals.seen()[0].caption, QStringLiteral("Information"));
    QCOMPARE(modals.seen()[1].caption, QStringLiteral("Settings"));
    QCOMPARE(SelectedComPort, 1);
    QCOMPARE(panelText(form, "Panel4"), QStringLiteral("Connected"));

    // The reopened port goes on receiving into the same transcript.
    const QByteArray last = instrument.nextTransfer(500);
    sent += last;
    sender.send(last, splitter);
    QTRY_COMPARE_WITH_TIMEOUT(form.transcript().lineCount(), lineCountFor(sent), kArrivalMs);
    sender.waitUntilWritten();
    QVERIFY(!sender.failed());

    checkSavedMatches(form, config, modals, sent);
}

void TestEndToEnd::instrumentProgramFeedsTheWindows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString streamFile = dir.filePath(QStringLiteral("stream"));
    QProcess instrument;
    instrument.start(kInstrument,
                     {QStringLiteral("--records=3000"), QStringLiteral("--baud=0"),
                      QStringLiteral("--split=random"), QStringLiteral("--noise"),
                      QStringLiteral("--seed=4242"), QStringLiteral("--linger=60"),
                      QStringLiteral("--start-on-input"), QStringLiteral("--stream-file=") + streamFile});
    QVERIFY2(instrument.waitForStarted(), qPrintable(instrument.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(instrument.canReadLine() || instrument.state() == QProcess::NotRunning, 20000);
    const QString line = QString::fromLocal8Bit(instrument.readLine()).trimmed();
    QVERIFY2(line.startsWith(QLatin1String("/dev/pts/")),
             qPrintable(line + instrument.readAllStandardError()));

    // fumo.ini names the line by a link, as it names a USB adapter by the link udev makes, and the link
    // goes with the line. Once the program has closed its line, the number in its name is free for the
    // next pseudo-terminal of any program, which fumo, reopening its lost port by name, must not take.
    const QString link = dir.filePath(QStringLiteral("instrument"));
    QVERIFY(QFile::link(line, link));
    connect(&instrument, &QProcess::finished, this, [&link] { QFile::remove(link); });
    const ConfigFolder config(iniWithPorts("1", {link}));
    FumoProgram fumo;
    QVERIFY(fumo.start());
    TMainForm &form = fumo.mainForm();
    QCOMPARE(panelText(form, "Panel4"), QStringLiteral("Connected"));
    ModalDriver modals;
    // The transfer starts once fumo listens, as the user starts it on the instrument: a pseudo-terminal
    // holds what was sent before a reader opened it, which Qt 6.8's serial port discards at opening and a
    // real line never receives.
    instrument.write("\n");
    QVERIFY(instrument.waitForBytesWritten(kArrivalMs));

    // The program lingers until fumo has taken every byte, then closes its line: fumo sees it hang up.
    QTRY_COMPARE_WITH_TIMEOUT(instrument.state(), QProcess::NotRunning, kArrivalMs);
    QCOMPARE(instrument.exitStatus(), QProcess::NormalExit);
    QVERIFY2(instrument.exitCode() == 0, instrument.readAllStandardError().constData());
    QTRY_COMPARE(panelText(form, "Panel4"), QStringLiteral("Not Connected!"));

    const QByteArray sent = readFile(streamFile);
    QCOMPARE(lineCountFor(sent), qsizetype(3000 + 1));
    QCOMPARE(form.transcript().lineCount(), lineCountFor(sent));
    checkSavedMatches(form, config, modals, sent);
}

void TestEndToEnd::terminationSignalEndsLikeTheCloseBox_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM, shutdown") << int(SIGTERM);
    QTest::newRow("SIGHUP, logout") << int(SIGHUP);
    QTest::newRow("SIGINT, Ctrl+C") << int(SIGINT);
}

// The real program, stopped by the system: it must close its port, which removes the lock that the
// serial port takes in /run/lock. A lock left behind makes the port "busy" for every other user.
void TestEndToEnd::terminationSignalEndsLikeTheCloseBox()
{
    QFETCH(int, signalNumber);
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    QCOMPARE(lockOfThePort(pty.slavePath()), QString());

    QProcess fumo;
    startWithDefaultSignals(fumo);
    QVERIFY2(fumo.waitForStarted(), qPrintable(fumo.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(
        !lockOfThePort(pty.slavePath()).isEmpty() || fumo.state() == QProcess::NotRunning, 20000);
    QVERIFY2(fumo.state() == QProcess::Running, fumo.readAllStandardError().constData());

    stopWithSignal(fumo, signalNumber);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lockOfThePort(pty.slavePath()), QString());
}

// A first start asks for the port before any window shows. Stopped while it asks, fumo must end rather
// than go on to the next question, which nobody is left to answer.
void TestEndToEnd::terminationSignalDuringStartUpQuestion()
{
    const ConfigFolder config; // no fumo.ini: the information box, then the settings dialog
    QProcess fumo;
    startWithDefaultSignals(fumo);
    QVERIFY2(fumo.waitForStarted(), qPrintable(fumo.errorString()));
    // Sent once fumo catches the signal, it reaches the first question's event loop.
    QTRY_VERIFY_WITH_TIMEOUT(catchesSignal(fumo.processId(), SIGTERM) || fumo.state() == QProcess::NotRunning,
                             20000);
    stopWithSignal(fumo);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!config.iniExists());
}

void TestEndToEnd::startAndSend(PtyPair &pty, quint64 seed, QProcess &fumo, Killed *killed, bool whole)
{
    killed->port = pty.slavePath();
    startWithDefaultSignals(fumo);
    QVERIFY2(fumo.waitForStarted(), qPrintable(fumo.errorString()));
    waitUntilItHoldsThePort(fumo, pty.slavePath());
    if (QTest::currentTestFailed())
        return;

    InstrumentStream instrument(seed);
    instrument.setNoise(true);
    killed->sent = instrument.nextTransfer(600) + instrument.nextTransfer(400);
    if (!whole)
        killed->sent += "an unfinished rec";
    Sender sender(pty);
    sender.send(killed->sent, BlockSplitter(BlockSplitter::Mode::Random, seed));
    sender.waitUntilWritten();
    QVERIFY(!sender.failed());
    QTRY_COMPARE_WITH_TIMEOUT(journaled(fumo, killed), killed->sent.size(), kArrivalMs);
}

void TestEndToEnd::waitUntilItHoldsThePort(QProcess &fumo, const QString &port)
{
    QTRY_VERIFY_WITH_TIMEOUT(holdsThePort(port, fumo.processId()) || fumo.state() != QProcess::Running,
                             20000);
    QVERIFY2(fumo.state() == QProcess::Running, fumo.readAllStandardError().constData());
}

qsizetype TestEndToEnd::journaled(const QProcess &fumo, Killed *killed)
{
    killed->journal = journalOf(fumo.processId());
    return killed->journal.isEmpty() ? qsizetype(-1) : readJournal(readFile(killed->journal)).bytes.size();
}

void TestEndToEnd::killAfterASecond(QProcess &fumo, const Killed &killed)
{
    QTest::qWait(1200);
    const qint64 pid = fumo.processId();
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QVERIFY(fumo.waitForFinished(20000));
    QCOMPARE(fumo.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFile::exists(killed.journal));
    // The killed fumo left its port's lock, which only its owner or root may remove from the shared lock
    // folder: left there, it would keep every other user's program off the next pseudo-terminal given that
    // number, in this test program and in any other.
    QVERIFY(holdsThePort(killed.port, pid));
    QVERIFY(QFile::remove(QStringLiteral("/run/lock/") + lockOfThePort(killed.port)));
}

void TestEndToEnd::stopWithSignal(QProcess &fumo, int signalNumber)
{
    QCOMPARE(::kill(pid_t(fumo.processId()), signalNumber), 0);
    QVERIFY2(fumo.waitForFinished(20000), "fumo went on after it was told to stop");
    QCOMPARE(fumo.exitStatus(), QProcess::NormalExit);
    QVERIFY2(fumo.exitCode() == 0, fumo.readAllStandardError().constData());
}

void TestEndToEnd::killedFumoIsGivenBack_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("whole"); // the last record sent is whole
    QTest::addColumn<quint64>("seed");
    QTest::newRow("Yes") << "Yes" << false << quint64(1905);
    QTest::newRow("Yes, after a whole record") << "Yes" << true << quint64(1907);
    QTest::newRow("No") << "No" << false << quint64(1906);
    QTest::newRow("Escape") << "Escape" << true << quint64(1908);
    QTest::newRow("close box") << "close box" << false << quint64(1909);
}

// Killed, fumo loses nothing it read: the next start offers it back, saying how many lines come back and
// that none of them was saved, and with Yes the saved file is what the byte rules make of every byte
// sent. Yes and No settle it; Escape and the close box decide nothing: the journal stays, and the start
// after asks again.
void TestEndToEnd::killedFumoIsGivenBack()
{
    QFETCH(QString, answer);
    QFETCH(bool, whole);
    QFETCH(quint64, seed);
    const bool restore = answer == QLatin1String("Yes");
    const bool decided = restore || answer == QLatin1String("No");
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    Killed killed;
    QProcess fumo;
    startAndSend(pty, seed, fumo, &killed, whole);
    killAfterASecond(fumo, killed);
    if (QTest::currentTestFailed())
        return;
    const QByteArray journal = readFile(killed.journal);
    PtyPair line;
    QVERIFY2(takeFreshLine(line, config), qPrintable(line.error()));
    // A last record that was not finished comes back ended.
    const QByteArray comesBack = whole ? killed.sent : killed.sent + '\n';
    const QString question = QStringLiteral("with %1 received lines that were never saved. Restore them?\n"
                                            "Yes puts all %1 lines back at the top of the transcript.\n"
                                            "No deletes them for good.\n"
                                            "Cancel keeps them, and fumo asks again at its next start.")
                                 .arg(lineCountFor(comesBack) - 1);

    ModalDriver modals;
    {
        FumoProgram fumo;
        // Bytes keep arriving while the question is open; with Yes they follow the restored lines.
        const QByteArray during = "\x02"
                                  "1,during the question\x04\r\n";
        bool connected = false;
        bool arrivedDuring = false;
        modals.then([&](QWidget *dialog) {
            const TMainForm &form = fumo.mainForm();
            connected = panelText(form, "Panel4") == QLatin1String("Connected");
            arrivedDuring =
                line.sendWhileReceiving(during) &&
                QTest::qWaitFor([&] { return form.transcript().lineCount() == lineCountFor(during); },
                                kArrivalMs);
            if (answer == QLatin1String("Yes"))
                answerWithReturn(dialog);
            else if (answer == QLatin1String("No"))
                ModalDriver::press(QMessageBox::No)(dialog);
            else if (answer == QLatin1String("Escape"))
                ModalDriver::pressEscape(dialog);
            else
                dialog->close(); // what the close box does
        });
        QVERIFY(fumo.start());
        TMainForm &form = fumo.mainForm();
        QVERIFY(connected);
        QVERIFY(arrivedDuring);
        QCOMPARE(modals.seen().size(), 1);
        QCOMPARE(modals.seen()[0].caption, QStringLiteral("Confirm"));
        QVERIFY2(modals.seen()[0].text.startsWith(QLatin1String("fumo ended on ")),
                 qPrintable(modals.seen()[0].text));
        QVERIFY2(modals.seen()[0].text.endsWith(question), qPrintable(modals.seen()[0].text));
        if (decided)
            QVERIFY(!QFile::exists(killed.journal));
        else
            QCOMPARE(readFile(killed.journal), journal);
        const QByteArray restored = restore ? comesBack : QByteArray();
        QCOMPARE(form.transcript().lineCount(), lineCountFor(restored + during));
        // New bytes go on after them.
        const QByteArray more = "ord\r\n\x02"
                                "1,2\x04\r\n";
        QVERIFY(line.sendWhileReceiving(more));
        QTRY_COMPARE(form.transcript().lineCount(), lineCountFor(restored + during + more));
        checkSavedMatches(form, config, modals, restored + during + more);
        form.Exit1Click();
    }
    // Put off, the question comes again at the next start, and No settles it there.
    if (!decided) {
        FumoProgram fumo;
        modals.then(ModalDriver::press(QMessageBox::No));
        QVERIFY(fumo.start());
        QCOMPARE(modals.seen().size(), 3); // the question, the save dialog, the question again
        QVERIFY2(modals.seen().last().text.endsWith(question), qPrintable(modals.seen().last().text));
        QVERIFY(!QFile::exists(killed.journal));
    }
    const qsizetype seen = modals.seen().size();
    FumoProgram last;
    QVERIFY(last.start());
    QCOMPARE(modals.seen().size(), seen); // no other question
    const QDir folder(Journal::defaultFolder());
    // Nothing is left: the saved transcript's journal went at Exit, and a fumo that received nothing has
    // none.
    QCOMPARE(folder.entryList({QStringLiteral("*.journal")}, QDir::Files), QStringList());
}

// Killed after it saved part of what it received, fumo gives back the whole transcript, as the user saw
// it, and says how much of it no save holds.
void TestEndToEnd::killedAfterASaveSaysWhatWasSaved()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    InstrumentStream instrument(2027);
    const QByteArray saved = instrument.nextTransfer(300);
    const QByteArray unsaved = instrument.nextTransfer(50);
    QVERIFY(saved.endsWith('\n') && unsaved.endsWith('\n'));

    QProcess fumo;
    fumo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fumo.start(QCoreApplication::applicationFilePath(),
               {QLatin1String(kSaveThenReceive), config.filePath(QStringLiteral("first.csv")),
                QString::number(saved.size())});
    QVERIFY2(fumo.waitForStarted(), qPrintable(fumo.errorString()));
    waitUntilItHoldsThePort(fumo, pty.slavePath());
    if (QTest::currentTestFailed())
        return;
    {
        Sender sender(pty);
        sender.send(saved, BlockSplitter(BlockSplitter::Mode::Random, 3));
        sender.waitUntilWritten();
        QVERIFY(!sender.failed());
        QTRY_VERIFY_WITH_TIMEOUT(fumo.canReadLine() || fumo.state() != QProcess::Running, kArrivalMs);
        QCOMPARE(fumo.readLine(), QByteArray("saved\n"));
        QCOMPARE(readFile(config.filePath(QStringLiteral("first.csv"))), referenceSavedFile(saved));
        sender.send(unsaved, BlockSplitter(BlockSplitter::Mode::Random, 4));
        sender.waitUntilWritten();
        QVERIFY(!sender.failed());
    }
    Killed killed;
    killed.port = pty.slavePath();
    QTRY_COMPARE_WITH_TIMEOUT(journaled(fumo, &killed), saved.size() + unsaved.size(), kArrivalMs);
    killAfterASecond(fumo, killed);
    if (QTest::currentTestFailed())
        return;
    PtyPair line;
    QVERIFY2(takeFreshLine(line, config), qPrintable(line.error()));

    ModalDriver modals;
    FumoProgram next;
    modals.then(answerWithReturn);
    QVERIFY(next.start());
    QCOMPARE(modals.seen().size(), 1);
    const qsizetype lines = lineCountFor(saved + unsaved) - 1;
    const QString question = QStringLiteral("with %1 received lines, %2 of them never saved. Restore them?\n"
                                            "Yes puts all %1 lines back at the top of the transcript.\n")
                                 .arg(lines)
                                 .arg(lineCountFor(unsaved) - 1);
    QVERIFY2(modals.seen()[0].text.contains(question), qPrintable(modals.seen()[0].text));
    QCOMPARE(next.mainForm().transcript().lineCount(), lines + 1);
    checkSavedMatches(next.mainForm(), config, modals, saved + unsaved);
}

// Two fumo on two lines, sharing one home: a start while one still runs offers only the killed one's
// journal, and the running one's is given back after it too is killed.
void TestEndToEnd::twoFumoEachGiveBackTheirOwn()
{
    QTemporaryDir home;
    PtyPair firstLine;
    PtyPair secondLine;
    QVERIFY2(!firstLine.slavePath().isEmpty() && !secondLine.slavePath().isEmpty(),
             qPrintable(firstLine.error() + secondLine.error()));
    const ConfigFolder secondConfig(iniWithPorts("1", {secondLine.slavePath()}));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.path()));
    QProcess secondFumo;
    Killed second;
    startAndSend(secondLine, 12, secondFumo, &second);
    const ConfigFolder firstConfig(iniWithPorts("1", {firstLine.slavePath()}));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.path()));
    QProcess firstFumo;
    Killed first;
    startAndSend(firstLine, 11, firstFumo, &first);
    killAfterASecond(firstFumo, first);
    if (QTest::currentTestFailed())
        return;
    const QByteArray secondJournal = readFile(second.journal);
    PtyPair line;
    QVERIFY2(takeFreshLine(line, firstConfig), qPrintable(line.error()));

    ModalDriver modals;
    for (const auto &[killed, saveIn] :
         {std::pair{&first, &firstConfig}, std::pair{&second, &secondConfig}}) {
        if (killed == &second) {
            killAfterASecond(secondFumo, second);
            if (QTest::currentTestFailed())
                return;
        }
        FumoProgram fumo;
        modals.then(answerWithReturn);
        QVERIFY(fumo.start());
        QCOMPARE(modals.seen().last().caption, QStringLiteral("Confirm"));
        // Each ends in an unfinished record, which the restore ends.
        const QByteArray restored = killed->sent + '\n';
        QCOMPARE(fumo.mainForm().transcript().lineCount(), lineCountFor(restored));
        if (killed == &first)
            QCOMPARE(readFile(second.journal), secondJournal);
        checkSavedMatches(fumo.mainForm(), *saveIn, modals, restored);
    }
    QCOMPARE(modals.seen().size(), 4); // a question and a save dialog each
}

// Stopped while it asks whether to restore, fumo ends at once and leaves the journal for the next start.
void TestEndToEnd::terminationSignalDuringRestoreQuestion()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    Killed killed;
    QProcess first;
    startAndSend(pty, 77, first, &killed);
    killAfterASecond(first, killed);
    if (QTest::currentTestFailed())
        return;
    const QByteArray journal = readFile(killed.journal);
    PtyPair line;
    QVERIFY2(takeFreshLine(line, config), qPrintable(line.error()));

    QProcess fumo;
    startWithDefaultSignals(fumo);
    QVERIFY2(fumo.waitForStarted(), qPrintable(fumo.errorString()));
    // The port opens just before the window shows and the question comes up.
    waitUntilItHoldsThePort(fumo, line.slavePath());
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(1500);
    stopWithSignal(fumo);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readFile(killed.journal), journal);
}

// On an X server that offers shared memory, and where a plain Qt window uses it, fumo's window reaches the
// server within the requests once it has painted: through shared memory, every paint of the transcript's
// newest rows would first wait for a round trip to the server.
void TestEndToEnd::windowReachesTheXServerWithoutSharedMemory()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    const XServer xServer;
    QVERIFY2(!xServer.display.isEmpty(), "Xvfb did not start");
    QProcessEnvironment environment = xServer.environment(QProcessEnvironment::systemEnvironment());
    environment.remove(QStringLiteral("QT_XCB_NO_MITSHM"));
    QProcess plain;
    plain.setProcessEnvironment(environment);
    plain.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kShowWindow)});
    QVERIFY(plain.waitForFinished(60000));
    QVERIFY2(plain.exitStatus() == QProcess::NormalExit && plain.exitCode() == 0,
             plain.readAllStandardError().constData());
    QVERIFY2(plain.readAllStandardOutput().trimmed() == "shared",
             "a plain Qt window shares no memory with this X server: the check below would prove nothing");

    QProcess fumo;
    fumo.setProcessEnvironment(environment);
    Killed transfer; // only its bytes and its journal: this fumo ends normally
    startAndSend(pty, 31, fumo, &transfer, true);
    if (QTest::currentTestFailed())
        return;
    const QStringList window = {QStringLiteral("-display"), xServer.display, QStringLiteral("-name"),
                                QStringLiteral("Fumolex Transfer Program")};
    QTRY_VERIFY_WITH_TIMEOUT(
        outputOf(QStringLiteral("xwininfo"), window).contains(QLatin1String("IsViewable")), 20000);
    QCOMPARE(sharedWritableMappings(fumo.processId()), QByteArray());
    stopWithSignal(fumo);
}

int main(int argc, char *argv[])
{
    return runTestsOrHelper<QApplication, TestEndToEnd>(
        argc, argv, {{kSaveThenReceive, 2, saveThenReceive}, {kShowWindow, 0, showWindow}});
}
#include "tst_endtoend.moc"
