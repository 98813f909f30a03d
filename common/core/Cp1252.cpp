/*
 * Decodes in one pass, into a buffer sized for the longest result.
 */
#include "Cp1252.h"

QString Cp1252::decode(QByteArrayView bytes, const Table &table)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        if (const char16_t c = table[uchar(byte)])
            *out++ = QChar(c);
    }
    // Skipped bytes leave an uninitialized tail, cut off here.
    text.truncate(out - text.constData());
    return text;
}
