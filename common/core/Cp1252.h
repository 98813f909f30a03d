// Windows-1252, the Western code page the instrument's text is shown and printed in. Only drawing decodes:
// the transcript itself stays bytes.
#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <array>

namespace Cp1252 {
// 0x80..0x9F are the only bytes that differ from Latin-1. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the same value, as Windows decodes them.
inline constexpr std::array<char16_t, 32> kHighBytes = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char16_t character(uchar byte)
{
    return byte >= 0x80 && byte <= 0x9F ? kHighBytes[byte - 0x80] : char16_t(byte);
}

constexpr bool isUndefined(uchar byte)
{
    return character(byte) >= 0x80 && character(byte) < 0xA0;
}
} // namespace Cp1252

// The character of one byte.
inline QChar cp1252ToUnicode(uchar byte)
{
    return QChar(Cp1252::character(byte));
}

QString decodeCp1252(QByteArrayView bytes);
