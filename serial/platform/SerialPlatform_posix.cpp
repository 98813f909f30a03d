// The serial driver's POSIX side: QSerialPort opens the port and watches it, and the termios words go on
// top through TCGETS2/TCSETS2, which carry any speed (14400 and 56000 have no Bxxx constant) and what
// QSerialPort cannot express (both handshakes at once, stick parity that really switches off, no input
// parity checking). The kernel's <asm/termbits.h> replaces <termios.h> here. A hang-up of the line is
// noticed here too, whatever QSerialPort makes of it.
#include "SerialPlatform_posix.h"

#include <QFile>
#include <QScopedValueRollback>
#include <QSerialPort>
#include <QSocketNotifier>
#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

QSerialPort::Parity qtParity(TSerialDriver::TComPortParity parity)
{
    switch (parity) {
    case TSerialDriver::ptODD:
        return QSerialPort::OddParity;
    case TSerialDriver::ptEVEN:
        return QSerialPort::EvenParity;
    case TSerialDriver::ptMARK:
        return QSerialPort::MarkParity;
    case TSerialDriver::ptSPACE:
        return QSerialPort::SpaceParity;
    case TSerialDriver::ptNONE:
        break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits qtStopBits(TSerialDriver::TComPortStopBits bits)
{
    switch (bits) {
    case TSerialDriver::sb1HALFBITS:
        return QSerialPort::OneAndHalfStop;
    case TSerialDriver::sb2BITS:
        return QSerialPort::TwoStop;
    case TSerialDriver::sb1BITS:
        break;
    }
    return QSerialPort::OneStop;
}

bool putTermios(int fd, const LineSettings &settings)
{
    termios2 line{};
    if (ioctl(fd, TCGETS2, &line) != 0)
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
    return ioctl(fd, TCSETS2, &line) == 0;
}

// True when the file permissions of device keep this user out; false when they let us in, so that an
// open refused for lack of permission means another program holds the device.
bool accessDenied(const char *path)
{
    return ::access(path, R_OK | W_OK) != 0 && errno == EACCES;
}

// What a path names, asked without opening it: opening a real port raises its modem lines.
enum class PathKind { Missing, CharacterDevice, Other };

PathKind pathKind(const char *path)
{
    struct stat info = {};
    if (::stat(path, &info) != 0)
        return PathKind::Missing;
    return S_ISCHR(info.st_mode) ? PathKind::CharacterDevice : PathKind::Other;
}

// Whether a character device that did not open as a port carries no serial line, such as /dev/null. It is
// opened to ask, so only after the port failed to open. False when it cannot be told; the failure to open
// then gives the reason.
bool isNoTerminal(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) != 0;
    ::close(fd);
    return !terminal;
}

class PosixPort : public Port
{
public:
    explicit PosixPort(std::unique_ptr<QSerialPort> port) : m_port(std::move(port))
    {
        connect(m_port.get(), &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
            if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError)
                noticeLoss();
        });
        connect(m_port.get(), &QSerialPort::readyRead, this, &Port::dataArrived);
        watchForHangUp();
    }

    ~PosixPort() override { close(); }

    void close() override
    {
        // The hang-up notifier may be inside its own signal: it is switched off here and deleted with the
        // port.
        if (m_hangUpNotifier)
            m_hangUpNotifier->setEnabled(false);
        if (m_hangUpFd >= 0)
            ::close(std::exchange(m_hangUpFd, -1));
        // Closing a vanished device fails too; that is no news worth a signal.
        m_port->disconnect(this);
        m_port->close();
    }

    void applyLineSettings(const LineSettings &line) override
    {
        const QScopedValueRollback configuring(m_configuring, true);
        m_port->setBaudRate(line.baudRate);
        m_port->setDataBits(QSerialPort::DataBits(line.dataBits));
        m_port->setParity(qtParity(line.parity));
        m_port->setStopBits(qtStopBits(line.stopBits));
        m_port->setFlowControl(line.rtsCts    ? QSerialPort::HardwareControl
                               : line.xonXoff ? QSerialPort::SoftwareControl
                                              : QSerialPort::NoFlowControl);
        // QSerialPort has one flow control, keeps stick parity once set and makes 1.5 stop bits one; the
        // termios words put the complete setting on top.
        putTermios(int(m_port->handle()), line);
        m_port->setDataTerminalReady(true);
        if (!line.rtsCts)
            m_port->setRequestToSend(false);
        // The kernel keeps its own queues, so the buffer sizes have nothing to configure: the receive
        // buffer bounds each tick's block, and the port's read buffer stays unbounded.
        m_port->clearError();
    }

    qint64 read(char *data, qint64 maxSize) override
    {
        return m_port->isOpen() ? std::max<qint64>(m_port->read(data, maxSize), 0) : 0;
    }

    bool drained() override { return m_port->bytesAvailable() == 0; }

