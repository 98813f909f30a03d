#include "SystemLineEnd.h"

QByteArray systemLineEnd()
{
    return QByteArrayLiteral("\n");
}
