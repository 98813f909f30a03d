// Benchmarks of the receive path: how fast blocks become transcript lines, that appending a block and
// painting the view stay flat however large the transcript grows, and what a transcript byte costs in memory.
#include "Transcript.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr qsizetype kBlockSize = 2048; // the most the driver hands over in one tick
constexpr qsizetype kLongLineBytes = 50 << 20;
constexpr qsizetype kManyLines = 10'000'000;
constexpr QSize kViewSize(640, 480);

QByteArray zeroPadded(int number, int width)
{
    return QByteArray::number(number).rightJustified(width, '0');
}

// Typical records: STX, about 40 bytes of fields, EOT, CR LF.
QByteArray recordStream(qsizetype size)
{
    QByteArray stream;
    stream.reserve(size + 64);
    for (int n = 0; stream.size() < size; ++n)
        stream += "\x02" + zeroPadded(n % 10000, 4) + ",2024-06-11,12:34:56,S" + zeroPadded(n % 100000, 5) +
                  ",12.50\x04\r\n";
    return stream;
}

// Text without LF or STX: every byte extends the current line.
QByteArray lineStream(qsizetype size)
{
    QByteArray stream(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        stream[i] = i % 8 == 7 ? ' ' : char('a' + i % 26);
    return stream;
}

const QByteArray &records()
{
    static const QByteArray stream = recordStream(1 << 20);
    return stream;
}

// Hands the stream over in driver-sized blocks, from a running position so that blocks cut records
// anywhere, as the serial line does.
class Feeder
{
public:
    explicit Feeder(QByteArray stream) : m_stream(std::move(stream)) {}
    void feed(Transcript &transcript)
    {
        const qsizetype size = std::min(kBlockSize, m_stream.size() - m_at);
        transcript.append(m_stream.constData() + m_at, size);
        m_at = (m_at + size) % m_stream.size();
    }

private:
    QByteArray m_stream;
    qsizetype m_at = 0;
};

std::unique_ptr<Transcript> transcriptOfLines(qsizetype lines)
{
    auto transcript = std::make_unique<Transcript>();
    Feeder feeder(records());
    while (transcript->lineCount() < lines)
        feeder.feed(*transcript);
    return transcript;
}

// One record line, then a current line of lineBytes bytes without LF.
std::unique_ptr<Transcript> transcriptWithLine(qsizetype lineBytes)
{
    auto transcript = std::make_unique<Transcript>();
    transcript->append("\x02record\x04\r\n", 11);
    const QByteArray line = lineStream(lineBytes);
    for (qsizetype at = 0; at < line.size(); at += kBlockSize)
        transcript->append(line.constData() + at, std::min(kBlockSize, line.size() - at));
    return transcript;
}

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

qsizetype residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Runs first, while the allocator holds nothing from other benchmarks: after gigabytes of their small
// allocations come and go, the heap they leave behind makes any delta of VmRSS say more about it than
// about the transcript.
void BM_ResidentPerByte(benchmark::State &state)
{
    const qsizetype target = qsizetype(state.range(0)) << 20;
    for (auto _ : state) {
        malloc_trim(0); // memory freed by earlier benchmarks must not be counted against this one
        const qsizetype before = residentBytes();
        Transcript transcript;
        Feeder feeder(records());
        while (transcript.byteCount() < target)
            feeder.feed(transcript);
        const qsizetype after = residentBytes();
        state.counters["resident_per_byte"] = double(after - before) / double(transcript.byteCount());
        state.counters["lines"] = double(transcript.lineCount());
    }
}
BENCHMARK(BM_ResidentPerByte)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond);

