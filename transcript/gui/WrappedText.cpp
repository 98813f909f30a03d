#include "WrappedText.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

WrappedText::Glyphs::Glyphs(const QFont &font, const QPaintDevice *device, qreal tabStopDistance,
                            const Cp1252::Table &characters)
    : m_font(font), m_device(device), m_tabStopDistance(std::max<qreal>(1, tabStopDistance)),
      m_ascent(QFontMetricsF(font, device).ascent()), m_characters(characters)
{
    // A glyph per character: shaping would join a pair into a ligature or kern it, and the pair laid out
    // below would then give another glyph or advance than the character has alone.
    m_font.setStyleStrategy(QFont::StyleStrategy(m_font.styleStrategy() | QFont::PreferNoShaping));
}

const WrappedText::Glyphs::Glyph &WrappedText::Glyphs::glyph(uchar byte) const
{
    Glyph &glyph = m_glyphs[byte];
    if (std::exchange(m_known[byte], true))
        return glyph;
    const char16_t character = m_characters[byte];
    if (character == 0 || character == u'\t')
        return glyph;
    // The character laid out twice, as Qt's text layout lays out a row: the font it picks, the glyph,
    // and the advance from the first to the second. A character that gives no glyph in a row's middle
    // (a soft hyphen) takes no room and shows nothing, also where a row ends after it.
    QTextLayout layout(QString(2, QChar(character)), m_font, m_device);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty() || runs.first().positions().size() < 2)
        return glyph;
    const QGlyphRun &run = runs.first();
    auto font = std::find(m_fonts.begin(), m_fonts.end(), run.rawFont());
    if (font == m_fonts.end())
        font = m_fonts.insert(m_fonts.end(), run.rawFont());
    glyph.font = int(font - m_fonts.begin());
    glyph.index = run.glyphIndexes().first();
    glyph.advance = run.positions()[1].x() - run.positions()[0].x();
    glyph.overhang = std::max<qreal>(0, font->boundingRect(glyph.index).right() - glyph.advance);
    glyph.drawn = character != u' ';
    return glyph;
}

WrappedText::WrappedText(QByteArrayView bytes, std::shared_ptr<const Glyphs> glyphs, int width)
    : m_bytes(bytes.toByteArray()), m_text(Cp1252::decode(bytes, glyphs->characters())),
      m_glyphs(std::move(glyphs))
{
    const Cp1252::Table &characters = m_glyphs->characters();
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // Qt's line-break opportunities: Unicode's line breaking, and after blanks. Found only once a row is
    // too long.
    std::vector<bool> breaks;
    const auto mayBreakBefore = [&](int character) -> bool {
        if (character > 0 && isBlank(m_text[character - 1]) && !isBlank(m_text[character]))
            return true;
        if (breaks.empty()) {
            breaks.assign(std::size_t(m_text.size()) + 1, false);
            QTextBoundaryFinder finder(QTextBoundaryFinder::Line, m_text);
            for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
                if (finder.boundaryReasons() & QTextBoundaryFinder::BreakOpportunity)
                    breaks[std::size_t(at)] = true;
            }
        }
        return breaks[std::size_t(character)];
    };
    // The byte of the character before the one at byte b.
    const auto previousCharacter = [&](qsizetype b) {
        do
            --b;
        while (characters[uchar(m_bytes[b])] == 0);
        return b;
    };

    Row row;
    qreal x = 0;
    int character = 0;   // in m_text, of the byte at b
    int firstGlyph = -1; // the row's first character that is no blank, once it has one
    // Ends the row before byte end, the byte of character endCharacter, and goes on with the next row
    // from there.
    const auto endRowBefore = [&](qsizetype end, int endCharacter) {
        row.textLength = endCharacter - row.textStart;
        row.byteEnd = end;
        row.naturalWidth = naturalWidth(row.byteStart, end);
        m_rows.push_back(row);
        row = Row{endCharacter, 0, end, 0, 0};
        x = 0;
        firstGlyph = -1;
        character = endCharacter;
        return end - 1; // where the walk goes on, before its next step
    };
    for (qsizetype b = 0; b < m_bytes.size(); ++b) {
        const char16_t shown = characters[uchar(m_bytes[b])];
        if (shown == 0)
            continue;
        if (shown == u'\t' && firstGlyph >= 0) {
            // A tab after text: the row ends before it when the row is too long already, and after it
            // when the tab reaches past the width.
            if (x > width) {
                b = endRowBefore(b, character);
                continue;
            }
            x += advance(uchar(m_bytes[b]), x);
            ++character;
            if (x > width)
                b = endRowBefore(b + 1, character);
            continue;
        }
        const Glyphs::Glyph &glyph = m_glyphs->glyph(uchar(m_bytes[b]));
        if (isBlank(shown)) {
            // Blanks hang past the width.
            x += advance(uchar(m_bytes[b]), x);
            ++character;
            continue;
        }
        if (firstGlyph < 0) {
            // Blanks that begin a row and reach past its width make a row of their own; else the row's
            // first glyph stays on it, fitting or not.
            if (character > row.textStart && x > width) {
                b = endRowBefore(b, character);
                continue;
            }
            firstGlyph = character;
        } else if (x + glyph.advance + glyph.overhang > width) {
            // Too long: the row ends at its last break opportunity after its first glyph, or before this
            // one.
            qsizetype end = b;
            int endCharacter = character;
            for (qsizetype at = b, atCharacter = character; atCharacter > firstGlyph;
                 at = previousCharacter(at), --atCharacter) {
                if (mayBreakBefore(int(atCharacter))) {
                    end = at;
                    endCharacter = int(atCharacter);
                    break;
                }
            }
            b = endRowBefore(end, endCharacter);
            continue;
        }
        x += glyph.advance;
        ++character;
    }
    endRowBefore(m_bytes.size(), int(m_text.size()));
}

