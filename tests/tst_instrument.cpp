// Tests of the instrument simulator: the record stream, its framing, splitting and pacing, and the
// fumo-instrument program itself sending over its own pseudo-terminal and over a given device.
#include "BlockSplitter.h"
#include "InstrumentStream.h"
#include "LinePacer.h"
#include "PtyPair.h"
#include "TestFiles.h"
#include "Unprivileged.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// FUMO_INSTRUMENT comes from the build and has to be a string literal, since QStringLiteral pastes
// its prefix onto it. The tests run the program at this path as a separate process.
const QString kProgram = QStringLiteral(FUMO_INSTRUMENT);
// Limit of one wait, not of a whole start: startProgram() waits up to 20 s to start and again up
// to 20 s for each piece of output.
constexpr int kStartMs = 20000;
constexpr int kFinishMs = 60000;

// The stream as the program makes it: count transfers of records records each.
QByteArray expectedStream(quint64 seed, bool noise, int records, int transfers = 1)
{
    // One stream object serves all the transfers, because numbering and random state carry on from
    // one to the next. A new object for each transfer would start the numbering again and no
    // longer match a program run with --repeat.
    InstrumentStream instrument(seed);
    instrument.setNoise(noise);
    QByteArray bytes;
    for (int i = 0; i < transfers; ++i)
        bytes += instrument.nextTransfer(records);
    return bytes;
}

// Starts the program and returns the line path it prints first, or an empty string.
QString startProgram(QProcess &process, const QStringList &arguments)
{
    process.start(kProgram, arguments);
    if (!process.waitForStarted(kStartMs))
        return {};
    // A ready read may bring only part of a line, so this goes on until a newline is there.
    // Callers have to check the result: an empty path means that the start, or one of the waits,
    // failed or ran out of time.
    while (!process.canReadLine())
        if (!process.waitForReadyRead(kStartMs))
            return {};
    // Takes the first line only and drops its newline, so that the path can go straight to open().
    // Later output stays in the process for the caller to read.
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

// Reads fd until the writer hangs up (read gives 0 or EIO), until enough bytes arrived (when enough > 0),
// or until the time is up.
QByteArray readFromLine(int fd, qsizetype enough = 0)
{
    QByteArray received;
    QDeadlineTimer deadline(kFinishMs);
    char buffer[4096];
    // The result may be longer than enough, as one read takes up to 4096 bytes whatever is still
    // wanted. Running out of time is not reported here: the bytes so far are returned and the
    // caller's comparison has to notice.
    while (!deadline.hasExpired() && (enough == 0 || received.size() < enough)) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms limit brings the loop back to its deadline check on a silent line. A hangup
        // needs no flag in the request: poll() reports it anyway, and the read below then ends the
        // loop.
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return received;
}

} // namespace

// QTest runs the private slots in this order and calls the _data slot of the same name first to
// fill the rows. The first group calls the stream, splitter and pacer classes directly; the second
// runs the program and compares what it sends with what those classes give.
class TestInstrument : public QObject
{
    Q_OBJECT

private slots:
    void sameSeedSameBytes_data();
    void sameSeedSameBytes();
    void recordsAreFramed();
    void noiseOnlyAddsStrayBytesInsideRecords();
    void splitKeepsEveryByte_data();
    void splitKeepsEveryByte();
    void pacing_data();
    void pacing();
    void paceStep_data();
    void paceStep();

    void programSendsOverItsPty_data();
    void programSendsOverItsPty();
    void programRepeatsUntilStopped();
    void programStartsOnInput();
    void programConfiguresDeviceAndReportsHangup();
    void programRejectsWhatItCannotDo_data();
    void programRejectsWhatItCannotDo();
    void programReportsDeniedDevice();
};

void TestInstrument::sameSeedSameBytes_data()
{
    QTest::addColumn<bool>("noise");
    QTest::newRow("clean") << false;
    QTest::newRow("noise") << true;
}

