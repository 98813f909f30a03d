// fumo_bench_program: fumo itself, started exactly as main starts it, with measuring points added: when its
// window and the first received byte show, CPU time and resident memory at given amounts received, and the
// time to save and to print. bench/measure-program.sh runs it against the instrument simulator. Linux only:
// it reads /proc/self/status.
#include "Application.h"
#include "InstrumentStream.h"
#include "PlatformError.h"
#include "ProcessTuning.h"
#include "SerialDrv.h"
#include "Transcript.h"
#include "TranscriptFile.h"
#include "TranscriptPrinting.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>

namespace {
using Clock = std::chrono::steady_clock;

// Measures the real program from the outside by hanging two observers on it. PaintWatch reports
// from the view's paints, and a second receiver of OnReceiveData counts bytes and reports at each
// checkpoint. Both work on variables local to main, which stay valid because the event loop runs
// inside main. The last checkpoint queues saveAndPrint and then ends the loop; without checkpoints
// the first paint with text ends it. Results go to stdout through report, while every error and
// the timeout leave through fail.
struct Options
{
    // Zero means not given, and the two lines timed from the launch are then left out.
    double launched = 0;       // wall-clock second (with fraction) at which the script started the program
    int inBufSize = 0;         // 0: the main window's own receive size
    // Strictly ascending, because the receive handler walks the list with a single index and never
    // looks back. An empty list makes the first paint with text end the program.
    QList<qint64> checkpoints; // bytes received at which to report, ascending
    QString savePath;
    int printLines = 0;
    QString pdfPath;
    int timeoutSeconds = 1800;
};

// User plus system time of all threads of the process since it started. Callers take the
// difference of two calls.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A "Vm...:  1234 kB" entry of /proc/self/status, in KiB.
qint64 statusNumber(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Matching from the start of the line keeps voluntary_ctxt_switches from finding the
        // nonvoluntary_ctxt_switches entry, and the colon rules out longer keys. For VmRSS, the
        // rest of "VmRSS:  1234 kB" is trimmed to "1234 kB", whose first word gives 1234. Entries
        // without a unit parse the same way.
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Uses the system clock because the start was taken by another process as seconds since 1970,
// which a steady clock's reading cannot be compared with. A clock adjustment in between shifts the
// result.
double secondsSinceLaunch(double launched)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - launched;
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The values pass through C varargs, so each must have exactly the type its format names; callers
// therefore cast sizes to qint64 for %lld. The flush lets a script reading a pipe see each line as
// soon as it is measured.
void report(const char *format, auto... values)
{
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString &reason)
{
    std::fprintf(stderr, "fumo_bench_program: %s\n", qPrintable(reason));
    // _Exit does not flush stdio buffers, so output still pending would be lost without this.
    std::fflush(stdout);
    // Also from inside a modal dialog's loop, which would otherwise keep the program waiting.
    std::_Exit(1);
}

// Turns the command line into checked Options. A bad value ends the program in fail, so the caller
// needs no error path; process() itself exits on --help and on unknown options.
Options parseOptions(const QApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Runs fumo as main does (fumo.ini from XDG_CONFIG_HOME) and prints measurements as "
                       "lines of a key and "
                       "values. Without checkpoints it ends once the first received byte has been shown."));
    parser.addHelpOption();
    const QCommandLineOption launched(
        QStringLiteral("launched"),
        QStringLiteral("When the program was started, in seconds since 1970 "
                       "(bash's $EPOCHREALTIME): start-up times are measured from it."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption inBufSize(
        QStringLiteral("in-buf-size"),
        QStringLiteral("ComPortInBufSize of the main window's driver, the most bytes taken per 10 ms tick "
                       "(1 to 65535; default: the program's own). A larger one receives faster than the "
                       "program does, to reach large amounts sooner."),
        QStringLiteral("BYTES"));
    const QCommandLineOption checkpoints(
        QStringLiteral("checkpoints"),
        QStringLiteral("Comma-separated amounts received (bytes) at which to report CPU time and memory."),
        QStringLiteral("BYTES,..."));
    const QCommandLineOption save(QStringLiteral("save"),
                                  QStringLiteral("After the last checkpoint, save the transcript to PATH."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption printLines(QStringLiteral("print-lines"),
                                        QStringLiteral("After the last checkpoint, print this many lines of "
                                                       "instrument records to the PDF file given by --pdf."),
                                        QStringLiteral("LINES"));
    const QCommandLineOption pdf(QStringLiteral("pdf"), QStringLiteral("The PDF file to print to."),
                                 QStringLiteral("PATH"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Give up after SECONDS (default 1800)."),
                                     QStringLiteral("SECONDS"));
    parser.addOptions({launched, inBufSize, checkpoints, save, printLines, pdf, timeout});
    parser.process(app);

    Options options;
    bool ok = true;
    if (parser.isSet(launched))
        options.launched = parser.value(launched).toDouble(&ok);
    if (!ok)
        fail(QStringLiteral("--launched: expected seconds since 1970"));
    if (parser.isSet(inBufSize)) {
        options.inBufSize = parser.value(inBufSize).toInt(&ok);
        if (!ok || options.inBufSize < 1 || options.inBufSize > 65535)
            fail(QStringLiteral("--in-buf-size: expected 1 to 65535"));
    }
    // Without the option the value is empty and SkipEmptyParts yields no entries, so the list
    // stays empty. "1000,5000" is accepted; "5000,5000" is refused because each amount must exceed
    // the one before.
    for (const QString &value : parser.value(checkpoints).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const qint64 bytes = value.toLongLong(&ok);
        if (!ok || bytes < 1 || (!options.checkpoints.isEmpty() && bytes <= options.checkpoints.last()))
            fail(QStringLiteral("--checkpoints: expected ascending byte counts"));
        options.checkpoints.append(bytes);
    }
    options.savePath = parser.value(save);
    if (parser.isSet(printLines)) {
        options.printLines = parser.value(printLines).toInt(&ok);
        if (!ok || options.printLines < 1 || !parser.isSet(pdf))
            fail(QStringLiteral("--print-lines: expected a number of lines, and --pdf"));
    }
    options.pdfPath = parser.value(pdf);
    if (parser.isSet(timeout))
        options.timeoutSeconds = parser.value(timeout).toInt(&ok);
    // Earlier conversion failures have already ended the program, so ok can be false here only
    // because of --timeout.
    if (!ok || options.timeoutSeconds < 1)
        fail(QStringLiteral("--timeout: expected seconds"));
    // The last checkpoint is the only place that starts saving and printing, so without one these
    // options would be ignored silently.
    if ((!options.savePath.isEmpty() || options.printLines > 0) && options.checkpoints.isEmpty())
        fail(QStringLiteral("--save and --print-lines follow the last checkpoint: give --checkpoints"));
    return options;
}

// Saves what was received, but prints a separate transcript of generated records, so that the
// print time depends on the requested line count and not on the amount received. A PlatformError
// passes to the caller, which turns it into a failure exit.
void saveAndPrint(const Options &options, TMainForm &form, const QFont &font)
{
    if (!options.savePath.isEmpty()) {
        const double cpuBefore = cpuSeconds();
        const Clock::time_point before = Clock::now();
        saveTranscript(form.transcript(), options.savePath);
        report("save_s %.3f cpu_s %.3f bytes %lld", secondsBetween(before, Clock::now()),
               cpuSeconds() - cpuBefore, qint64(QFileInfo(options.savePath).size()));
    }
    if (options.printLines > 0) {
        // Records as the instrument sends them, less the final LF: exactly printLines lines.
        InstrumentStream instrument(1);
        QByteArray records = instrument.nextTransfer(options.printLines);
        records.chop(1);
        Transcript transcript;
        transcript.append(records.constData(), records.size());
        QPrinter &printer = form.printer();
        // Set explicitly so that the output is a PDF whatever suffix the path has.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(options.pdfPath);
        const double cpuBefore = cpuSeconds();
        const Clock::time_point before = Clock::now();
        printTranscript(transcript, printer, font);
        report("print_s %.3f cpu_s %.3f lines %lld pdf_bytes %lld", secondsBetween(before, Clock::now()),
               cpuSeconds() - cpuBefore, qint64(transcript.lineCount()),
               qint64(QFileInfo(options.pdfPath).size()));
    }
}

// Watches the view's paints: the first one is the window shown, the first with text the first byte shown.
// Each moment is taken once the paint is done, from the next pass of the event loop. It counts them all.
class PaintWatch : public QObject
{
public:
    PaintWatch(TranscriptView *view, std::function<void(bool withText)> painted)
        : m_view(view), m_painted(std::move(painted))
    {
        view->installEventFilter(this);
    }

    qint64 paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the event before the view handles it, so the callback is queued to run
        // after the painting. Whether there is text is decided now, since a block arriving before
        // the queued call would not be in this picture.
        if (watched == m_view && event->type() == QEvent::Paint) {
            ++paints;
            const bool withText = m_view->transcript() && !m_view->transcript()->isEmpty();
            QTimer::singleShot(0, this, [this, withText] { m_painted(withText); });
        }
        // Lets the view go on to handle the paint; returning true would leave it undrawn.
        return false;
    }

private:
    TranscriptView *m_view;
    std::function<void(bool)> m_painted;
};
} // namespace

int main(int argc, char *argv[])
{
    ProcessTuning::tuneMemoryAllocator();
    QApplication app(argc, argv);
    const Options options = parseOptions(app);
    // Fires only while an event loop is running, so a save or print that blocks the thread is not
    // cut short.
    QTimer::singleShot(std::chrono::seconds(options.timeoutSeconds),
                       [] { fail(QStringLiteral("timed out")); });

    FumoProgram fumo;
    // The watch below is in place before the first paint: the window shows in the event loop.
    if (!fumo.start())
        fail(QStringLiteral("asked to stop while starting"));
    TMainForm &form = fumo.mainForm();
    TSerialDriver *driver = form.serialDriver();
    // Without a port no byte would ever arrive and the run would only end at the timeout.
    if (!driver->IsPortOpen())
        fail(QStringLiteral("the port did not open: ") + driver->lastError());
    if (options.inBufSize > 0)
        driver->setComPortInBufSize(quint16(options.inBufSize));

    auto *view = form.findChild<TranscriptView *>(QStringLiteral("Memo"));
    if (!view)
        fail(QStringLiteral("the main window has no Memo"));
    // The view paints again and again; these flags make each report appear once. If the first
    // paint already has text, both reports come from the same callback.
    bool windowShown = false;
    bool firstByteShown = false;
    PaintWatch watch(view, [&](bool withText) {
        if (!windowShown) {
            windowShown = true;
            report("start_rss_kib %lld", statusNumber("VmRSS"));
            if (options.launched > 0)
                report("window_shown_s %.4f", secondsSinceLaunch(options.launched));
        }
        if (withText && !firstByteShown) {
            firstByteShown = true;
            report("first_byte_rss_kib %lld", statusNumber("VmRSS"));
            if (options.launched > 0)
                report("first_byte_shown_s %.4f", secondsSinceLaunch(options.launched));
            if (options.checkpoints.isEmpty())
                QCoreApplication::exit(0);
        }
    });

    // Connected after the main window's handler, so each block is in the transcript when it is counted.
    qint64 received = 0;
    qsizetype nextCheckpoint = 0;
    double cpuAtFirstByte = 0;
    qint64 paintsAtFirstByte = 0;
    qint64 wakeUpsAtFirstByte = 0;
    Clock::time_point firstByteAt;
    QObject::connect(
        driver, &TSerialDriver::OnReceiveData, &form, [&](TSerialDriver *, const char *, qint32 size) {
            // The baselines are taken when the first block arrives, after the main window has
            // handled it. Its bytes count towards received, but the cost of that handling stays
            // out of the differences.
            if (received == 0) {
                cpuAtFirstByte = cpuSeconds();
                firstByteAt = Clock::now();
                paintsAtFirstByte = watch.paints;
                // The kernel keeps this count per thread, and /proc/self/status gives the main
                // thread's, which here is the one running the event loop.
                wakeUpsAtFirstByte = statusNumber("voluntary_ctxt_switches");
            }
            received += size;
            // One block reports at most one checkpoint, with the amount really received. With
            // checkpoints 1000 and 1500 and blocks of 2048 bytes, the first is reported at 2048
            // and the second at 4096. After the last one the index equals the size, and later
            // blocks return here.
            if (nextCheckpoint >= options.checkpoints.size() ||
                received < options.checkpoints[nextCheckpoint])
                return;
            report("checkpoint_bytes %lld cpu_s %.3f wall_s %.3f rss_kib %lld hwm_kib %lld "
                   "transcript_bytes %lld paints %lld wakeups %lld",
                   received, cpuSeconds() - cpuAtFirstByte, secondsBetween(firstByteAt, Clock::now()),
                   statusNumber("VmRSS"), statusNumber("VmHWM"), qint64(form.transcript().byteCount()),
                   watch.paints - paintsAtFirstByte,
                   statusNumber("voluntary_ctxt_switches") - wakeUpsAtFirstByte);
            if (++nextCheckpoint < options.checkpoints.size())
                return;
            // Saving and printing run from the event loop, as the menu commands do, with the
            // port closed so that nothing else runs meanwhile.
            QTimer::singleShot(0, &form, [&] {
                driver->ClosePort();
                // Exceptions must not escape into Qt's event loop, which does not support them, so
                // a failed save or print is caught here.
                try {
                    saveAndPrint(options, form, view->font());
                } catch (const PlatformError &error) {
                    fail(error.message());
                }
                QCoreApplication::exit(0);
            });
        });

    return app.exec();
}
