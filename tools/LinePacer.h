// LinePacer: the time a serial line needs to carry bytes at a given speed, so that the simulator hands
// bytes to a pseudo-terminal (which has no speed of its own) no faster than the real line would.
#pragma once

#include <QtGlobal>
#include <chrono>

class LinePacer
{
public:
    // One start bit, eight data bits, one stop bit.
    static constexpr int kBitsPerByte = 10;
    // A paced transfer is written in steps of this much line time: fumo's driver polls every 10 ms, so
    // each of its ticks finds what the line carried meanwhile.
    static constexpr std::chrono::milliseconds kStep{10};

    // baud 0: full speed, no pacing.
    explicit LinePacer(qint64 baud) : m_baud(baud > 0 ? baud : 0) {}

    bool isPaced() const { return m_baud > 0; }
    qint64 baud() const { return m_baud; }

    // How long the line takes to carry bytes bytes; zero when not paced. Exact to the nanosecond (rounded
    // down) and free of overflow for any byte count a program can send.
    std::chrono::nanoseconds duration(qint64 bytes) const;
    // The most bytes the line carries within interval, at least 1: the step in which a paced transfer is
    // written so that the reader sees a steady trickle rather than bursts. 0 when not paced (no limit).
    qint64 bytesWithin(std::chrono::nanoseconds interval) const;

private:
    qint64 m_baud;
};
