#include "Cp1252.h"

QString decodeCp1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes)
        *out++ = cp1252ToUnicode(uchar(byte));
    return text;
}