void assemble(benchmark::State &state, const QByteArray &stream)
{
    for (auto _ : state) {
        Transcript transcript;
        for (qsizetype at = 0; at < stream.size(); at += kBlockSize)
            transcript.append(stream.constData() + at, std::min(kBlockSize, stream.size() - at));
        benchmark::DoNotOptimize(transcript.byteCount());
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

void BM_AssembleRecords(benchmark::State &state)
{
    assemble(state, recordStream(64 << 20));
}
BENCHMARK(BM_AssembleRecords)->Unit(benchmark::kMillisecond);

void BM_AssembleLongLine(benchmark::State &state)
{
    assemble(state, lineStream(64 << 20));
}
BENCHMARK(BM_AssembleLongLine)->Unit(benchmark::kMillisecond);

// Appends batches of blocks to a transcript of a given size, timed in the thread's CPU time so that
// other work on the machine does not count. After a batch the transcript is replaced (untimed) once it
// has grown a fifth past its starting size, keeping the measured size near the named one; the batch is
// small enough that a new small transcript takes it without reallocating. A transcript that only ever
// grows writes its new bytes into pages the system hands out fresh and cold, and so must every case
// here: small transcripts are kept to the end rather than freed, and the allocator gives its free memory
// back before each rebuild, so the small cases cannot write into pages just used and still in cache.
template <typename Build, typename Size>
void appendBlocks(benchmark::State &state, Build build, Size sizeOf, Feeder feeder)
{
    constexpr int kBatch = 8;
    // Large transcripts are rebuilt seldom, and keeping them would take gigabytes.
    constexpr qsizetype kKeepBelow = 1 << 20;
    std::vector<std::unique_ptr<Transcript>> used;
    std::unique_ptr<Transcript> transcript = build();
    const qsizetype limit = sizeOf(*transcript) + sizeOf(*transcript) / 5;
    long faults = 0;
    for (auto _ : state) {
        const long faultsBefore = minorFaults();
        const double start = threadSeconds();
        for (int k = 0; k < kBatch; ++k)
            feeder.feed(*transcript);
        const double stop = threadSeconds();
        faults += minorFaults() - faultsBefore;
        state.SetIterationTime(stop - start);
        if (sizeOf(*transcript) > limit) {
            if (transcript->byteCount() < kKeepBelow)
                used.push_back(std::move(transcript));
            transcript.reset();
            malloc_trim(0);
            transcript = build();
        }
    }
    const double blocks = double(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kBlockSize);
    state.counters["block_time"] =
        benchmark::Counter(blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["faults_per_block"] = double(faults) / blocks;
}

// On the virtual machines we measure on, the same work was seen to cost up to a quarter more in a
// process that holds a lot of memory, whatever memory the code touches. A small case with "beside" set keeps
// a transcript as large as the large case's resident while it runs, so that comparing the two shows what the
// transcript's own size costs. The large cases run next and free it first, so that they are not larger still.
template <typename Make> void keepBeside(std::unique_ptr<Transcript> &beside, bool wanted, Make make)
{
    if (wanted && !beside)
        beside = make();
    if (!wanted && beside) {
        beside.reset();
        malloc_trim(0);
    }
}

void BM_AppendRecords(benchmark::State &state)
{
    static std::unique_ptr<Transcript> beside;
    keepBeside(beside, state.range(1) != 0, [] { return transcriptOfLines(kManyLines); });
    const qsizetype lines = state.range(0);
    appendBlocks(
        state, [&] { return transcriptOfLines(lines); }, [](const Transcript &t) { return t.lineCount(); },
        Feeder(records()));
}
BENCHMARK(BM_AppendRecords)
    ->ArgNames({"lines", "beside"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({kManyLines, 0})
    ->MinTime(0.25)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_AppendToLine(benchmark::State &state)
{
    static std::unique_ptr<Transcript> beside;
    keepBeside(beside, state.range(1) != 0, [] { return transcriptWithLine(kLongLineBytes); });
    const qsizetype lineBytes = state.range(0);
    appendBlocks(
        state, [&] { return transcriptWithLine(lineBytes); },
        [](const Transcript &t) { return t.byteCount(); }, Feeder(lineStream(1 << 20)));
}
BENCHMARK(BM_AppendToLine)
    ->ArgNames({"line_bytes", "beside"})
    ->Args({40 << 10, 0})
    ->Args({40 << 10, 1})
    ->Args({kLongLineBytes, 0})
    ->MinTime(0.25)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void repaint(benchmark::State &state, const Transcript &transcript)
{
    TranscriptView view;
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    view.setFont(font);
    view.resize(kViewSize);
    view.setTranscript(&transcript);
    QImage image(kViewSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        view.render(&image);
    state.counters["rows"] = double(view.visibleRows().size());
}

void BM_Repaint(benchmark::State &state)
{
    const std::unique_ptr<Transcript> transcript = transcriptOfLines(state.range(0));
    repaint(state, *transcript);
}
BENCHMARK(BM_Repaint)->Arg(1000)->Arg(kManyLines)->Unit(benchmark::kMicrosecond);

void BM_RepaintLongLine(benchmark::State &state)
{
    const std::unique_ptr<Transcript> transcript = transcriptWithLine(state.range(0));
    repaint(state, *transcript);
}
BENCHMARK(BM_RepaintLongLine)
    ->ArgName("line_bytes")
    ->Arg(1 << 20)
    ->Arg(kLongLineBytes)
    ->Unit(benchmark::kMicrosecond);
} // namespace

// Prints the table as usual and keeps each benchmark's figure (its median when repeated), so that the
// flatness ratios can be printed after it.
class FlatnessReporter : public benchmark::ConsoleReporter
{
public:
    FlatnessReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median"))
                continue;
            const std::string name = run.run_name.function_name + '/' + run.run_name.args;
            const auto blockTime = run.counters.find("block_time");
            m_figures[name] =
                blockTime != run.counters.end() ? blockTime->second.value : run.GetAdjustedCPUTime();
        }
    }

    void printRatios() const
    {
        const struct
        {
            const char *what, *large, *small;
        } ratios[] = {
            {"append, 10^7 vs 10^3 lines, same process size", "BM_AppendRecords/lines:10000000/beside:0",
             "BM_AppendRecords/lines:1000/beside:1"},
            {"append, 10^7 vs 10^3 lines", "BM_AppendRecords/lines:10000000/beside:0",
             "BM_AppendRecords/lines:1000/beside:0"},
            {"append, end of 50 MB line vs 40 KB line, same process size",
             "BM_AppendToLine/line_bytes:52428800/beside:0", "BM_AppendToLine/line_bytes:40960/beside:1"},
            {"append, end of 50 MB line vs 40 KB line", "BM_AppendToLine/line_bytes:52428800/beside:0",
             "BM_AppendToLine/line_bytes:40960/beside:0"},
            {"repaint, 10^7 vs 10^3 lines", "BM_Repaint/10000000", "BM_Repaint/1000"},
            {"repaint, tail of 50 MB vs 1 MB line", "BM_RepaintLongLine/line_bytes:52428800",
             "BM_RepaintLongLine/line_bytes:1048576"},
        };
        std::printf("\nFlatness (large / small, at most 1.2):\n");
        for (const auto &ratio : ratios) {
            const auto large = m_figures.find(ratio.large), small = m_figures.find(ratio.small);
            if (large != m_figures.end() && small != m_figures.end() && small->second > 0)
                std::printf("  %-62s %.2f\n", ratio.what, large->second / small->second);
        }
    }

private:
    std::map<std::string, double> m_figures;
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // glibc raises its mmap threshold (up to 32 MB) each time a large mapped block is freed; a growing
    // buffer below the threshold then leaves its old copies in the heap. Pinning the threshold at its
    // default keeps the memory figure from depending on which benchmarks ran before it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FlatnessReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
