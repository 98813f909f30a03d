// InstrumentLine on Linux. The line is configured through termios2 (TCSETS2) so that any speed works,
// also those without a Bxxx constant such as 14400 and 56000; that needs the kernel's <asm/termbits.h>,
// which cannot share a translation unit with the C library's <termios.h>.
#include "InstrumentLine.h"

#include "PlatformError.h"

#include <asm/termbits.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
constexpr int kWaitSliceMs = 100;

QString errorText(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// Raw, 8N1, no handshaking, no modem control: every byte passes unchanged. baud 0 keeps the speed.
void configureRaw(int fd, qint64 baud, const QString &path)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        throw PlatformError(
            QStringLiteral("cannot read the line settings of %1: %2").arg(path, errorText(errno)));
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (baud > 0) {
        t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        t.c_ispeed = speed_t(baud);
        t.c_ospeed = speed_t(baud);
    }
    if (ioctl(fd, TCSETS2, &t) != 0)
        throw PlatformError(QStringLiteral("cannot configure %1: %2").arg(path, errorText(errno)));
    // A port may round an unusual speed or refuse it without an error: read back what it took.
    termios2 taken{};
    if (baud > 0 && (ioctl(fd, TCGETS2, &taken) != 0 || taken.c_ospeed != speed_t(baud)))
        throw PlatformError(QStringLiteral("%1 does not support %2 baud").arg(path).arg(baud));
}
} // namespace

InstrumentLine::InstrumentLine(int fd, int slave, QString path)
    : m_fd(fd), m_slave(slave), m_path(std::move(path))
{
    // A reader that vanishes must show up as EPIPE/EIO from write(), not kill the program.
    std::signal(SIGPIPE, SIG_IGN);
}

InstrumentLine::~InstrumentLine()
{
    ::close(m_fd);
    if (m_slave >= 0)
        ::close(m_slave);
}

std::unique_ptr<InstrumentLine> InstrumentLine::openPty(qint64 baud)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0)
        throw PlatformError(QStringLiteral("cannot open a pseudo-terminal: %1").arg(errorText(errno)));
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        const int error = errno;
        ::close(master);
        throw PlatformError(QStringLiteral("cannot set up a pseudo-terminal: %1").arg(errorText(error)));
    }
    const QString path = QString::fromLocal8Bit(name);
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        const int error = errno;
        ::close(master);
        throw PlatformError(QStringLiteral("cannot open %1: %2").arg(path, errorText(error)));
    }
    std::unique_ptr<InstrumentLine> line(new InstrumentLine(master, slave, path));
    // The master too: its echo would send back to the reader whatever the reader writes.
    configureRaw(master, 0, path);
    configureRaw(slave, baud, path);
    return line;
}

std::unique_ptr<InstrumentLine> InstrumentLine::openDevice(const QString &path, qint64 baud)
{
    // Non-blocking, so that a port waiting for carrier or a full output buffer never hangs the program.
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw PlatformError(QStringLiteral("cannot open %1: %2").arg(path, errorText(errno)));
    std::unique_ptr<InstrumentLine> line(new InstrumentLine(fd, -1, path));
    if (!isatty(fd))
        throw PlatformError(QStringLiteral("%1 is not a serial device or pseudo-terminal").arg(path));
    configureRaw(fd, baud, path);
    return line;
}

qsizetype InstrumentLine::write(const char *data, qsizetype size)
{
    const ssize_t written = ::write(m_fd, data, size_t(size));
    if (written >= 0)
        return written;
    const int error = errno;
    if (error == EINTR)
        return 0;
    if (error == EAGAIN) {
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, kWaitSliceMs) >= 0 || errno == EINTR)
            return 0;
        throw PlatformError(QStringLiteral("cannot wait for %1: %2").arg(m_path, errorText(errno)));
    }
    if (error == EIO || error == EPIPE || error == ENXIO || error == ENODEV)
        throw PlatformError(
            QStringLiteral("%1 went away (%2): the device was unplugged or its other end closed")
                .arg(m_path, errorText(error)));
    throw PlatformError(QStringLiteral("cannot write to %1: %2").arg(m_path, errorText(error)));
}

qsizetype InstrumentLine::pending() const
{
    int count = 0;
    const bool known = isPty() ? ioctl(m_slave, TIOCINQ, &count) == 0 : ioctl(m_fd, TIOCOUTQ, &count) == 0;
    return known ? count : 0;
}
