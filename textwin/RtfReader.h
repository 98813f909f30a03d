// Reads the rich text (RTF) that word processors write for plain documents into a QTextDocument:
// paragraphs, bold, italic, underline, font sizes and faces, 8-bit and Unicode characters.
#pragma once

#include <QByteArrayView>

class QTextDocument;

// The reader reads at most this many bytes of its input and leaves the rest out.
inline constexpr qsizetype kMaxRtfSize = 16 * 1024 * 1024;

// Replaces the contents of document with the text of rtf. Input that does not start with "{\rtf" is shown
// as plain text (UTF-8, or Windows-1252 when it is not valid UTF-8). What the reader cannot read it leaves
// out: it never fails, whatever the bytes, and takes time in proportion to the input.
void readRtf(QByteArrayView rtf, QTextDocument *document);