void TestInstrument::sameSeedSameBytes()
{
    QFETCH(bool, noise);
    // Two streams with the same seed have to agree byte for byte, and a neighbouring seed has to
    // give something else. The program tests rest on this, as they rebuild the expected bytes from
    // the seed alone.
    InstrumentStream first(1234), second(1234), other(1235);
    for (InstrumentStream *s : {&first, &second, &other})
        s->setNoise(noise);
    // Transfers carry on where the last one stopped: 40 + 7 records are the same bytes as 47 in one go.
    QByteArray split = first.nextTransfer(40);
    split += first.nextTransfer(7);
    QCOMPARE(split, second.nextTransfer(47));
    QCOMPARE(first.recordCount(), 47);
    QVERIFY(other.nextTransfer(47) != split);
}

void TestInstrument::recordsAreFramed()
{
    constexpr int kRecords = 400;
    InstrumentStream instrument(77);
    // These five records are thrown away, so the first one checked below is number 6, not 1.
    instrument.nextTransfer(5); // a second transfer goes on numbering
    // Each record ends in CR LF. Splitting at LF leaves the CR on its line and gives one empty
    // part after the last record, hence 401 parts for 400 records.
    const QList<QByteArray> lines = instrument.nextTransfer(kRecords).split('\n');
    QCOMPARE(lines.size(), kRecords + 1);
    QVERIFY(lines.last().isEmpty());

    const QRegularExpression sampleId(QStringLiteral("^S[0-9]{5}$"));
    QDateTime previous;
    int flagged = 0;
    for (int i = 0; i < kRecords; ++i) {
        const QByteArray &line = lines[i];
        QVERIFY2(line.startsWith(InstrumentStream::kStx) && line.endsWith("\x04\r"), line.constData());
        // Together with the check above, a count of one means that STX, EOT and CR occur only as
        // framing and not inside the body of a clean record.
        QCOMPARE(line.count(InstrumentStream::kStx), 1);
        QCOMPARE(line.count(InstrumentStream::kEot), 1);
        QCOMPARE(line.count('\r'), 1);
        QCOMPARE(line.count('\0'), 0);
        flagged += line.count(InstrumentStream::kDc4);

        // Drops one byte in front (STX) and two at the end (EOT and CR): a line of 61 bytes leaves
        // a body of 58.
        QByteArray body = line.mid(1, line.size() - 3);
        // DC4 may stand inside a record, so it has to go before the split; otherwise it would stay
        // in a field and spoil the comparison or the number parsing there.
        body.replace(InstrumentStream::kDc4, QByteArray());
        const QList<QByteArray> fields = body.split(',');
        QCOMPARE(fields.size(), 8);
        // The loop counts from 0 and five records went before, so i = 0 expects "0006" and i = 399
        // expects "0405".
        QCOMPARE(fields[0], QByteArray::number(i + 6).rightJustified(4, '0'));
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(fields[1] + ' ' + fields[2]),
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(when.isValid(), body.constData());
        // Times have to rise strictly, so two records within the same second would fail. The first
        // record has no predecessor: previous is still invalid then and the comparison is skipped.
        QVERIFY2(!previous.isValid() || when > previous, body.constData());
        previous = when;
        for (int v = 3; v < 7; ++v) {
            bool ok = false;
            fields[v].toDouble(&ok);
            QVERIFY2(ok && fields[v].contains('.'), body.constData());
        }
        QVERIFY2(sampleId.match(QString::fromLatin1(fields[7])).hasMatch(), body.constData());
    }
    // DC4 comes now and then: about one record in eight.
    QVERIFY2(flagged > kRecords / 20 && flagged < kRecords / 4, qPrintable(QString::number(flagged)));
}

