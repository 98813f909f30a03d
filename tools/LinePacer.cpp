// LinePacer: integer arithmetic on bits and nanoseconds; bytes * 10 * 1e9 would overflow 64 bits beyond
// about 900 MB, so whole seconds and the remainder are computed apart.
#include "LinePacer.h"

#include <algorithm>

namespace {
constexpr qint64 kNanosPerSecond = 1'000'000'000;
}

std::chrono::nanoseconds LinePacer::duration(qint64 bytes) const
{
    if (!isPaced() || bytes <= 0)
        return std::chrono::nanoseconds(0);
    const qint64 bits = bytes * kBitsPerByte;
    const qint64 seconds = bits / m_baud;
    const qint64 rest = bits % m_baud; // below m_baud, so rest * 1e9 fits for every real line speed
    return std::chrono::nanoseconds(seconds * kNanosPerSecond + rest * kNanosPerSecond / m_baud);
}

qint64 LinePacer::bytesWithin(std::chrono::nanoseconds interval) const
{
    if (!isPaced())
        return 0;
    const qint64 nanos = std::max<qint64>(interval.count(), 0);
    const qint64 bits = nanos / kNanosPerSecond * m_baud + nanos % kNanosPerSecond * m_baud / kNanosPerSecond;
    return std::max<qint64>(bits / kBitsPerByte, 1);
}
