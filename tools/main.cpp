// fumo-instrument: stands in for a Fumolex instrument, sending transfers of sample records on a
// pseudo-terminal of its own or on a serial device, so that fumo can be tried and tested without one.
#include "BlockSplitter.h"
#include "InstrumentLine.h"
#include "InstrumentStream.h"
#include "LinePacer.h"
#include "PlatformError.h"
#include "StopRequest.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

// Exit statuses that scripts rely on, repeated in the text of description(): 2 for a command line
// refused before anything is opened, 1 for any PlatformError out of run(), a stream file that
// cannot be written included.
constexpr int kUsageError = 2;
constexpr int kLineError = 1;
// This and the next two limits are repeated in the messages of the readers below. The record limit
// lets the count fit an int; the speed limit keeps LinePacer's rest * 1e9 below 4e15, well inside
// 64 bits.
constexpr qint64 kMaxRecords = 1'000'000;
constexpr qint64 kMaxBaud = 4'000'000;
// One day is 8.64e13 ns, so seconds() and the sums with a time point stay far from overflow.
constexpr double kMaxSeconds = 24 * 60 * 60;
// When lingering, the reader counts as done once the line has stayed empty this long.
constexpr std::chrono::milliseconds kDrainedFor(200);
constexpr std::chrono::milliseconds kDrainPoll(50);

// The settled command line, filled by parseOptions() and only read afterwards. Records, baud and
// linger are overwritten even when not given, because the parser hands back the default texts in
// CommandLine; a default changed here alone has no effect.
struct Options
{
    int records = 10;
    qint64 baud = 9600;
    quint64 seed = 0;
    double repeat = 0; // seconds between the starts of two transfers; 0: one transfer
    double linger = 5;
    BlockSplitter::Mode split = BlockSplitter::Mode::None;
    bool noise = false;
    bool startOnInput = false;
    // Empty means a new pseudo-terminal, and an empty streamFile means no copy is kept;
    // readOutputOptions() therefore refuses either option when given with an empty value.
    QString device;
    QString streamFile;
};

// Messages keep to standard error because the first line of standard output is the device path
// that scripts read.
void say(const QString &text)
{
    std::fprintf(stderr, "fumo-instrument: %s\n", qPrintable(text));
}

QString description()
{
    return QStringLiteral(
        "Stands in for a Fumolex instrument: sends transfers of sample records the way the instrument\n"
        "does, so that fumo can be tried and tested without one.\n"
        "\n"
        "By default it opens a new pseudo-terminal, prints the path of its device (e.g. /dev/pts/5) as the\n"
        "first line on standard output, and sends there: point fumo's port at that path in fumo.ini\n"
        "([Ports] COM1=/dev/pts/5). It keeps the line up while it runs, so fumo may open it at any time.\n"
        "With --device it sends through a serial port instead (a cable to the PC running fumo, or one end\n"
        "of a null-modem pair), set raw at --baud, 8 data bits, no parity, 1 stop bit, no handshaking.\n"
        "\n"
        "Each record is one line: STX, the fields separated by commas, EOT, CR, LF, e.g.\n"
        "  <STX>0001,2024-03-15,09:41:07,7.21,21.4,1.235,412.7,S40213<EOT><CR><LF>\n"
        "record number (counting on over transfers), date, time, four measured values (pH, temperature,\n"
        "concentration, conductivity) and sample id. About one record in eight has a DC4 byte after a\n"
        "value outside its limits. The same --seed always gives the same bytes.\n"
        "\n"
        "Messages go to standard error. Exit status: 0 when done or stopped by SIGINT or SIGTERM, 1 when\n"
        "the line cannot be opened, fails or goes away, 2 for a wrong command line.");
}

