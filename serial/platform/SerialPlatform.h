// The serial driver's only calls into the operating system: what QSerialPort cannot express on its own
// (both handshakes at once, stick parity that really switches off, no input parity checking) and names.
#pragma once

#include "SerialDrv.h"

#include <QString>
#include <QtGlobal>

namespace SerialPlatform {

struct LineSettings
{
    qint32 baudRate = 9600;
    int dataBits = 8; // 5 to 8
    TSerialDriver::TComPortParity parity = TSerialDriver::ptNONE;
    TSerialDriver::TComPortStopBits stopBits = TSerialDriver::sb1BITS;
    bool rtsCts = false;
    bool xonXoff = false;
};

// The device a port ordinal opens when the owner gives no lookup; empty for an ordinal without one.
QString defaultDeviceName(int ordinal);

// Puts the whole line setting on the open port behind handle, on top of what QSerialPort configured.
// Returns false when the port refused; callers ignore that, as a pseudo-terminal refuses some settings.
bool applyLineSettings(qintptr handle, const LineSettings &settings);

// True when the file permissions of device keep this user out; false when they let us in, so that an
// open refused for lack of permission means another program holds the device.
bool accessDenied(const QString &device);

// Whether device is known to carry no serial line: a regular file, a folder, a pipe, or, when mayOpen,
// a device that is no terminal, such as /dev/null. Only with mayOpen is a device opened to ask (opening a
// real port raises its modem lines, so that is done only after the port failed to open). False whenever
// it cannot be told; opening then reports the reason.
bool isNoSerialDevice(const QString &device, bool mayOpen);

#ifdef Q_OS_UNIX
// The termios words applyLineSettings hands to the port, with the bit values of <termios.h>. The speed
// uses its Bxxx constant where there is one and BOTHER with the real rate otherwise; the input speed
// follows the output speed.
struct Termios
{
    unsigned iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    unsigned ispeed = 0, ospeed = 0;
    unsigned char vmin = 0, vtime = 0, vstart = 0, vstop = 0;
};
Termios termiosFor(const LineSettings &settings);
#endif

} // namespace SerialPlatform
