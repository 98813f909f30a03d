// WrappedText: a piece of one transcript line as the view draws it, wrapped into rows of a width. Each
// byte is one character and one glyph, from tables made once per font, so laying out is adding advances
// and drawing is handing a row's glyphs to the painter: no itemizing, shaping or text engine per row.
#pragma once

#include "Cp1252.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFont>
#include <QRawFont>
#include <QString>
#include <array>
#include <memory>
#include <vector>

class QPaintDevice;
class QPainter;

class WrappedText
{
public:
    // The glyph of every byte in one font: the glyph of its character in characters (none for 0, a tab
    // stop for a tab), from the font itself or from the fallback that Qt's text layout picks for a
    // character the font lacks (a control picture, say). Looked up when a byte is first laid out.
    class Glyphs
    {
    public:
        // device: the paint device whose resolution the glyphs are for. characters must outlive this.
        Glyphs(const QFont &font, const QPaintDevice *device, qreal tabStopDistance,
               const Cp1252::Table &characters);

        struct Glyph
        {
            int font = 0;      // in fonts()
            quint32 index = 0; // in that font
            qreal advance = 0;
            qreal overhang = 0; // how far its ink reaches past its advance
            bool drawn = false; // a glyph to draw: not a blank, not a byte without a character
        };
        const Glyph &glyph(uchar byte) const;
        const QRawFont &font(int i) const { return m_fonts[std::size_t(i)]; }
        qreal ascent() const { return m_ascent; }
        qreal tabStopDistance() const { return m_tabStopDistance; }
        const Cp1252::Table &characters() const { return m_characters; }

    private:
        QFont m_font;
        const QPaintDevice *m_device;
        qreal m_tabStopDistance;
        qreal m_ascent;
        const Cp1252::Table &m_characters;
        mutable std::array<Glyph, 256> m_glyphs{};
        mutable std::array<bool, 256> m_known{};
        mutable std::vector<QRawFont> m_fonts;
    };

    // One row: its characters in text() and its bytes in the bytes laid out.
    struct Row
    {
        int textStart = 0;
        int textLength = 0;
        qsizetype byteStart = 0;
        qsizetype byteEnd = 0;
        qreal naturalWidth = 0; // to the end of the ink of its last glyph, the blanks after it left out
    };

    // Breaks as Qt's text layout wraps at word boundaries or anywhere: at the last line-break
    // opportunity (Unicode's, or after blanks) before the first glyph that does not fit, ink included;
    // without one in the row, before that glyph. Blanks hang past the width, and every row holds at
    // least one character. An empty text has one empty row.
    WrappedText(QByteArrayView bytes, std::shared_ptr<const Glyphs> glyphs, int width);

    const QString &text() const { return m_text; }
    int rowCount() const { return int(m_rows.size()); }
    const Row &row(int i) const { return m_rows[std::size_t(i)]; }
    // The bytes of rows [first, first + count).
    QByteArrayView bytes(int first, int count) const
    {
        const qsizetype from = row(first).byteStart;
        return QByteArrayView(m_bytes).sliced(from, row(first + count - 1).byteEnd - from);
    }
    // Draws row i with its top left corner at topLeft, in the painter's pen.
    void drawRow(QPainter &painter, int i, QPointF topLeft) const;

private:
    // The natural width of bytes [from, to) as one row.
    qreal naturalWidth(qsizetype from, qsizetype to) const;
    // How far the byte moves a row on from x: a tab to the next tab stop, another byte by its glyph's
    // advance.
    qreal advance(uchar byte, qreal x) const;

    QByteArray m_bytes;
    QString m_text;
    std::shared_ptr<const Glyphs> m_glyphs;
    std::vector<Row> m_rows;
};