// The options of the command line, declared once for the parser and for reading their values.
struct CommandLine
{
    // Where an option has two names the long one comes last: wrong() prints names().last() after
    // two dashes, so the reverse order would report "--n".
    const QCommandLineOption records{{QStringLiteral("n"), QStringLiteral("records")},
                                     QStringLiteral("Records in each transfer (1 to 1000000; default 10)."),
                                     QStringLiteral("N"),
                                     QStringLiteral("10")};
    const QCommandLineOption baud{
        {QStringLiteral("b"), QStringLiteral("baud")},
        QStringLiteral(
            "Line speed in bit/s (default 9600). Bytes go out no faster than a line at this "
            "speed carries them, 10 bits a byte. 0: full speed, no pacing (pseudo-terminal only)."),
        QStringLiteral("RATE"),
        QStringLiteral("9600")};
    const QCommandLineOption seed{
        {QStringLiteral("s"), QStringLiteral("seed")},
        QStringLiteral("Seed of the record data, noise and block sizes (default: a random one, shown on "
                       "standard error)."),
        QStringLiteral("S")};
    const QCommandLineOption repeat{
        {QStringLiteral("r"), QStringLiteral("repeat")},
        QStringLiteral(
            "Start a transfer every SECONDS until stopped with SIGINT or SIGTERM; a transfer "
            "that takes longer is followed at once by the next. Default: one transfer, then exit."),
        QStringLiteral("SECONDS")};
    const QCommandLineOption linger{
        QStringLiteral("linger"),
        QStringLiteral("After the last transfer, wait at most SECONDS for the reader to take every byte "
                       "before closing the line (default 5), so the end of the transfer is not lost."),
        QStringLiteral("SECONDS"), QStringLiteral("5")};
    const QCommandLineOption split{
        QStringLiteral("split"),
        QStringLiteral("How the stream is written: none (in one piece, or in 10 ms steps when paced) or "
                       "random (blocks of 1 to 4096 bytes, records torn at any point; for tests)."),
        QStringLiteral("random|none"), QStringLiteral("none")};
    const QCommandLineOption noise{
        QStringLiteral("noise"),
        QStringLiteral("Add one to three stray STX, EOT, DC4, NUL or 0xFF bytes inside each record, as "
                       "a disturbed line would (for reliability runs).")};
    const QCommandLineOption startOnInput{
        QStringLiteral("start-on-input"),
        QStringLiteral("Before the first transfer, wait for a line on standard input (or for its end), as "
                       "the instrument waits for its user to start the transfer: the reader opens the line "
                       "first, and nothing is sent before it listens.")};
    const QCommandLineOption device{
        {QStringLiteral("d"), QStringLiteral("device")},
        QStringLiteral("Send through this serial device instead of a new pseudo-terminal."),
        QStringLiteral("PATH")};
    const QCommandLineOption streamFile{
        QStringLiteral("stream-file"),
        QStringLiteral("Also write every byte sent, exactly as sent, to this file (for comparison with "
                       "what the reader received)."),
        QStringLiteral("PATH")};
};

// Says what is wrong with an option's value; false, for the caller to give up on the command line.
bool wrong(const QCommandLineOption &option, const QString &value, const QString &expected)
{
    // The three texts go in with one arg() call, so a percent sign typed by the user, such as
    // "%3", is printed as it is and not taken for a place marker.
    say(QStringLiteral("--%1 %2: expected %3").arg(option.names().last(), value, expected));
    return false;
}

// Reads the values of the options that shape the records and their timing into options.
bool readTransferOptions(const QCommandLineParser &parser, const CommandLine &line, Options &options)
{
    bool ok = false;
    // An option that was not given yields its default text, here "10", and passes the same check.
    // A value that is no number or too big for 64 bits leaves ok false.
    const qint64 recordCount = parser.value(line.records).toLongLong(&ok);
    if (!ok || recordCount < 1 || recordCount > kMaxRecords)
        return wrong(line.records, parser.value(line.records),
                     QStringLiteral("a number of records from 1 to 1000000"));
    options.records = int(recordCount);
    options.baud = parser.value(line.baud).toLongLong(&ok);
    // 0 passes here as full speed; readOutputOptions() refuses it later when a device is named.
    if (!ok || options.baud < 0 || options.baud > kMaxBaud)
        return wrong(line.baud, parser.value(line.baud), QStringLiteral("a speed from 0 to 4000000 bit/s"));
    if (parser.isSet(line.seed)) {
        options.seed = parser.value(line.seed).toULongLong(&ok);
        if (!ok)
            return wrong(line.seed, parser.value(line.seed),
                         QStringLiteral("a whole number from 0 to 2^64-1"));
    } else {
        // run() prints the seed, so a run with a random one can be repeated by passing it with
        // --seed.
        options.seed = QRandomGenerator::system()->generate64();
    }
    // This option has no default text, so reading it when absent would fail on an empty string;
    // repeat then stays 0, which means one transfer.
    if (parser.isSet(line.repeat)) {
        options.repeat = parser.value(line.repeat).toDouble(&ok);
        // The negated comparison also refuses "nan", which compares false with everything and
        // would get past a test for <= 0. Infinity is caught by the upper limit.
        if (!ok || !(options.repeat > 0) || options.repeat > kMaxSeconds)
            return wrong(line.repeat, parser.value(line.repeat),
                         QStringLiteral("seconds above 0, at most a day"));
    }
    // Unlike repeat, 0 is allowed: linger() then skips its wait and only reports the bytes still
    // pending.
    options.linger = parser.value(line.linger).toDouble(&ok);
    if (!ok || !(options.linger >= 0) || options.linger > kMaxSeconds)
        return wrong(line.linger, parser.value(line.linger), QStringLiteral("seconds from 0 to a day"));
    if (parser.value(line.split) == QLatin1String("random"))
        options.split = BlockSplitter::Mode::Random;
    else if (parser.value(line.split) != QLatin1String("none"))
        return wrong(line.split, parser.value(line.split), QStringLiteral("random or none"));
    options.noise = parser.isSet(line.noise);
    options.startOnInput = parser.isSet(line.startOnInput);
    return true;
}

