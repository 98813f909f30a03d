// The byte rules' plain reference, in Qt's types.
#include "ReferenceLines.h"

#include "ReferenceTranscript.h"
#include "Transcript.h"

namespace {

ReferenceTranscript referenceOf(const QList<QByteArray> &blocks)
{
    // Each block is appended on its own, so the reference sees the same splits as the caller's
    // list.
    ReferenceTranscript reference;
    for (const QByteArray &block : blocks)
        reference.append(block.constData(), block.size());
    return reference;
}

} // namespace

// Blocks "AB\nC" and "D" give the lines "AB" and "CD", as the second block continues the
// unfinished line.
Lines referenceLines(const QList<QByteArray> &blocks)
{
    const ReferenceTranscript reference = referenceOf(blocks);
    Lines lines;
    for (const std::string &line : reference.lines())
        lines.append(QByteArray::fromStdString(line));
    return lines;
}

Lines referenceLines(const QByteArray &received)
{
    // Naming the list type selects the overload for blocks, with everything in one block.
    return referenceLines(QList<QByteArray>{received});
}

// A final LF opens an empty line that is saved as well: "A\n" becomes "A\r\n\r\n".
QByteArray referenceSavedFile(QByteArrayView received)
{
    return QByteArray::fromStdString(referenceOf({received.toByteArray()}).savedFile());
}

Lines linesOf(const Transcript &transcript)
{
    Lines lines;
    for (qsizetype i = 0; i < transcript.lineCount(); ++i)
        lines.append(transcript.line(i).toByteArray());
    return lines;
}
