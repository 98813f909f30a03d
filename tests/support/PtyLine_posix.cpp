// Reads the slave's settings with TCGETS2. Kept apart from PtyPair_posix.cpp because the kernel's
// <asm/termbits.h> and the C library's <termios.h> cannot share one translation unit.
#include "PtyPair.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool PtyPair::slaveLine(Line *line) const
{
    termios2 t{};
    if (m_slave < 0 || ioctl(m_slave, TCGETS2, &t) != 0)
        return false;
    line->iflag = t.c_iflag;
    line->oflag = t.c_oflag;
    line->cflag = t.c_cflag;
    line->lflag = t.c_lflag;
    line->ispeed = t.c_ispeed;
    line->ospeed = t.c_ospeed;
    line->vstart = t.c_cc[VSTART];
    line->vstop = t.c_cc[VSTOP];
    return true;
}