// Reads the values of the options that say where the bytes go into options.
bool readOutputOptions(const QCommandLineParser &parser, const CommandLine &line, Options &options)
{
    options.device = parser.value(line.device);
    if (parser.isSet(line.device) && options.device.isEmpty())
        return wrong(line.device, options.device, QStringLiteral("the path of a serial device"));
    // Relies on readTransferOptions() having stored the speed already, so the two readers must run
    // in this order.
    if (!options.device.isEmpty() && options.baud == 0)
        return wrong(line.baud, parser.value(line.baud),
                     QStringLiteral("a speed above 0 for a serial device"));
    options.streamFile = parser.value(line.streamFile);
    if (parser.isSet(line.streamFile) && options.streamFile.isEmpty())
        return wrong(line.streamFile, options.streamFile, QStringLiteral("a file path"));
    return true;
}

// Parses the command line into options; prints the problem and returns nothing when it is wrong.
std::optional<Options> parseOptions(QCommandLineParser &parser, const QCoreApplication &app)
{
    const CommandLine line;
    parser.setApplicationDescription(description());
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({line.records, line.baud, line.seed, line.repeat, line.linger, line.split, line.noise,
                       line.startOnInput, line.device, line.streamFile});

    // parse() is used and not process(), which would end the program itself with status 1 on an
    // error; this way main() can return 2. The price is that help and version have to be handled
    // by hand below; both calls exit and do not return.
    if (!parser.parse(app.arguments())) {
        say(parser.errorText() + QStringLiteral("; try --help"));
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty()) {
        say(QStringLiteral("unexpected argument \"%1\"; try --help")
                .arg(parser.positionalArguments().first()));
        return std::nullopt;
    }

    Options options;
    if (!readTransferOptions(parser, line, options) || !readOutputOptions(parser, line, options))
        return std::nullopt;
    return options;
}

// Turns seconds with a fraction into clock ticks, cutting off what is below one tick: with a
// nanosecond clock 0.5 becomes 500,000,000. The value must be within kMaxSeconds, which the option
// readers ensure.
Clock::duration seconds(double value)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

// Sends one transfer, block by block, each block once the line would have carried its last byte.
// Every byte that went out is also written to stream and counted in sent. Returns false when stopped by
// a signal.
bool sendTransfer(InstrumentLine &line, const QByteArray &transfer, const LinePacer &pacer,
                  BlockSplitter &splitter, QFile *stream, qint64 &sent)
{
    // Every due time is reckoned from this one start and the total offset, so a late wake-up
    // delays one block but does not add up over the transfer. At 9600 baud, blocks of 9 bytes are
    // due 9.375 ms and 18.75 ms after the start.
    const Clock::time_point start = Clock::now();
    qsizetype offset = 0;
    while (offset < transfer.size()) {
        // The block must be at least 1 byte and at most what is left: with 0 the outer loop would
        // never advance, with more the write would run past the end of transfer.
        const qsizetype block = splitter.nextBlock(transfer.size() - offset);
        if (!StopRequest::sleepUntil(start + pacer.duration(offset + block)))
            return false;
        // A write may take only part of the block, so the loop goes on from the new offset until
        // the block is through, looking at the stop flag before each try so that a reader that
        // takes nothing cannot hold up a stop.
        for (qsizetype end = offset + block; offset < end;) {
            if (StopRequest::requested())
                return false;
            // Only the bytes the line accepted are copied to the stream file, and they are flushed
            // at once, so the file matches what was sent even when a signal ends the transfer
            // midway.
            const qsizetype written = line.write(transfer.constData() + offset, end - offset);
            if (written > 0 && stream &&
                (stream->write(transfer.constData() + offset, written) != written || !stream->flush()))
                throw PlatformError(
                    QStringLiteral("cannot write %1: %2").arg(stream->fileName(), stream->errorString()));
            offset += written;
            sent += written;
        }
    }
    return true;
}

// Waits for a line on standard input, or for its end. Returns false when stopped by a signal meanwhile.
bool waitForStart()
{
    // poll() comes back after at most one slice, on a timeout or an interrupting signal with a
    // result of 0 or less, and the flag is then looked at again.
    while (!StopRequest::requested()) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, int(StopRequest::kSlice.count())) <= 0)
            continue;
        char byte = 0;
        // One byte at a time straight from the descriptor: buffered input could hold the line end
        // where poll() does not see it, and input after the line end is left unread.
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        // End of input and read errors other than an interruption also count as the start, so a
        // closed standard input does not block the program. Other bytes before the line end are
        // dropped.
        if (got == 0 || (got < 0 && errno != EINTR) || (got == 1 && byte == '\n'))
            return true;
    }
    return false;
}

