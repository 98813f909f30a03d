#include "Transcript.h"

namespace {
constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr char kDc4 = 0x14;
constexpr char kLf = 0x0A;
} // namespace

// Working on the current line in place gives the same lines as the "copy, walk, write back" description
// of the protocol: any byte of a block makes sure a current line exists, and the current line is always
// the tail of m_bytes, so every rule costs time in proportion to the block only.
void Transcript::append(const char *data, qsizetype size)
{
    if (size <= 0)
        return;
    if (m_lineStarts.empty())
        m_lineStarts.push_back(m_bytes.size());

    const char *const end = data + size;
    const char *run = data; // start of the bytes not yet copied
    // Copies the ordinary bytes before the rule byte at p and skips that byte.
    auto flushRun = [&](const char *p) {
        m_bytes.append(run, p - run);
        run = p + 1;
    };
    for (const char *p = data; p != end; ++p) {
        switch (*p) {
        case kStx:
            flushRun(p);
            m_bytes.truncate(m_lineStarts.back());
            m_bytes.append(' ');
            break;
        case kEot:
        case kDc4:
            flushRun(p);
            m_bytes.append(' ');
            break;
        case kLf:
            flushRun(p);
            m_lineStarts.push_back(m_bytes.size());
            break;
        default:
            break;
        }
    }
    m_bytes.append(run, end - run);
}

QByteArrayView Transcript::line(qsizetype i) const
{
    const auto index = std::size_t(i);
    const qsizetype start = m_lineStarts[index];
    const qsizetype stop = index + 1 < m_lineStarts.size() ? m_lineStarts[index + 1] : m_bytes.size();
    return QByteArrayView(m_bytes.constData() + start, stop - start);
}