void TestInstrument::noiseOnlyAddsStrayBytesInsideRecords()
{
    constexpr int kRecords = 300;
    // Both streams use seed 5. The comparison works only if noise leaves the record contents
    // alone: if switching it on changed a single value, the clean bytes would no longer be found
    // in order.
    const QByteArray clean = expectedStream(5, false, kRecords);
    const QByteArray noisy = expectedStream(5, true, kRecords);

    // Every line is still one framed record: the stray bytes sit between its STX and its EOT.
    const QList<QByteArray> lines = noisy.split('\n');
    QCOMPARE(lines.size(), kRecords + 1);
    for (int i = 0; i < kRecords; ++i)
        QVERIFY(lines[i].startsWith(InstrumentStream::kStx) && lines[i].endsWith("\x04\r"));

    // The clean stream is the noisy one with stray bytes taken out. Matching greedily, a byte is skipped
    // only where it has the value of a stray byte.
    const QByteArray strayValues("\x02\x04\x14\x00\xff", 5);
    qsizetype at = 0, stray = 0;
    for (char byte : noisy) {
        // A stray byte equal to the next clean byte is taken for the clean one, and the real one
        // is then skipped as stray. With a stray DC4 just before a real DC4, the first matches and
        // the second is counted, so the total stays right.
        if (at < clean.size() && byte == clean[at]) {
            ++at;
            continue;
        }
        // The cast to uchar keeps a byte of 0xff from being printed as a negative number where
        // char is signed.
        QVERIFY2(strayValues.contains(byte), qPrintable(QString::number(uchar(byte), 16)));
        ++stray;
    }
    // Reaching the end proves that the whole clean stream occurs in the noisy one, in order. The
    // count of skipped bytes is then the difference in length: 300 to 900, or one to three for
    // each record on average.
    QCOMPARE(at, clean.size());
    QVERIFY(stray >= kRecords && stray <= 3 * kRecords);
}

void TestInstrument::splitKeepsEveryByte_data()
{
    QTest::addColumn<BlockSplitter::Mode>("mode");
    QTest::addColumn<qsizetype>("maxBlock");
    QTest::addColumn<qsizetype>("expectedLargest");
    // A maxBlock of 0 sets no limit, so without splitting the whole 100000 bytes go out as one
    // block. A limit of 9 is what LinePacer allows in 10 ms at 9600 baud.
    QTest::newRow("none") << BlockSplitter::Mode::None << qsizetype(0) << qsizetype(100000);
    QTest::newRow("none, paced steps") << BlockSplitter::Mode::None << qsizetype(9) << qsizetype(9);
    QTest::newRow("random") << BlockSplitter::Mode::Random << qsizetype(0) << BlockSplitter::kMaxRandomBlock;
}

void TestInstrument::splitKeepsEveryByte()
{
    QFETCH(BlockSplitter::Mode, mode);
    QFETCH(qsizetype, maxBlock);
    QFETCH(qsizetype, expectedLargest);
    constexpr qsizetype kTotal = 100000;
    BlockSplitter splitter(mode, 3, maxBlock), again(mode, 3, maxBlock);
    QList<qsizetype> sizes;
    for (qsizetype left = kTotal; left > 0;) {
        const qsizetype block = splitter.nextBlock(left);
        // A block of 0 would keep this loop running for ever. QVERIFY2 returns from the test on
        // failure, so it also guards the loop, and it has to stand before left is reduced.
        QVERIFY2(block >= 1 && block <= left, qPrintable(QString::number(block)));
        // A second splitter with the same seed has to cut at the same places, asked with the same
        // number of bytes left.
        QCOMPARE(again.nextBlock(left), block);
        sizes.append(block);
        left -= block;
    }
    const qsizetype largest = *std::max_element(sizes.cbegin(), sizes.cend());
    if (mode == BlockSplitter::Mode::Random) {
        // Sizes spread over the whole range, small and large.
        QVERIFY2(largest <= expectedLargest && largest > expectedLargest / 2,
                 qPrintable(QString::number(largest)));
        QVERIFY(*std::min_element(sizes.cbegin(), sizes.cend()) < expectedLargest / 8);
    } else {
        // Only the largest block is compared, as the last one may be shorter: in steps of 9,
        // 100000 bytes make 11111 full blocks and one of a single byte.
        QCOMPARE(largest, expectedLargest);
    }
    QCOMPARE(splitter.nextBlock(0), qsizetype(0));
}

