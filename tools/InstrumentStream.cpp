// InstrumentStream: plausible sample records from a seeded generator. std::mt19937_64 is fully specified by
// the C++ standard, and the ranges are mapped here rather than by std::uniform_int_distribution (whose
// results differ between standard libraries), so a seed gives the same bytes on every machine.
#include "InstrumentStream.h"

#include <QDateTime>
#include <QTimeZone>
#include <array>

namespace {
// Different streams from one seed: the records and the noise must not draw from the same sequence.
constexpr quint64 kNoiseSalt = 0x9e3779b97f4a7c15ULL;
// The instrument's clock starts on a day of 2024 chosen by the seed, at eight in the morning.
constexpr qint64 kFirstDay = 1704067200; // 2024-01-01 00:00:00 UTC
constexpr qint64 kDaySeconds = 24 * 60 * 60;
constexpr std::array<char, 5> kNoiseBytes = {0x02, 0x04, 0x14, 0x00, char(0xff)};
} // namespace

InstrumentStream::InstrumentStream(quint64 seed) : m_data(seed), m_noisy(seed ^ kNoiseSalt)
{
    m_secondsSinceEpoch = kFirstDay + qint64(below(366)) * kDaySeconds + 8 * 60 * 60;
}

quint64 InstrumentStream::below(quint64 bound)
{
    return m_data() % bound;
}

// A decimal between low and high (given in units of the last decimal place), e.g. value(650, 850, 2) ->
// "7.21".
QByteArray InstrumentStream::value(qint64 low, qint64 high, int decimals)
{
    const qint64 scaled = low + qint64(below(quint64(high - low + 1)));
    qint64 unit = 1;
    for (int i = 0; i < decimals; ++i)
        unit *= 10;
    QByteArray text = QByteArray::number(scaled / unit);
    if (decimals > 0)
        text += '.' + QByteArray::number(scaled % unit).rightJustified(decimals, '0');
    return text;
}

QByteArray InstrumentStream::nextRecord()
{
    ++m_recordCount;
    // Samples are measured between half a minute and ten minutes apart.
    m_secondsSinceEpoch += 30 + qint64(below(571));
    const QDateTime when = QDateTime::fromSecsSinceEpoch(m_secondsSinceEpoch, QTimeZone::utc());

    std::array<QByteArray, 4> values = {
        value(650, 850, 2),   // pH
        value(180, 260, 1),   // temperature
        value(0, 5000, 3),    // concentration
        value(1000, 9999, 1), // conductivity
    };
    // About one record in eight has a value outside its limits, which the instrument marks with DC4.
    if (below(8) == 0)
        values[below(values.size())] += kDc4;

    QByteArray record;
    record += kStx;
    record += QByteArray::number(m_recordCount).rightJustified(4, '0');
    record += ',' + when.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
    record += ',' + when.toString(QStringLiteral("HH:mm:ss")).toLatin1();
    for (const QByteArray &v : values)
        record += ',' + v;
    record += ",S" + QByteArray::number(10000 + below(90000));
    record += kEot;
    record += "\r\n";
    return m_noise ? withNoise(record) : record;
}

// Inserts one to three stray bytes between the record's STX and its EOT.
QByteArray InstrumentStream::withNoise(const QByteArray &record)
{
    QByteArray noisy = record;
    const int count = 1 + int(m_noisy() % 3);
    for (int i = 0; i < count; ++i) {
        // Positions 1 .. the EOT's index: after the STX, at the latest right before the EOT.
        const qsizetype eot = noisy.size() - 3;
        const qsizetype at = 1 + qsizetype(m_noisy() % quint64(eot));
        noisy.insert(at, kNoiseBytes[m_noisy() % kNoiseBytes.size()]);
    }
    return noisy;
}

QByteArray InstrumentStream::nextTransfer(int count)
{
    QByteArray transfer;
    for (int i = 0; i < count; ++i)
        transfer += nextRecord();
    return transfer;
}