// Waits until the reader has taken every byte (the line stayed empty for a moment), at most until deadline.
void linger(const InstrumentLine &line, Clock::time_point deadline)
{
    // Counting from now means that even a line already empty is watched for the full 200 ms. Each
    // look that finds bytes pending restarts the count: if the last such look is at 1.00 s, the
    // wait ends at the first look from 1.20 s on.
    Clock::time_point emptySince = Clock::now();
    while (Clock::now() < deadline) {
        if (line.pending() > 0)
            emptySince = Clock::now();
        else if (Clock::now() - emptySince >= kDrainedFor)
            return;
        if (!StopRequest::sleepUntil(std::min(deadline, Clock::now() + kDrainPoll)))
            return;
    }
    // Reached only when the deadline has passed; a drained line or a stop request returns above
    // without a message.
    if (line.pending() > 0)
        say(QStringLiteral("%1 bytes were not taken by the reader before closing the line")
                .arg(line.pending()));
}

// Opens the line, then sends transfers until the single one is done or a signal comes; both give
// status 0, while failures leave as PlatformError. The line is opened before the stream file, so
// when that fails an existing stream file is not truncated.
int run(const Options &options)
{
    std::unique_ptr<InstrumentLine> line = options.device.isEmpty()
                                               ? InstrumentLine::openPty(options.baud)
                                               : InstrumentLine::openDevice(options.device, options.baud);
    std::unique_ptr<QFile> stream;
    if (!options.streamFile.isEmpty()) {
        stream = std::make_unique<QFile>(options.streamFile);
        if (!stream->open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw PlatformError(
                QStringLiteral("cannot create %1: %2").arg(options.streamFile, stream->errorString()));
    }
    // The first line of standard output is the path for the reader; scripts wait for it.
    std::printf("%s\n", qPrintable(line->path()));
    // Into a pipe standard output is buffered in full, so without the flush a waiting script would
    // not see the path while the program runs.
    std::fflush(stdout);
    say(QStringLiteral("sending on %1 at %2, seed %3")
            .arg(line->path(), options.baud > 0 ? QStringLiteral("%1 baud").arg(options.baud)
                                                : QStringLiteral("full speed"))
            .arg(options.seed));
    if (options.startOnInput && !waitForStart()) {
        say(QStringLiteral("stopped before the first transfer"));
        return 0;
    }

    const LinePacer pacer(options.baud);
    InstrumentStream instrument(options.seed);
    instrument.setNoise(options.noise);
    // The step is what the line carries in 10 ms: at 9600 baud 96 bits, so 9 bytes; at 300 baud 3
    // bits, raised to 1 byte. At full speed it is 0, which stands for no limit. Instrument and
    // splitter live across all transfers, so neither starts over from the seed.
    BlockSplitter splitter(options.split, options.seed, pacer.bytesWithin(LinePacer::kStep));
    int transfers = 0;
    qint64 sent = 0;
    for (Clock::time_point start = Clock::now();;) {
        const QByteArray transfer = instrument.nextTransfer(options.records);
        // A transfer cut short is not counted in transfers, but its bytes are already in sent,
        // which is passed by reference.
        if (!sendTransfer(*line, transfer, pacer, splitter, stream.get(), sent))
            break;
        ++transfers;
        say(QStringLiteral("transfer %1 sent: %2 records, %3 bytes")
                .arg(transfers)
                .arg(options.records)
                .arg(transfer.size()));
        if (options.repeat <= 0) {
            linger(*line, Clock::now() + seconds(options.linger));
            return 0;
        }
        // One period after the last start; at once when that transfer overran its period.
        start = std::max(start + seconds(options.repeat), Clock::now());
        // Lost time is not made up: with a period of 2 s and a transfer that took 5 s, the next
        // starts at 5 s and the one after it not before 7 s.
        if (!StopRequest::sleepUntil(start))
            break;
    }
    say(QStringLiteral("stopped after %1 complete transfers, %2 bytes sent").arg(transfers).arg(sent));
    return 0;
}
} // namespace

// Parses first and installs the signal handlers only then, before run() opens anything; from there
// on a signal merely sets the flag, so each wait in run() has to look at it. By the time the error
// is printed, the line and stream file owned by run() have been destroyed.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fumo-instrument"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FUMO_VERSION));
    QCommandLineParser parser;
    const std::optional<Options> options = parseOptions(parser, app);
    if (!options)
        return kUsageError;
    StopRequest::install();
    try {
        return run(*options);
    } catch (const PlatformError &error) {
        say(error.message());
        return kLineError;
    }
}
