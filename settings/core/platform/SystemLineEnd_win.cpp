// Notepad and the private-profile functions write CR LF.
#include "SystemLineEnd.h"

QByteArray systemLineEnd()
{
    return QByteArrayLiteral("\r\n");
}
