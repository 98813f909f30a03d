// Reads the rich text (RTF) that word processors write for plain documents: paragraphs, bold, italic,
// underline, font sizes and faces, 8-bit and Unicode characters. The reader hands the text it finds, run by
// run and paragraph by paragraph, to a handler; RtfDocument puts it into a QTextDocument.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <Qt>

// Bounds that keep loading and laying out a hostile or broken file to a second or two: the reader reads
// at most kMaxRtfSize bytes of its input and hands over at most kMaxRtfParagraphs paragraphs, leaving the
// rest out, and breaks a paragraph after kMaxRtfParagraphLength characters or kMaxRtfParagraphRuns runs of
// differently formatted text (Qt lays out a paragraph as a whole, in time that grows with the product of
// the two). A help text of a thousand pages stays within them; pictures, which the reader leaves out
// anyway, make up most of a larger file.
inline constexpr qsizetype kMaxRtfSize = 4 * 1024 * 1024;
inline constexpr qsizetype kMaxRtfParagraphs = 20000;
inline constexpr qsizetype kMaxRtfParagraphLength = 65536;
inline constexpr qsizetype kMaxRtfParagraphRuns = 64;

// The kind of face the table of fonts gives a font (\fnil, \froman, \fswiss, \fmodern, \fscript, \fdecor,
// \ftech), for a system that lacks the face itself.
enum class RtfFontKind { Any, Serif, SansSerif, Monospace, Cursive, Decorative };

struct RtfCharacterFormat
{
    enum class Script { Normal, Superscript, Subscript };

    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    Script script = Script::Normal;
    int halfPoints = 0; // 0: the document's default size
    QString fontFamily; // empty: the document's default face
    RtfFontKind fontKind = RtfFontKind::Any;
};

// Distances in twips (1440 to the inch).
struct RtfParagraphFormat
{
    Qt::Alignment alignment = Qt::AlignLeft;
    int leftIndent = 0;
    int rightIndent = 0;
    int firstLineIndent = 0;
    int spaceBefore = 0;
    int spaceAfter = 0;
};

class RtfHandler
{
public:
    virtual ~RtfHandler() = default;

    // A run of the current paragraph's text in one format. It holds no control character but TAB, and no
    // half of a surrogate pair on its own.
    virtual void text(const QString &run, const RtfCharacterFormat &format) = 0;
    // Ends the current paragraph, which has format; the next one starts in nextFormat.
    virtual void endParagraph(const RtfParagraphFormat &format, const RtfCharacterFormat &nextFormat) = 0;
    // Ends the last paragraph, which has format: the end of the document.
    virtual void endDocument(const RtfParagraphFormat &format) = 0;
    // The whole text of input that is no RTF, paragraphs ended by LF. It holds no control character but
    // TAB and LF.
    virtual void plainText(const QString &text) = 0;
};

// Reads rtf into handler. Input that does not start with "{\rtf" is plain text (UTF-8, or Windows-1252
// when it is not valid UTF-8). What the reader cannot read it leaves out: it never fails, whatever the
// bytes, and takes time in proportion to the input.
void readRtf(QByteArrayView rtf, RtfHandler &handler);
