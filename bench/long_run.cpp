// A long run of the whole program: the instrument simulator sends for a given time at line pace, with
// random block splits and noise, into fumo's windows set up as main() sets them up. At the end the
// transcript is saved through the Save command's own function and compared byte for byte with the
// stream file put through the byte rules, and fumo's memory and CPU time per tick over the run are
// checked for growth.
//
// Usage: bench_long_run --instrument PATH --out DIR [--minutes M] [--baud B] [--seed S] [--sample S]
// Writes DIR/stream.bin (what the simulator sent), DIR/saved.csv (what fumo saved), DIR/samples.csv
// (one line per sample) and a summary on standard output. Exit status 0 when every byte matches and
// nothing grew, 1 otherwise, 2 for a wrong command line.
#include "Application.h"
#include "InstrumentStream.h"
#include "LinePacer.h"
#include "PlatformError.h"
#include "ReferenceTranscript.h"
#include "SerialDrv.h"
#include "TranscriptFile.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// The simulator writes each transfer in blocks of 1 to 4096 bytes; at the end it waits this long at
// most for fumo to take the last of them.
constexpr int kLingerSeconds = 30;
// Memory that fumo may gain over the run beyond the transcript's own bytes.
constexpr double kMaxOverheadGrowthMiB = 16;
// CPU time per tick in the last quarter of the run, relative to the first quarter.
constexpr double kMaxCpuPerTickGrowth = 1.5;
// Below this much CPU time per tick, differences are noise of the clock, not growth.
constexpr double kCpuPerTickFloorMicroseconds = 20;

struct Sample
{
    double seconds = 0;
    double rssMiB = 0;
    double cpuSeconds = 0;
    qint64 ticks = 0;
    qint64 bytes = 0;
    qint64 lines = 0;

