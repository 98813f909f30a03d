// TextPrinter: the text layout of TextLayout drawn through a QPainter, measured with the font's metrics on
// the painter's device.
#pragma once

#include "TextLayout.h"

#include <QFontMetricsF>
#include <QSizeF>
#include <functional>

class QPainter;

class TextPrinter : public TextLayout
{
public:
    // Draws through painter (whose font must be the one metrics measures, on the same device) on pages of
    // pageSize. newPage must start the next page of the device; it is called before drawing on every page
    // but the first one drawn. A null painter lays out only, which counts the pages.
    TextPrinter(QPainter *painter, const QFontMetricsF &metrics, const QSizeF &pageSize,
                std::function<void()> newPage = {});
};
