// Windows-1252, the Western code page the instrument's text is shown and printed in. Only drawing decodes:
// the transcript itself stays bytes.
#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

// The character of one byte. The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the control characters of the same value, as Windows itself decodes them.
QChar cp1252ToUnicode(uchar byte);

QString decodeCp1252(QByteArrayView bytes);
