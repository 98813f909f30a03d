// Reads the rich text (RTF) that word processors write for plain documents into a QTextDocument:
// paragraphs, bold, italic, underline, font sizes and faces, 8-bit and Unicode characters.
#pragma once

#include <QByteArrayView>

class QTextDocument;

// Bounds that keep loading and laying out a hostile or broken file to a second or two: the reader reads
// at most kMaxRtfSize bytes of its input and fills at most kMaxRtfParagraphs paragraphs, leaving the rest
// out, and breaks a paragraph after kMaxRtfParagraphLength characters or kMaxRtfParagraphRuns runs of
// differently formatted text (Qt lays out a paragraph as a whole, in time that grows with the product of
// the two). A help text of a thousand pages stays within them; pictures, which the reader leaves out
// anyway, make up most of a larger file.
inline constexpr qsizetype kMaxRtfSize = 4 * 1024 * 1024;
inline constexpr qsizetype kMaxRtfParagraphs = 20000;
inline constexpr qsizetype kMaxRtfParagraphLength = 65536;
inline constexpr qsizetype kMaxRtfParagraphRuns = 64;

// Replaces the contents of document with the text of rtf. Input that does not start with "{\rtf" is shown
// as plain text (UTF-8, or Windows-1252 when it is not valid UTF-8). What the reader cannot read it leaves
// out: it never fails, whatever the bytes, and takes time in proportion to the input.
void readRtf(QByteArrayView rtf, QTextDocument *document);
