// The POSIX side's termios words, apart from the shared interface so that no other system sees them.
#pragma once

#include "SerialPlatform.h"

namespace SerialPlatform {

// The termios words the port gets, with the bit values of <termios.h>. The speed uses its Bxxx constant
// where there is one and BOTHER with the real rate otherwise; the input speed follows the output speed.
struct Termios
{
    unsigned iflag = 0, oflag = 0, cflag = 0, lflag = 0;
    unsigned ispeed = 0, ospeed = 0;
    unsigned char vmin = 0, vtime = 0, vstart = 0, vstop = 0;
};
Termios termiosFor(const LineSettings &settings);

} // namespace SerialPlatform
