// The Win32 side's device control block and device paths; only this side and its test include
// <windows.h>.
#pragma once

#include "SerialPlatform.h"

#include <windows.h>

namespace SerialPlatform {

// The device control block the port gets. Its flag word (the DWORD after BaudRate) is 0x11 (binary mode,
// DTR raised), 0x2015 with RTS/CTS, and has 0x300 added with XON/XOFF.
DCB dcbFor(const LineSettings &settings);
// The flag word of dcb, as the bit fields lay it out.
quint32 dcbFlags(const DCB &dcb);
// The name CreateFileW opens: COMn becomes \\.\COMn, the only form that reaches COM10 and up.
QString win32DevicePath(const QString &device);

} // namespace SerialPlatform
