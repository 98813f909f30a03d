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
{}

const WrappedText::Glyphs::Glyph &WrappedText::Glyphs::glyph(uchar byte) const
{
    Glyph &glyph = m_glyphs[byte];
    if (std::exchange(m_known[byte], true))
        return glyph;
    const char16_t character = m_characters[byte];
    if (character == 0 || character == u'\t')
        return glyph;
    // Laid out twice, as Qt's text layout lays out a row: the font it picks, the glyph, and the advance
    // from the first to the second.
    QTextLayout layout(QString(2, QChar(character)), m_font, m_device);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty() || runs.first().glyphIndexes().isEmpty())
        return glyph;
    const QGlyphRun &run = runs.first();
    auto font = std::find(m_fonts.begin(), m_fonts.end(), run.rawFont());
    if (font == m_fonts.end())
        font = m_fonts.insert(m_fonts.end(), run.rawFont());
    glyph.font = int(font - m_fonts.begin());
    glyph.index = run.glyphIndexes().first();
    const QList<QPointF> positions = run.positions();
    glyph.advance = positions.size() > 1
                        ? positions[1].x() - positions[0].x()
                        : font->advancesForGlyphIndexes(run.glyphIndexes().first(1)).first().x();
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
    int character = 0; // in m_text, of the byte at b
    for (qsizetype b = 0; b < m_bytes.size(); ++b) {
        const char16_t shown = characters[uchar(m_bytes[b])];
        if (shown == 0)
            continue;
        const bool blank = isBlank(shown);
        const Glyphs::Glyph &glyph = m_glyphs->glyph(uchar(m_bytes[b]));
        const qreal advance = shown == u'\t' ? tabAdvance(x) : glyph.advance;
        if (blank || character == row.textStart || x + advance + glyph.overhang <= width) {
            // Blanks hang past the width; a row holds at least one character.
            x += advance;
            ++character;
            continue;
        }
        // Too long: the row ends at its last break opportunity, or before this character.
        qsizetype end = b;
        int endCharacter = character;
        for (qsizetype at = b, atCharacter = character; atCharacter > row.textStart;
             at = previousCharacter(at), --atCharacter) {
            if (mayBreakBefore(int(atCharacter))) {
                end = at;
                endCharacter = int(atCharacter);
                break;
            }
        }
        row.textLength = endCharacter - row.textStart;
        row.byteEnd = end;
        row.naturalWidth = naturalWidth(row.byteStart, end);
        m_rows.push_back(row);
        row = Row{endCharacter, 0, end, 0, 0};
        x = 0;
        character = endCharacter;
        b = end - 1;
    }
    row.textLength = int(m_text.size()) - row.textStart;
    row.byteEnd = m_bytes.size();
    row.naturalWidth = naturalWidth(row.byteStart, row.byteEnd);
    m_rows.push_back(row);
}

qreal WrappedText::tabAdvance(qreal x) const
{
    const qreal stop = m_glyphs->tabStopDistance();
    return (std::floor(x / stop) + 1) * stop - x;
}

qreal WrappedText::naturalWidth(qsizetype from, qsizetype to) const
{
    qreal x = 0;
    qreal natural = 0;
    for (qsizetype b = from; b < to; ++b) {
        const char16_t shown = m_glyphs->characters()[uchar(m_bytes[b])];
        if (shown == u'\t') {
            x += tabAdvance(x);
        } else if (shown != 0) {
            const Glyphs::Glyph &glyph = m_glyphs->glyph(uchar(m_bytes[b]));
            x += glyph.advance;
            if (shown != u' ')
                natural = x + glyph.overhang;
        }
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
    for (qsizetype b = row.byteStart; b < row.byteEnd; ++b) {
        const uchar byte = uchar(m_bytes[b]);
        if (m_glyphs->characters()[byte] == u'\t') {
            x += tabAdvance(x);
            continue;
        }
        const Glyphs::Glyph &glyph = m_glyphs->glyph(byte);
        if (glyph.drawn) {
            if (runs.empty() || runs.back().font != glyph.font)
                runs.push_back({glyph.font, {}, {}});
            runs.back().glyphs.append(glyph.index);
            runs.back().positions.append(QPointF(x, 0));
        }
        x += glyph.advance;
    }
    // The baseline lies as deep as the tallest font in the row needs, as in Qt's text layout.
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
