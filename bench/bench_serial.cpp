// Benchmarks of the serial driver's slow paths: what one reconnection attempt on a device that is not
// there costs the interface thread, which runs one a second while a lost port is waited for.
#include "PortWatcher.h"
#include "SerialDrv.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace {

void BM_OpenMissingDevice(benchmark::State &state)
{
    TSerialDriver driver;
    driver.setDeviceNameLookup([](int) { return QStringLiteral("/dev/ttyUSB-fumo-missing"); });
    for (auto _ : state)
        benchmark::DoNotOptimize(driver.OpenPort());
}
BENCHMARK(BM_OpenMissingDevice)->Unit(benchmark::kMicrosecond);

// The same through the watcher: the open's blocking part on a thread of its own, waited for, and the
// answer taken. A watcher without an interval attempts on every pass of the event loop.
void BM_WatcherAttemptMissingDevice(benchmark::State &state)
{
    TSerialDriver driver;
    driver.setDeviceNameLookup([](int) { return QStringLiteral("/dev/ttyUSB-fumo-missing"); });
    PortWatcher watcher(driver);
    watcher.setInterval(std::chrono::milliseconds(0));
    watcher.watch(QStringLiteral("The device went away."));
    for (auto _ : state) {
        const int before = watcher.attempts();
        while (watcher.attempts() == before || watcher.isAttempting())
            QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_WatcherAttemptMissingDevice)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