qreal WrappedText::advance(uchar byte, qreal x) const
{
    if (m_glyphs->characters()[byte] != u'\t')
        return m_glyphs->glyph(byte).advance;
    const qreal stop = m_glyphs->tabStopDistance();
    return (std::floor(x / stop) + 1) * stop - x;
}

qreal WrappedText::naturalWidth(qsizetype from, qsizetype to) const
{
    qreal x = 0;
    qreal natural = 0;
    for (qsizetype b = from; b < to; ++b) {
        const uchar byte = uchar(m_bytes[b]);
        x += advance(byte, x);
        if (const Glyphs::Glyph &glyph = m_glyphs->glyph(byte); glyph.drawn)
            natural = x + glyph.overhang;
    }
    return natural;
}

void WrappedText::drawRow(QPainter &painter, int i, QPointF topLeft) const
{
    const Row &row = m_rows[std::size_t(i)];
    // One glyph run for each stretch of glyphs from one font.
    struct Run
    {
        int font;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    std::vector<Run> runs;
    qreal x = 0;
    const auto newRun = [&](int font) {
        runs.push_back({font, {}, {}});
        runs.back().glyphs.reserve(row.textLength);
        runs.back().positions.reserve(row.textLength);
    };
    for (qsizetype b = row.byteStart; b < row.byteEnd; ++b) {
        const uchar byte = uchar(m_bytes[b]);
        if (const Glyphs::Glyph &glyph = m_glyphs->glyph(byte); glyph.drawn) {
            if (runs.empty() || runs.back().font != glyph.font)
                newRun(glyph.font);
            runs.back().glyphs.append(glyph.index);
            runs.back().positions.append(QPointF(x, 0));
        }
        x += advance(byte, x);
    }
    // The baseline of each row lies as deep as the tallest font in that row needs.
    qreal ascent = m_glyphs->ascent();
    for (const Run &run : runs)
        ascent = std::max(ascent, m_glyphs->font(run.font).ascent());
    for (Run &run : runs) {
        QGlyphRun glyphs;
        glyphs.setRawFont(m_glyphs->font(run.font));
        glyphs.setGlyphIndexes(std::move(run.glyphs));
        glyphs.setPositions(std::move(run.positions));
        painter.drawGlyphRun(topLeft + QPointF(0, ascent), glyphs);
    }
}
