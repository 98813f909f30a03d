// InstrumentStream: makes the bytes a Fumolex instrument sends when it transfers its stored samples, so that
// fumo can be run and tested without the instrument. The same seed always gives the same bytes.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <random>

class InstrumentStream
{
public:
    // The framing bytes: a record starts with STX and ends with EOT, CR, LF; DC4 marks a flagged value.
    static constexpr char kStx = 0x02;
    static constexpr char kEot = 0x04;
    static constexpr char kDc4 = 0x14;

    explicit InstrumentStream(quint64 seed);

    // With noise on, each record also carries a few stray STX, EOT, DC4, NUL or 0xFF bytes between its STX
    // and its EOT, as a disturbed line would deliver them. The records themselves stay the same as without.
    void setNoise(bool on) { m_noise = on; }
    bool noise() const { return m_noise; }

    // The next record, framed: STX, the fields separated by commas, EOT, CR, LF. Fields: record number,
    // date (yyyy-MM-dd), time (HH:mm:ss), four measured values as plain decimals, sample id.
    QByteArray nextRecord();
    // The next transfer: count records, numbered on from the previous transfer.
    QByteArray nextTransfer(int count);

    // Records made so far.
    qint64 recordCount() const { return m_recordCount; }

private:
    quint64 below(quint64 bound);
    QByteArray value(qint64 low, qint64 high, int decimals);
    QByteArray withNoise(const QByteArray &record);

    std::mt19937_64 m_data;  // the records' contents
    std::mt19937_64 m_noisy; // stray bytes, apart so that noise leaves the records unchanged
    bool m_noise = false;
    qint64 m_recordCount = 0;
    qint64 m_secondsSinceEpoch = 0; // the instrument's clock at the last record
};
