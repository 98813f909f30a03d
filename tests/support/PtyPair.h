// A pseudo-terminal pair standing in for a serial line: the test writes to the master as the instrument
// would, and the code under test opens the slave's path as its serial device.
#pragma once

#include <QByteArray>
#include <QString>

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    // The slave's device path, e.g. /dev/pts/3. Empty when the pair could not be made (see error()).
    QString slavePath() const { return m_slavePath; }
    QString error() const { return m_error; }

    // Writes all of bytes to the master, as if the instrument sent them.
    bool send(QByteArray bytes);
    // Sends in pieces of 1 KB and lets the event loop run between them, so the pseudo-terminal never
    // fills while a driver on this same thread cannot read.
    bool sendWhileReceiving(const QByteArray &bytes);
    // Bytes in the slave's input queue that no reader has taken yet; -1 when that cannot be asked.
    int queuedOnSlave() const;
    // Closes the master: the slave side sees the line hang up, as when a USB adapter is pulled. The
    // pair's own slave descriptor stays open, and with it the number in slavePath(): no pseudo-terminal
    // of another test gets that name while the pair lives, so code that keeps reopening it finds nothing.
    void closeMaster();
    // Hangs the line up (TIOCVHANGUP on the slave, which needs root), as the kernel does to the terminal
    // of a USB adapter that is pulled: every descriptor open on the slave, the pair's own too, then reads
    // end of file for ever. The master stays. False, with error(), when the hang-up failed.
    bool hangUp();
    // The slave's line settings as the kernel holds them, with the real speed even for speeds that
    // have no Bxxx constant (read through TCGETS2). The flag words use the <termios.h> bit values.
    struct Line
    {
        unsigned iflag = 0, oflag = 0, cflag = 0, lflag = 0;
        unsigned ispeed = 0, ospeed = 0;
        unsigned char vstart = 0, vstop = 0;
    };
    // Returns false if the settings cannot be read.
    bool slaveLine(Line *line) const;
    // Puts the slave's line at 300 bit/s without handshaking, as another program sharing the port might,
    // through the pair's own descriptor, which a driver's exclusive open does not keep out.
    bool disturbSlaveLine();

private:
    int m_master = -1;
    int m_slave = -1; // held open so the line stays up, and to read back the settings
    QString m_slavePath;
    QString m_error;
};
