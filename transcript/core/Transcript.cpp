#include "Transcript.h"

#include <array>

namespace {
constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr char kDc4 = 0x14;
constexpr char kLf = 0x0A;

constexpr std::array<bool, 256> makeRuleTable()
{
    std::array<bool, 256> table{};
    for (const char rule : {kStx, kEot, kDc4, kLf})
        table[uchar(rule)] = true;
    return table;
}
constexpr std::array<bool, 256> kIsRule = makeRuleTable();
} // namespace

// The current line is always the tail of m_bytes, so each rule works on it in place: STX moves the write
// position back to the line's start, LF records where the next line starts. Any byte of a block makes sure
// a current line exists; an empty block changes nothing. Every rule costs time in proportion to the block
// only, never to the line or the transcript.
void Transcript::append(const char *data, qsizetype size)
{
    if (size <= 0)
        return;
    if (m_lineStarts.empty())
        m_lineStarts.push_back(m_bytes.size());

    // No byte yields more than one byte, so the block's bytes are written straight into room made for
    // all of them, and what is left over is cut off at the end. Neither resize gives up capacity, and
    // growing it is geometric, so this stays in proportion to the block.
    const qsizetype oldSize = m_bytes.size();
    m_bytes.resize(oldSize + size);
    char *const base = m_bytes.data();
    char *out = base + oldSize;
    for (const char *p = data, *const end = data + size; p != end; ++p) {
        const char c = *p;
        if (!kIsRule[uchar(c)]) {
            *out++ = c;
            continue;
        }
        switch (c) {
        case kStx:
            out = base + m_lineStarts.back();
            *out++ = ' ';
            break;
        case kEot:
        case kDc4:
            *out++ = ' ';
            break;
        case kLf:
            m_lineStarts.push_back(out - base);
            break;
        default:
            break;
        }
    }
    m_bytes.resize(out - base);
}

QByteArrayView Transcript::line(qsizetype i) const
{
    const auto index = std::size_t(i);
    const qsizetype start = m_lineStarts[index];
    const qsizetype stop = index + 1 < m_lineStarts.size() ? m_lineStarts[index + 1] : m_bytes.size();
    return QByteArrayView(m_bytes.constData() + start, stop - start);
}