    // Memory beyond what the transcript itself must hold: its bytes and one offset per line.
    double overheadMiB() const
    {
        return rssMiB - double(bytes + lines * qint64(sizeof(qsizetype))) / 1048576;
    }
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / 1048576 : 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The number of records whose stream lasts at least the given time at the given speed.
int recordsFor(double seconds, qint64 baud, quint64 seed)
{
    const qint64 bytes = qint64(seconds * double(baud) / LinePacer::kBitsPerByte);
    InstrumentStream stream(seed);
    stream.setNoise(true);
    qint64 total = 0;
    int records = 0;
    while (total < bytes) {
        total += stream.nextRecord().size();
        ++records;
    }
    return std::max(records, 1);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LongRun : public QObject
{
public:
    LongRun(QString instrument, QString outDir, int records, double streamSeconds, qint64 baud, quint64 seed,
            int sampleSeconds)
        : m_instrument(std::move(instrument)), m_out(std::move(outDir)), m_records(records),
          m_streamSeconds(streamSeconds), m_baud(baud), m_seed(seed), m_sampleSeconds(sampleSeconds)
    {}

    int run()
    {
        if (!m_config.isValid() || !QDir().mkpath(m_out)) {
            out() << "cannot create the configuration or output folder" << Qt::endl;
            return 1;
        }
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        // Its journals too: no journal of another run may be offered at its start.
        qputenv("XDG_STATE_HOME", QDir(m_config.path()).filePath(QStringLiteral("state")).toLocal8Bit());
        const QString line = startSimulator();
        if (line.isEmpty())
            return 1;
        QFile ini(m_config.filePath(QStringLiteral("fumo.ini")));
        if (!ini.open(QIODevice::WriteOnly) ||
            ini.write("[Application]\nComport=1\n[Ports]\nCOM1=" + QFile::encodeName(line) + "\n") < 0) {
            out() << "cannot write " << ini.fileName() << Qt::endl;
            return 1;
        }
        ini.close();

        FumoProgram fumo;
        if (!fumo.start()) {
            out() << "fumo was asked to stop while it started" << Qt::endl;
            return 1;
        }
        m_form = &fumo.mainForm();
        TSerialDriver *driver = m_form->serialDriver();
        if (!driver->IsPortOpen()) {
            out() << "fumo did not connect: " << driver->lastError() << Qt::endl;
            return 1;
        }
        // The driver's poll timer is its only child timer; its ticks are what the figures are per.
        const auto *pollTimer = driver->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
        connect(pollTimer, &QTimer::timeout, this, [this] { ++m_ticks; });
        connect(driver, &TSerialDriver::portLost, this, [this](const QString &reason) {
            m_lostReason = reason;
            sample();
            QCoreApplication::quit();
        });

        m_samples.setFileName(QDir(m_out).filePath(QStringLiteral("samples.csv")));
        if (!m_samples.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            out() << "cannot write " << m_samples.fileName() << Qt::endl;
            return 1;
        }
        m_samples.write("seconds,rss_mib,cpu_seconds,ticks,bytes,lines\n");
        m_clock.start();
        m_cpuAtStart = cpuSeconds();
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, this, &LongRun::sample);
        sampler.start(m_sampleSeconds * 1000);
        // The simulator closes its line once fumo has taken every byte, and fumo notices the loss. A run
        // that goes on far longer than the stream lasts has lost its way.
        QTimer::singleShot(std::chrono::seconds(qint64(m_streamSeconds) + kLingerSeconds + 300), this, [] {
            out() << "the simulator's line was not lost in time" << Qt::endl;
            QCoreApplication::exit(1);
        });
        sample();
        if (QCoreApplication::exec() != 0)
            return 1;

        m_simulator.waitForFinished(kLingerSeconds * 1000 + 5000);
        const QString simulatorErrors = QString::fromLocal8Bit(m_simulator.readAllStandardError());
        return finish(simulatorErrors);
    }

private:
    QString startSimulator()
    {
        m_simulator.setProgram(m_instrument);
        m_simulator.setArguments({QStringLiteral("--records"), QString::number(m_records),
                                  QStringLiteral("--baud"), QString::number(m_baud), QStringLiteral("--seed"),
                                  QString::number(m_seed), QStringLiteral("--split"),
                                  QStringLiteral("random"), QStringLiteral("--noise"),
                                  QStringLiteral("--linger"), QString::number(kLingerSeconds),
                                  QStringLiteral("--stream-file"), streamPath()});
        m_simulator.start();
        if (!m_simulator.waitForStarted() || !m_simulator.waitForReadyRead(10000)) {
            out() << "the simulator did not start: " << m_simulator.errorString()
                  << QString::fromLocal8Bit(m_simulator.readAllStandardError()) << Qt::endl;
            return {};
        }
        while (!m_simulator.canReadLine() && m_simulator.waitForReadyRead(10000)) {
        }
        return QString::fromLocal8Bit(m_simulator.readLine()).trimmed();
    }

    QString streamPath() const { return QDir(m_out).filePath(QStringLiteral("stream.bin")); }

    void sample()
    {
        const Transcript &transcript = m_form->transcript();
        Sample s{double(m_clock.elapsed()) / 1000, residentMiB(),
                 cpuSeconds() - m_cpuAtStart,      m_ticks,
                 transcript.byteCount(),           transcript.lineCount()};
        m_history.push_back(s);
        m_samples.write(QStringLiteral("%1,%2,%3,%4,%5,%6\n")
                            .arg(s.seconds, 0, 'f', 1)
                            .arg(s.rssMiB, 0, 'f', 2)
                            .arg(s.cpuSeconds, 0, 'f', 3)
                            .arg(s.ticks)
                            .arg(s.bytes)
                            .arg(s.lines)
                            .toLatin1());
        m_samples.flush();
    }

    int finish(const QString &simulatorErrors)
    {
        bool ok = true;
        out() << "simulator: exit status " << m_simulator.exitCode() << "\n" << simulatorErrors;
        if (m_simulator.exitStatus() != QProcess::NormalExit || m_simulator.exitCode() != 0)
            ok = false;
        out() << "fumo: " << m_lostReason << "\n";

        const QString savedPath = QDir(m_out).filePath(QStringLiteral("saved.csv"));
        try {
            saveTranscript(m_form->transcript(), savedPath);
        } catch (const PlatformError &error) {
            out() << "saving failed: " << error.message() << Qt::endl;
            return 1;
        }
        const QByteArray stream = readAll(streamPath());
        ReferenceTranscript reference;
        reference.append(stream.constData(), stream.size());
        const std::string expected = reference.savedFile();
        const QByteArray saved = readAll(savedPath);
        const bool same = saved.size() == qsizetype(expected.size()) &&
                          std::equal(saved.begin(), saved.end(), expected.begin());
        out() << QStringLiteral("stream: %1 bytes, %2 records; saved file: %3 bytes, %4 lines: %5\n")
                     .arg(stream.size())
                     .arg(m_records)
                     .arg(saved.size())
                     .arg(m_form->transcript().lineCount())
                     .arg(same ? QStringLiteral("matches the reference byte for byte")
                               : QStringLiteral("DIFFERS from the reference (%1 bytes expected)")
                                     .arg(expected.size()));
        ok = ok && same && stream.size() > 0;
        return growthWithinBounds() && ok ? 0 : 1;
    }

    // Compares the first and the last quarter of the samples taken while data flowed.
    bool growthWithinBounds()
    {
        std::vector<Sample> flowing;
        for (const Sample &s : m_history) {
            if (s.bytes > 0)
                flowing.push_back(s);
        }
        if (flowing.size() < 8) {
            out() << "too few samples to judge growth (" << flowing.size() << ")" << Qt::endl;
            return false;
        }
        std::vector<double> cpuPerTick, overhead;
        for (size_t i = 1; i < flowing.size(); ++i) {
            const qint64 ticks = flowing[i].ticks - flowing[i - 1].ticks;
            cpuPerTick.push_back(
                ticks > 0 ? (flowing[i].cpuSeconds - flowing[i - 1].cpuSeconds) / double(ticks) * 1e6 : 0);
            overhead.push_back(flowing[i].overheadMiB());
        }
        const size_t quarter = cpuPerTick.size() / 4;
        const auto firstQuarter = [quarter](const std::vector<double> &v) {
            return median(std::vector<double>(v.begin(), v.begin() + qsizetype(quarter)));
        };
        const auto lastQuarter = [quarter](const std::vector<double> &v) {
            return median(std::vector<double>(v.end() - qsizetype(quarter), v.end()));
        };
        const double cpuFirst = firstQuarter(cpuPerTick), cpuLast = lastQuarter(cpuPerTick);
        const double overheadFirst = firstQuarter(overhead), overheadLast = lastQuarter(overhead);
        const Sample &last = m_history.back();
        const double ticksPerSecond = double(last.ticks) / std::max(last.seconds, 1.0);
        const bool cpuFlat =
            cpuLast <= std::max(cpuFirst * kMaxCpuPerTickGrowth, kCpuPerTickFloorMicroseconds);
        const bool memoryFlat = overheadLast - overheadFirst <= kMaxOverheadGrowthMiB;

        out() << QStringLiteral("run: %1 s, %2 ticks (%3 per second), %4 s of CPU time (%5 %)\n")
                     .arg(last.seconds, 0, 'f', 0)
                     .arg(last.ticks)
                     .arg(ticksPerSecond, 0, 'f', 1)
                     .arg(last.cpuSeconds, 0, 'f', 1)
                     .arg(100 * last.cpuSeconds / std::max(last.seconds, 1.0), 0, 'f', 1)
              << QStringLiteral("CPU per tick, median: first quarter %1 us, last quarter %2 us: %3\n")
                     .arg(cpuFirst, 0, 'f', 1)
                     .arg(cpuLast, 0, 'f', 1)
                     .arg(cpuFlat ? QStringLiteral("flat") : QStringLiteral("GREW"))
              << QStringLiteral("resident memory: first sample %1 MiB, last %2 MiB; transcript %3 MiB\n")
                     .arg(m_history.front().rssMiB, 0, 'f', 1)
                     .arg(last.rssMiB, 0, 'f', 1)
                     .arg(double(last.bytes) / 1048576, 0, 'f', 1)
              << QStringLiteral("memory beyond the transcript, median: first quarter %1 MiB, last quarter %2 "
                                "MiB: %3\n")
                     .arg(overheadFirst, 0, 'f', 1)
                     .arg(overheadLast, 0, 'f', 1)
                     .arg(memoryFlat ? QStringLiteral("flat") : QStringLiteral("GREW"))
              << Qt::flush;
        return cpuFlat && memoryFlat;
    }

    QString m_instrument;
    QString m_out;
    int m_records;
    double m_streamSeconds;
    qint64 m_baud;
    quint64 m_seed;
    int m_sampleSeconds;
    QTemporaryDir m_config;
    QProcess m_simulator;
    TMainForm *m_form = nullptr;
    QFile m_samples;
    QElapsedTimer m_clock;
    double m_cpuAtStart = 0;
    qint64 m_ticks = 0;
    std::vector<Sample> m_history;
    QString m_lostReason;
};

} // namespace

