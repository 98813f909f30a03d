/*
 * Turns a QPainter and its font metrics into the functions TextLayout calls; the constructor only
 * builds and passes them on, and every layout and page decision stays in the base class.
 */
#include "TextPrinter.h"

#include <QPainter>

namespace {
TextMetrics textMetrics(const QFontMetricsF &metrics)
{
    TextMetrics measures;
    // Captured by value, so the functions outlive the constructor's metrics argument.
    measures.characterAdvance = [metrics](QChar c) { return metrics.horizontalAdvance(c); };
    measures.textAdvance = [metrics](const QString &text) { return metrics.horizontalAdvance(text); };
    measures.height = metrics.height();
    measures.averageCharWidth = metrics.averageCharWidth();
    return measures;
}

TextLayout::Draw drawingOn(QPainter *painter, qreal ascent)
{
    if (!painter)
        return {};
    // The layout places the top of the text; QPainter places the base line.
    return [painter, ascent](QPointF top, const QString &text) {
        // With an ascent of 12, text whose top is at 100 gets its base line at 112.
        painter->drawText(QPointF(top.x(), top.y() + ascent), text);
    };
}
} // namespace

TextPrinter::TextPrinter(QPainter *painter, const QFontMetricsF &metrics, const QSizeF &pageSize,
                         std::function<void()> newPage)
    : TextLayout(textMetrics(metrics), pageSize, drawingOn(painter, metrics.ascent()), std::move(newPage))
{}
