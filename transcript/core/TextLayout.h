// TextLayout: lays out lines of 8-bit text on pages the way a printer's plain-text device does. It measures
// through the functions it is given and hands every piece of text to a drawing function, so the rules hold
// for any device; TextPrinter puts them on a QPainter. Positions are device units from the top left of the
// printable area.
#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringView>
#include <functional>

// The measures of the font the text is drawn in, in device units.
struct TextMetrics
{
    std::function<qreal(QChar)> characterAdvance;
    std::function<qreal(const QString &)> textAdvance; // of a whole run, kerning included
    qreal height = 0;
    qreal averageCharWidth = 0;
};

class TextLayout
{
public:
    // Draws a run of text with its top left at a point of the current page.
    using Draw = std::function<void(QPointF top, const QString &text)>;

    // Lays out on pages of pageSize and hands each run of text to draw. newPage must start the next page
    // of the device; it is called before drawing on every page but the first one drawn. Without draw, the
    // layout only counts the pages.
    TextLayout(const TextMetrics &metrics, const QSizeF &pageSize, Draw draw = {},
               std::function<void()> newPage = {});

    // Pages (counted from 1) for which wanted returns false are laid out but not drawn. By default every
    // page is drawn.
    void setPageFilter(std::function<bool(int page)> wanted);

    // Writes text with its control bytes: LF ends the line, CR draws nothing, FF starts a new page, TAB
    // moves to the next tab stop. Other bytes are drawn as Windows-1252, the control characters among them
    // as the replacement character U+FFFD.
    void write(QByteArrayView bytes);
    // Writes the line followed by a line end.
    void writeLine(QByteArrayView line);

    // The pages that hold text: the last page on which anything was laid out, at least 1. Pages that
    // would follow it hold nothing and are never started.
    int pageCount() const { return qMax(m_lastPageWithText, 1); }

private:
    void writeRun(QStringView run);
    qsizetype fittingLength(QStringView run, qreal room) const;
    void drawRun(QStringView run);
    void newLine();
    void startPageLayout();
    void emitPagesUpTo(int page);

    TextMetrics m_metrics;
    QSizeF m_pageSize;
    Draw m_draw;
    std::function<void()> m_newPage;
    std::function<bool(int)> m_wanted;

    qreal m_x = 0;
    qreal m_y = 0;
    qreal m_lineHeight = 0; // height of the text drawn on the current line plus 2; 0 while nothing is drawn
    int m_page = 1;
    int m_lastPageWithText = 0;
    int m_lastEmittedPage = 0; // the last page given a device page (emitted, or skipped by the filter)
    bool m_deviceHasPage = false;
};
