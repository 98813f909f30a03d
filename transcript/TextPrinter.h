// TextPrinter: lays out lines of 8-bit text on pages the way a printer's plain-text device does, and draws
// them through a QPainter. Positions are device units from the top left of the printable area.
#pragma once

#include <QByteArrayView>
#include <QFontMetricsF>
#include <QSizeF>
#include <QString>
#include <functional>

class QPainter;

class TextPrinter
{
public:
    // Draws through painter (whose font must be the one metrics measures, on the same device) on pages of
    // pageSize. newPage must start the next page of the device; it is called before drawing on every page
    // but the first one drawn. A null painter lays out only, which counts the pages.
    TextPrinter(QPainter *painter, const QFontMetricsF &metrics, const QSizeF &pageSize,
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

    QPainter *m_painter;
    QFontMetricsF m_metrics;
    QSizeF m_pageSize;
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
