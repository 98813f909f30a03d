// Windows-1252, the Western code page the instrument's text is shown and printed in. Only drawing decodes:
// the transcript itself stays bytes.
#pragma once

#include <QByteArrayView>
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

// The bytes that are no printable text: the C0 control bytes, DEL and the five undefined bytes. What each
// stands for is the reader's choice (a layout rule, a visible picture, nothing).
constexpr bool isControl(uchar byte)
{
    return byte < 0x20 || byte == 0x7F || isUndefined(byte);
}

// The character of each byte; 0 for a byte that gives no character.
using Table = std::array<char16_t, 256>;

// The code page with the control bytes as control(byte) says: a character, or 0 for none.
template <typename Control> constexpr Table table(Control control)
{
    Table table{};
    for (int byte = 0; byte < 256; ++byte)
        table[byte] = isControl(uchar(byte)) ? control(uchar(byte)) : character(uchar(byte));
    return table;
}

// The characters of the bytes through table, leaving out the bytes that give none.
QString decode(QByteArrayView bytes, const Table &table);
} // namespace Cp1252
