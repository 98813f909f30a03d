// Writes what the RTF reader hands over through a QTextCursor, in the formats of Qt's rich text.
#include "RtfDocument.h"

#include <QFont>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr int kTwipsPerPixel = 15; // 1440 twips per inch at 96 pixels per inch

QFont::StyleHint styleHint(RtfFontKind kind)
{
    switch (kind) {
    case RtfFontKind::Serif:
        return QFont::Serif;
    case RtfFontKind::SansSerif:
        return QFont::SansSerif;
    case RtfFontKind::Monospace:
        return QFont::TypeWriter;
    case RtfFontKind::Cursive:
        return QFont::Cursive;
    case RtfFontKind::Decorative:
        return QFont::Decorative;
    case RtfFontKind::Any:
        break;
    }
    return QFont::AnyStyle;
}

QTextCharFormat charFormat(const RtfCharacterFormat &character)
{
    QTextCharFormat format;
    format.setFontWeight(character.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(character.italic);
    format.setFontUnderline(character.underline);
    format.setFontStrikeOut(character.strikeOut);
    if (character.script == RtfCharacterFormat::Script::Superscript)
        format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    else if (character.script == RtfCharacterFormat::Script::Subscript)
        format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (character.halfPoints > 0)
        format.setFontPointSize(character.halfPoints / 2.0);
    if (!character.fontFamily.isEmpty()) {
        format.setFontFamilies(QStringList{character.fontFamily});
        format.setFontStyleHint(styleHint(character.fontKind));
    }
    return format;
}

QTextBlockFormat blockFormat(const RtfParagraphFormat &paragraph)
{
    QTextBlockFormat format;
    format.setAlignment(paragraph.alignment);
    format.setLeftMargin(double(paragraph.leftIndent) / kTwipsPerPixel);
    format.setRightMargin(double(paragraph.rightIndent) / kTwipsPerPixel);
    format.setTextIndent(double(paragraph.firstLineIndent) / kTwipsPerPixel);
    // A hanging indent has a tab stop at the left indent, where the tab after a list item's bullet goes.
    // Qt measures tab positions from where the first line starts.
    if (paragraph.firstLineIndent < 0)
        format.setTabPositions(
            {QTextOption::Tab(double(-paragraph.firstLineIndent) / kTwipsPerPixel, QTextOption::LeftTab)});
    format.setTopMargin(double(paragraph.spaceBefore) / kTwipsPerPixel);
    format.setBottomMargin(double(paragraph.spaceAfter) / kTwipsPerPixel);
    return format;
}

class DocumentWriter : public RtfHandler
{
public:
    explicit DocumentWriter(QTextDocument *document) : m_cursor(document) { m_cursor.beginEditBlock(); }
    ~DocumentWriter() override { m_cursor.endEditBlock(); }

    void text(const QString &run, const RtfCharacterFormat &format) override
    {
        m_cursor.insertText(run, charFormat(format));
    }
    void endParagraph(const RtfParagraphFormat &format, const RtfCharacterFormat &nextFormat) override
    {
        m_cursor.setBlockFormat(blockFormat(format));
        m_cursor.setBlockCharFormat(charFormat(nextFormat));
        m_cursor.insertBlock();
    }
    void endDocument(const RtfParagraphFormat &format) override
    {
        m_cursor.setBlockFormat(blockFormat(format));
    }
    void plainText(const QString &text) override { m_cursor.insertText(text); }

private:
    QTextCursor m_cursor;
};

} // namespace

void readRtf(QByteArrayView rtf, QTextDocument *document)
{
    const bool undoRedo = document->isUndoRedoEnabled();
    // Loading is not an edit the reader of the window could undo; without this the document would keep
    // a second copy of everything in its undo stack.
    document->setUndoRedoEnabled(false);
    document->clear();
    {
        DocumentWriter writer(document);
        readRtf(rtf, writer);
    }
    document->setUndoRedoEnabled(undoRedo);
}