private:
    // A line that hangs up (a USB adapter pulled, TIOCVHANGUP) stays readable for ever and reads 0 bytes,
    // which some Qt versions take for a read error and others for nothing at all: their read notifier
    // then fires on every pass of the event loop. The kernel answers poll() on a hung-up terminal with
    // POLLERR and POLLHUP, which Qt's event loops count as an exception, and a terminal reports POLLPRI
    // only as a pseudo-terminal's master in packet mode: an exception notifier of our own wakes for the
    // hang-up alone, never for a block of data. It watches a duplicate of the port's descriptor, which
    // stays open for as long as the watch does, whatever the port does with its own.
    void watchForHangUp()
    {
        m_hangUpFd = ::fcntl(int(m_port->handle()), F_DUPFD_CLOEXEC, 0);
        if (m_hangUpFd < 0)
            return;
        m_hangUpNotifier = std::make_unique<QSocketNotifier>(m_hangUpFd, QSocketNotifier::Exception);
        connect(m_hangUpNotifier.get(), &QSocketNotifier::activated, this, [this] {
            pollfd line{m_hangUpFd, POLLPRI, 0};
            if (::poll(&line, 1, 0) != 1 || (line.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
                return;
            m_hangUpNotifier->setEnabled(false);
            noticeLoss();
        });
    }

    void noticeLoss()
    {
        if (m_configuring || m_lost)
            return;
        // Once its device has gone, the port reports the error again on every pass of the event loop.
        m_lost = true;
        // A hung-up line reads as end of file; the error text is stale then.
        emit lost(m_port->error() == QSerialPort::ResourceError ? m_port->errorString() : QString());
    }

    std::unique_ptr<QSerialPort> m_port;
    int m_hangUpFd = -1; // a duplicate of the port's descriptor, watched for a hang-up
    std::unique_ptr<QSocketNotifier> m_hangUpNotifier;
    bool m_configuring = false; // errors of configuration calls are not a lost device
    bool m_lost = false;
};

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

namespace {

// On POSIX nothing in an open waits on the device: run() only asks what the path names, and finish()
// opens the port there, as QSerialPort is an object of the thread that owns it. It opens the device
// non-blocking, and takes its lock file with a try that does not wait.
class PathClaim : public Claim
{
public:
    explicit PathClaim(const QString &device) : m_path(QFile::encodeName(device).toStdString()) {}

    void run() override { m_kind = pathKind(m_path.c_str()); }

    Port::Opened finish() override
    {
        // A file, a folder or a pipe is never opened as a port: it carries no line, and opening one as a
        // port would take a port lock in its name.
        if (m_kind == PathKind::Other)
            return {nullptr, Port::OpenFailure::NotSerial, {}};
        // A missing device is told without the port's lock file, which is written and synced to disk
        // before the open: a lost port is waited for with an attempt a second.
        if (m_kind == PathKind::Missing)
            return {nullptr, Port::OpenFailure::NoDevice, {}};

        auto port = std::make_unique<QSerialPort>(QFile::decodeName(m_path.c_str()));
        // Unbounded: whatever arrives between ticks waits in the port, nothing is ever dropped.
        port->setReadBufferSize(0);
        if (port->open(QIODevice::ReadWrite))
            return {std::make_unique<PosixPort>(std::move(port)), Port::OpenFailure::None, {}};
        switch (port->error()) {
        case QSerialPort::DeviceNotFoundError:
            return {nullptr, Port::OpenFailure::NoDevice, {}};
        case QSerialPort::PermissionError:
            // The port answers both a refused permission and a device held by another program (its lock
            // file, or the exclusive open) with this one error; the file's permissions tell them apart.
            return {nullptr,
                    accessDenied(m_path.c_str()) ? Port::OpenFailure::PermissionDenied
                                                 : Port::OpenFailure::Busy,
                    {}};
        default:
            // A device such as /dev/null opens, but refuses every terminal call.
            if (isNoTerminal(m_path.c_str()))
                return {nullptr, Port::OpenFailure::NotSerial, {}};
            return {nullptr, Port::OpenFailure::Other, port->errorString()};
        }
    }

private:
    std::string m_path;
    PathKind m_kind = PathKind::Missing;
};

} // namespace

std::unique_ptr<Claim> claim(const QString &device)
{
    return std::make_unique<PathClaim>(device);
}

} // namespace SerialPlatform
