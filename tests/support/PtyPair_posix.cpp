/*
 * Opens a pseudo-terminal pair, sets it raw and feeds the test's bytes in at the master for a
 * reader of the slave's path. A step that fails in the constructor leaves that path empty and the
 * reason in m_error. The queue count, the hang-up and the line change all go through the pair's
 * own slave descriptor, so they need no second open.
 */
#include "PtyPair.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave stays locked until unlockpt, so this must come before the open below.
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return;
    }
    char name[128];
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return;
    }
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return;
    }
    // Raw on both ends, so bytes pass unchanged even before the code under test configures the line.
    termios raw{};
    for (int fd : {m_master, m_slave}) {
        if (tcgetattr(fd, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(fd, TCSANOW, &raw);
        }
    }
    // Set last, so a path that is not empty means both ends are open.
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PtyPair::send(QByteArray bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_master, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // write may take only part of the bytes; the next turn sends the rest.
        p += n;
        left -= n;
    }
    return true;
}

bool PtyPair::sendWhileReceiving(const QByteArray &bytes)
{
    // 2500 bytes go out as 1024, 1024 and 452, since mid() stops at the end.
    for (qsizetype at = 0; at < bytes.size(); at += 1024) {
        if (!send(bytes.mid(at, 1024)))
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

int PtyPair::queuedOnSlave() const
{
    // The input queue is the line's, not a descriptor's: the pair's own descriptor sees what any reader
    // would, and needs no open that a driver's exclusive open keeps out.
    int queued = -1;
    if (m_slave < 0 || ioctl(m_slave, FIONREAD, &queued) != 0)
        return -1;
    return queued;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // Marks the master as closed, so the destructor's call does not close a reused descriptor
    // number, and a later send() fails.
    m_master = -1;
}

bool PtyPair::hangUp()
{
    if (m_slave < 0 || ioctl(m_slave, TIOCVHANGUP) != 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

bool PtyPair::disturbSlaveLine()
{
    termios t{};
    if (m_slave < 0 || tcgetattr(m_slave, &t) != 0)
        return false;
    cfsetspeed(&t, B300);
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    t.c_iflag &= ~tcflag_t(IXON | IXOFF);
    return tcsetattr(m_slave, TCSANOW, &t) == 0;
}
