// InstrumentLine: the line the simulator sends on, either a pseudo-terminal of its own or a serial device
// given by path, configured raw (8 data bits, no parity, 1 stop bit, no handshaking). Linux only.
#pragma once

#include <QString>
#include <memory>

class InstrumentLine
{
public:
    // A new pseudo-terminal whose slave end is the instrument's "port" for the reader; baud 0 leaves its
    // speed as the kernel sets it. Throws PlatformError.
    static std::unique_ptr<InstrumentLine> openPty(qint64 baud);
    // The serial device at path, at baud (> 0). Throws PlatformError, also when path is not a terminal.
    static std::unique_ptr<InstrumentLine> openDevice(const QString &path, qint64 baud);

    ~InstrumentLine();
    InstrumentLine(const InstrumentLine &) = delete;
    InstrumentLine &operator=(const InstrumentLine &) = delete;

    // The path the reader opens: the pseudo-terminal's slave, or the device.
    QString path() const { return m_path; }
    bool isPty() const { return m_slave >= 0; }

    // Writes some of data, waiting at most a tenth of a second for room. Returns the bytes written, 0 when
    // the line had no room (the reader is not reading) or a signal came. Throws PlatformError when the line
    // fails or went away.
    qsizetype write(const char *data, qsizetype size);
    // Bytes written but not yet taken: on a pseudo-terminal, not yet read by the reader; on a device, not
    // yet sent out by the port.
    qsizetype pending() const;

private:
    InstrumentLine(int fd, int slave, QString path);

    int m_fd;    // the pseudo-terminal's master, or the device
    int m_slave; // the slave, held open so the line stays up without a reader; -1 for a device
    QString m_path;
};
