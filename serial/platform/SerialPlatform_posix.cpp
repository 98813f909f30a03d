// The serial driver's POSIX calls. Line settings go through TCGETS2/TCSETS2, which carry any speed
// (14400 and 56000 have no Bxxx constant); the kernel's <asm/termbits.h> replaces <termios.h> here.
#include "SerialPlatform.h"

#include <QFile>
#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SerialPlatform {

namespace {

constexpr unsigned char kXon = 0x11;  // DC1
constexpr unsigned char kXoff = 0x13; // DC3

unsigned speedConstant(qint32 baudRate)
{
    switch (baudRate) {
    case 110:
        return B110;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return BOTHER;
    }
}

unsigned characterSize(int dataBits)
{
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

unsigned parityBits(TSerialDriver::TComPortParity parity)
{
    switch (parity) {
    case TSerialDriver::ptODD:
        return PARENB | PARODD;
    case TSerialDriver::ptEVEN:
        return PARENB;
    case TSerialDriver::ptMARK:
        return PARENB | CMSPAR | PARODD;
    case TSerialDriver::ptSPACE:
        return PARENB | CMSPAR;
    case TSerialDriver::ptNONE:
        break;
    }
    return 0;
}

} // namespace

QString defaultDeviceName(int ordinal)
{
    if (ordinal < TSerialDriver::pnCOM1 || ordinal > TSerialDriver::pnCOM15)
        return {};
    return QStringLiteral("/dev/ttyS%1").arg(ordinal);
}

Termios termiosFor(const LineSettings &settings)
{
    Termios t;
    // Raw input: every byte is delivered as it arrived. Parity is generated and expected on the line,
    // but received bytes are never checked, marked, dropped or stripped (no INPCK, PARMRK, IGNPAR,
    // ISTRIP), and a break is no data.
    t.iflag = IGNBRK;
    if (settings.xonXoff)
        t.iflag |= IXON | IXOFF;
    t.cflag = CREAD | CLOCAL | HUPCL | speedConstant(settings.baudRate) | characterSize(settings.dataBits) |
              parityBits(settings.parity);
    // There is no 1.5 stop bits setting on POSIX: CSTOPB gives 1.5 stop bits with 5 data bits on the
    // usual UARTs, as Windows only allows 1.5 stop bits with 5 data bits.
    if (settings.stopBits == TSerialDriver::sb1HALFBITS || settings.stopBits == TSerialDriver::sb2BITS)
        t.cflag |= CSTOPB;
    if (settings.rtsCts)
        t.cflag |= CRTSCTS;
    t.ispeed = t.ospeed = unsigned(settings.baudRate);
    t.vmin = 0; // reads return at once with what is queued
    t.vtime = 0;
    t.vstart = kXon;
    t.vstop = kXoff;
    return t;
}

bool applyLineSettings(qintptr handle, const LineSettings &settings)
{
    termios2 line{};
    if (ioctl(int(handle), TCGETS2, &line) != 0)
        return false;
    const Termios t = termiosFor(settings);
    line.c_iflag = t.iflag;
    line.c_oflag = t.oflag;
    line.c_cflag = t.cflag;
    line.c_lflag = t.lflag;
    line.c_ispeed = t.ispeed;
    line.c_ospeed = t.ospeed;
    line.c_cc[VMIN] = t.vmin;
    line.c_cc[VTIME] = t.vtime;
    line.c_cc[VSTART] = t.vstart;
    line.c_cc[VSTOP] = t.vstop;
    return ioctl(int(handle), TCSETS2, &line) == 0;
}

bool accessDenied(const QString &device)
{
    return ::access(device.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

bool isNoSerialDevice(const QString &device, bool mayOpen)
{
    const QByteArray path = QFile::encodeName(device);
    struct stat info
    {};
    if (::stat(path.constData(), &info) != 0)
        return false;
    if (!S_ISCHR(info.st_mode))
        return true;
    if (!mayOpen)
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) != 0;
    ::close(fd);
    return !terminal;
}

} // namespace SerialPlatform