int main(int argc, char *argv[])
{
    // The windows are real but need no screen.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption instrument(
        QStringLiteral("instrument"), QStringLiteral("The fumo-instrument program."), QStringLiteral("PATH"));
    const QCommandLineOption outDir(QStringLiteral("out"), QStringLiteral("Folder for the run's files."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption minutes(QStringLiteral("minutes"),
                                     QStringLiteral("How long the stream lasts (30)."), QStringLiteral("M"),
                                     QStringLiteral("30"));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Line speed (115200)."),
                                  QStringLiteral("B"), QStringLiteral("115200"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of records, noise and splits (1)."),
                                  QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption sample(QStringLiteral("sample"), QStringLiteral("Seconds between samples (10)."),
                                    QStringLiteral("S"), QStringLiteral("10"));
    parser.addOptions({instrument, outDir, minutes, baud, seed, sample});
    parser.process(app);

    bool minutesOk = false, baudOk = false, seedOk = false, sampleOk = false;
    const double runMinutes = parser.value(minutes).toDouble(&minutesOk);
    const qint64 lineBaud = parser.value(baud).toLongLong(&baudOk);
    const quint64 runSeed = parser.value(seed).toULongLong(&seedOk);
    const int sampleSeconds = parser.value(sample).toInt(&sampleOk);
    if (parser.value(instrument).isEmpty() || parser.value(outDir).isEmpty() || !minutesOk ||
        !(runMinutes > 0) || !baudOk || lineBaud <= 0 || !seedOk || !sampleOk || sampleSeconds <= 0) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }

    const int records = recordsFor(runMinutes * 60, lineBaud, runSeed);
    out() << QStringLiteral("long run: %1 records at %2 baud (about %3 minutes), seed %4\n")
                 .arg(records)
                 .arg(lineBaud)
                 .arg(runMinutes)
                 .arg(runSeed)
          << Qt::flush;
    LongRun run(parser.value(instrument), parser.value(outDir), records, runMinutes * 60, lineBaud, runSeed,
                sampleSeconds);
    return run.run();
}