void TestInstrument::pacing_data()
{
    QTest::addColumn<qint64>("baud");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("nanoseconds");
    // A byte takes ten bits on the line, so 960 bytes at 9600 baud are 9600 bits, or one second.
    // Fractions of a nanosecond are cut off, not rounded: one byte takes 1041666.67 ns and the row
    // expects 1041666.
    QTest::newRow("one second at 9600") << qint64(9600) << qint64(960) << qint64(1'000'000'000);
    QTest::newRow("one byte at 9600") << qint64(9600) << qint64(1) << qint64(1'041'666);
    QTest::newRow("one byte at 115200") << qint64(115200) << qint64(1) << qint64(86'805);
    QTest::newRow("a record at 56000") << qint64(56000) << qint64(62) << qint64(11'071'428);
    // 10^9 bytes * 10 bits * 10^9 ns overflows 64 bits if multiplied out.
    QTest::newRow("a gigabyte at 110")
        << qint64(110) << qint64(1'000'000'000) << qint64(90'909'090'909'090'909);
    QTest::newRow("nothing") << qint64(9600) << qint64(0) << qint64(0);
    // A speed of 0 means unpaced. It has to give a duration of zero and must not be used as a
    // divisor.
    QTest::newRow("full speed") << qint64(0) << qint64(100000) << qint64(0);
}

void TestInstrument::pacing()
{
    QFETCH(qint64, baud);
    QFETCH(qint64, bytes);
    QFETCH(qint64, nanoseconds);
    const LinePacer pacer(baud);
    QCOMPARE(pacer.isPaced(), baud > 0);
    QCOMPARE(pacer.duration(bytes).count(), nanoseconds);
}

void TestInstrument::paceStep_data()
{
    QTest::addColumn<qint64>("baud");
    QTest::addColumn<qint64>("bytes");
    // 9600 baud carries 960 bytes a second, so 9.6 bytes in 10 ms, rounded down to 9. At 110 baud
    // only 0.11 byte would fit; the result is raised to 1, or a slow line would not move at all.
    QTest::newRow("9600") << qint64(9600) << qint64(9);
    QTest::newRow("115200") << qint64(115200) << qint64(115);
    QTest::newRow("110 still sends a byte") << qint64(110) << qint64(1);
    // Here 0 stands for "no limit", not for "send nothing", the same meaning that maxBlock has for
    // BlockSplitter.
    QTest::newRow("full speed, no limit") << qint64(0) << qint64(0);
}

void TestInstrument::paceStep()
{
    QFETCH(qint64, baud);
    QFETCH(qint64, bytes);
    QCOMPARE(LinePacer(baud).bytesWithin(10ms), bytes);
}

void TestInstrument::programSendsOverItsPty_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<bool>("noise");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("readWhenSent");
    // Far more than a pseudo-terminal buffers: the program must wait for the reader, not lose bytes.
    QTest::newRow("full speed, random blocks, noise")
        << QStringList{QStringLiteral("--baud=0"), QStringLiteral("--split=random"),
                       QStringLiteral("--noise")}
        << quint64(42) << true << 3000 << false;
    QTest::newRow("full speed, one block")
        << QStringList{QStringLiteral("--baud=0")} << quint64(9) << false << 3000 << false;
    QTest::newRow("paced at 115200") << QStringList{QStringLiteral("--baud=115200")} << quint64(3) << false
                                     << 40 << false;
    // A reader that comes late still gets the end of the transfer: the program keeps the line open.
    QTest::newRow("reader starts when all was sent")
        << QStringList{QStringLiteral("--baud=0"), QStringLiteral("--noise")} << quint64(8) << true << 40
        << true;
}

void TestInstrument::programSendsOverItsPty()
{
    QFETCH(QStringList, arguments);
    QFETCH(quint64, seed);
    QFETCH(bool, noise);
    QFETCH(int, records);
    QFETCH(bool, readWhenSent);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString streamFile = dir.filePath(QStringLiteral("stream"));
    QProcess process;
    const QString path =
        startProgram(process, arguments + QStringList{QStringLiteral("--seed=%1").arg(seed),
                                                      QStringLiteral("--records=%1").arg(records),
                                                      QStringLiteral("--stream-file=") + streamFile,
                                                      QStringLiteral("--linger=60")});
    QVERIFY2(path.startsWith(QLatin1String("/dev/pts/")), qPrintable(path + process.readAllStandardError()));

    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test, which
    // a hangup on the line could then signal.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    QVERIFY2(fd >= 0, strerror(errno));
    const auto closeLine = qScopeGuard([fd] { ::close(fd); });
    const QByteArray expected = expectedStream(seed, noise, records);
    // This works only for a transfer that fits into the line's input queue as a whole, hence the
    // 40 records of that row. With 3000 the program would wait for a reader and the count would
    // never be reached.
    if (readWhenSent) {
        // The line itself tells when all was sent: every byte waits in its input queue, none taken yet.
        // Waiting for "transfer 1 sent" on standard error instead hung now and then: the program had
        // written that line right after its path, and QProcess read it but never returned it.
        int queued = -1;
        QVERIFY2(
            QTest::qWaitFor([&] { return ioctl(fd, FIONREAD, &queued) == 0 && queued == expected.size(); },
                            kFinishMs),
            qPrintable(QStringLiteral("%1 of %2 bytes in the line").arg(queued).arg(expected.size())));
    }
    // No byte count is given, so this reads until the program closes its side. Surplus bytes at
    // the end of the transfer are caught as well.
    const QByteArray received = readFromLine(fd);
    QVERIFY(process.waitForFinished(kFinishMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // The sizes are compared first because they tell more in a failure message than a bare
    // mismatch of long binary data.
    QCOMPARE(received.size(), expected.size());
    QVERIFY(received == expected);
    QVERIFY(readFile(streamFile) == expected);
}

void TestInstrument::programRepeatsUntilStopped()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString streamFile = dir.filePath(QStringLiteral("stream"));
    QProcess process;
    const QString path = startProgram(process, {QStringLiteral("--repeat=0.2"), QStringLiteral("--records=2"),
                                                QStringLiteral("--baud=0"), QStringLiteral("--seed=11"),
                                                QStringLiteral("--stream-file=") + streamFile});
    QVERIFY2(!path.isEmpty(), process.readAllStandardError().constData());
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    QVERIFY2(fd >= 0, strerror(errno));
    const auto closeLine = qScopeGuard([fd] { ::close(fd); });

    // Three transfers of two records each, numbered through from 1 to 6. This would fail if the
    // program began its stream anew for each repeat.
    const QByteArray threeTransfers = expectedStream(11, false, 2, 3);
    QByteArray received = readFromLine(fd, threeTransfers.size());
    QVERIFY(received.startsWith(threeTransfers));
    // Sends SIGTERM. The normal exit with code 0 expected below means that the program has to
    // handle the signal and finish by itself, not be ended by it.
    process.terminate();
    // The first read may already have taken part of a fourth transfer, so the rest is appended to
    // it and not compared on its own.
    received += readFromLine(fd);
    QVERIFY(process.waitForFinished(kFinishMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardError().contains("stopped after"));

    // What went out, transfer after transfer, is in the stream file; the reader got all of it or the
    // start of it, as the line closes at once on a stop.
    const QByteArray sent = readFile(streamFile);
    QVERIFY(sent.startsWith(received));
    // The number of transfers sent depends on timing, so the file is compared with the start of a
    // much longer stream: 1000 transfers at 0.2 s apart stand for 200 s of sending.
    QVERIFY(expectedStream(11, false, 2, 1000).startsWith(sent));
}

// Told to wait for its start, the program sends nothing until a line comes on its standard input.
void TestInstrument::programStartsOnInput()
{
    QProcess process;
    const QString path = startProgram(process, {QStringLiteral("--start-on-input"),
                                                QStringLiteral("--records=3"), QStringLiteral("--baud=0"),
                                                QStringLiteral("--seed=5"), QStringLiteral("--linger=60")});
    QVERIFY2(path.startsWith(QLatin1String("/dev/pts/")), qPrintable(path + process.readAllStandardError()));
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    QVERIFY2(fd >= 0, strerror(errno));
    const auto closeLine = qScopeGuard([fd] { ::close(fd); });

    // An absence can only be checked by waiting a while. The process must also still be running,
    // since one that had ended would leave the queue just as empty.
    QTest::qWait(300);
    int queued = -1;
    QVERIFY(ioctl(fd, FIONREAD, &queued) == 0);
    QCOMPARE(queued, 0);
    QCOMPARE(process.state(), QProcess::Running);

    process.write("\n");
    // QProcess only buffers a write. No event loop runs during readFromLine(), so without this
    // wait the newline might not leave the test and the program would not start sending.
    QVERIFY(process.waitForBytesWritten(kStartMs));
    QCOMPARE(readFromLine(fd), expectedStream(5, false, 3));
    QVERIFY(process.waitForFinished(kFinishMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestInstrument::programConfiguresDeviceAndReportsHangup()
{
    PtyPair pair;
    QVERIFY2(!pair.slavePath().isEmpty(), qPrintable(pair.error()));
    {
        // Start from a cooked, 7E2, hardware-handshaking line so that every setting has to change.
        const int fd = ::open(pair.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const auto closeLine = qScopeGuard([fd] { ::close(fd); });
        termios t{};
        QCOMPARE(tcgetattr(fd, &t), 0);
        // Left on, these would damage the stream: ICRNL turns CR into LF, IXON takes flow control
        // characters out of the data, and ISTRIP cuts the eighth bit, so that 0xff arrives as
        // 0x7f.
        t.c_iflag |= ICRNL | IXON | ISTRIP;
        t.c_oflag |= OPOST;
        t.c_lflag |= ICANON | ECHO | ISIG;
        // CS7 is a value in the CSIZE bits and not a flag of its own, so those bits are cleared
        // before it is set.
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
        cfsetspeed(&t, B1200);
        QCOMPARE(tcsetattr(fd, TCSANOW, &t), 0);
    }

    QProcess process;
    const QString path =
        startProgram(process, {QStringLiteral("--device"), pair.slavePath(), QStringLiteral("--baud=56000"),
                               QStringLiteral("--repeat=0.1"), QStringLiteral("--records=1")});
    // With --device the first line printed is the given path. The settings are read right after
    // it, so the program has to configure the line before it prints.
    QCOMPARE(path, pair.slavePath());
    PtyPair::Line line;
    QVERIFY(pair.slaveLine(&line));
    // termios has no B constant for 56000, so the speed is compared as a plain number in both
    // directions.
    QCOMPARE(line.ospeed, 56000u);
    QCOMPARE(line.ispeed, 56000u);
    // The mask takes in the flags that have to be off, so equality with CS8 alone checks four
    // things at once: eight data bits, no parity, one stop bit and no hardware handshake.
    QCOMPARE(line.cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), unsigned(CS8));
    QCOMPARE(line.lflag & (ICANON | ECHO | ISIG), 0u);
    QCOMPARE(line.iflag & (ICRNL | IXON | ISTRIP), 0u);
    QCOMPARE(line.oflag & OPOST, 0u);

    // The other end goes away: the program says so and fails.
    pair.closeMaster();
    // With --repeat the program would go on sending, so only the lost line can end it here.
    QVERIFY(process.waitForFinished(kFinishMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(pair.slavePath() + QStringLiteral(" went away")), qPrintable(errors));
}

void TestInstrument::programRejectsWhatItCannotDo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Exit code 2 stands for a command line the program does not accept, 1 for a device or file
    // that fails when it is used. The message may be just a part of what is printed.
    const auto row = [](const char *name, const QStringList &arguments, int exitCode, const char *message) {
        QTest::newRow(name) << arguments << exitCode << QString::fromUtf8(message);
    };
    row("no records", {"--records=0"}, 2, "--records 0: expected a number of records from 1 to 1000000");
    row("records not a number", {"--records=many"}, 2, "--records many: expected");
    row("negative speed", {"--baud=-5"}, 2, "--baud -5: expected a speed from 0 to 4000000");
    // Speed 0 is accepted for the program's own pseudo-terminal but not for a device, so the
    // refusal depends on both options together.
    row("device at full speed", {"--device=/dev/ttyS0", "--baud=0"}, 2, "expected a speed above 0");
    row("unknown split", {"--split=halves"}, 2, "--split halves: expected random or none");
    row("no period", {"--repeat=0"}, 2, "--repeat 0: expected seconds above 0");
    row("seed not a number", {"--seed=x"}, 2, "--seed x: expected a whole number");
    row("unknown option", {"--frobnicate"}, 2, "frobnicate");
    row("stray argument", {"COM1"}, 2, "unexpected argument \"COM1\"");
    row("missing device", {"--device=/nonexistent/ttyUSB0"}, 1,
        "cannot open /nonexistent/ttyUSB0: No such file or directory");
    row("not a terminal", {"--device=/dev/null"}, 1, "/dev/null is not a serial device or pseudo-terminal");
    row("stream file in no folder", {"--stream-file=/nonexistent/stream"}, 1,
        "cannot create /nonexistent/stream");
    // Found only once bytes went out, so the line's path has been printed.
    row("stream file full", {"--stream-file=/dev/full", "--baud=0", "--linger=0"}, 1,
        "cannot write /dev/full: No space left on device");
}

void TestInstrument::programRejectsWhatItCannotDo()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QProcess process;
    process.start(kProgram, arguments);
    // Also returns false if the program could not be started, so no separate wait for the start is
    // needed.
    QVERIFY(process.waitForFinished(kFinishMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QByteArray output = process.readAllStandardOutput();
    // Standard output may hold the line's path and nothing else; errors belong on standard error.
    // This keeps the output usable for a caller that reads the path from it.
    QVERIFY2(output.isEmpty() || (output.startsWith("/dev/pts/") && output.count('\n') == 1),
             output.constData());
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
}

void TestInstrument::programReportsDeniedDevice()
{
    // A pseudo-terminal slave belongs to root and is closed to others, like a serial port the user may
    // not use. Root would open it anyway, so the program runs as nobody.
    SKIP_UNLESS_ROOT("the program runs as user nobody");
    PtyPair pair;
    QVERIFY2(!pair.slavePath().isEmpty(), qPrintable(pair.error()));
    QProcess process;
    startCommand(process,
                 asNobody({programForEveryone(kProgram), QStringLiteral("--device"), pair.slavePath()}));
    QVERIFY2(process.waitForFinished(kFinishMs), qPrintable(process.errorString()));
    QCOMPARE(process.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("cannot open %1: Permission denied").arg(pair.slavePath())),
             qPrintable(errors));
}

// The guiless main creates a QCoreApplication, which is enough for QProcess and the waits, so
// these tests run without a display.
QTEST_GUILESS_MAIN(TestInstrument)
#include "tst_instrument.moc"
