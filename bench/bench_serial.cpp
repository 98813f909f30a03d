// Benchmarks of the serial driver's slow paths: what one reconnection attempt on a device that is not
// there costs the interface thread, which runs one a second while a lost port is waited for.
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
