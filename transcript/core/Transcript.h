// Transcript: the received lines as bytes, exactly as they arrived, built by the byte rules of the
// instrument's line protocol (STX restarts the current line, EOT and DC4 become a space, LF ends a line).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <deque>

class Transcript
{
public:
    // Extends the current line with one received block; a non-positive size changes nothing.
    void append(const char *data, qsizetype size);

    bool isEmpty() const { return m_lineStarts.empty(); }
    qsizetype lineCount() const { return qsizetype(m_lineStarts.size()); }
    // The bytes of line i (0 <= i < lineCount()), valid until the next append.
    QByteArrayView line(qsizetype i) const;
    // Total bytes held in all lines.
    qsizetype byteCount() const { return m_bytes.size(); }

private:
    QByteArray m_bytes; // every line's bytes, back to back
    // Offset of each line in m_bytes; the last is the current line. A deque grows by small chunks, so a
    // new line never copies the offsets of millions of earlier ones, and leaves no freed copies behind.
    std::deque<qsizetype> m_lineStarts;
};
