// The serial driver's platform part on Windows, where QSerialPort sets the whole line itself. The one
// thing it cannot do is run RTS/CTS and XON/XOFF at once; RTS/CTS is kept then.
#include "SerialPlatform.h"

namespace SerialPlatform {

QString defaultDeviceName(int ordinal)
{
    if (ordinal < TSerialDriver::pnCOM1 || ordinal > TSerialDriver::pnCOM15)
        return {};
    return QStringLiteral("COM%1").arg(ordinal + 1);
}

bool applyLineSettings(qintptr, const LineSettings &)
{
    return true;
}

// Windows answers "access denied" for a port that another program holds.
bool accessDenied(const QString &)
{
    return false;
}

// Windows opens ports by their COM names, which name nothing but ports.
bool isNoSerialDevice(const QString &, bool)
{
    return false;
}

} // namespace SerialPlatform
