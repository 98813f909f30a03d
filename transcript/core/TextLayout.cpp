#include "TextLayout.h"

#include "Cp1252.h"

#include <cmath>

namespace {
constexpr char16_t kTab = 0x09;
constexpr char16_t kLineFeed = 0x0A;
constexpr char16_t kFormFeed = 0x0C;
constexpr char16_t kCarriageReturn = 0x0D;

// Control bytes without a layout rule would draw as nothing or as whatever the font makes of them; the
// replacement character shows on paper that a byte was there.
constexpr char16_t printedControl(uchar byte)
{
    if (byte == kTab || byte == kLineFeed || byte == kFormFeed || byte == kCarriageReturn)
        return byte;
    return 0xFFFD;
}
constexpr Cp1252::Table kPrintedTable = Cp1252::table(printedControl);

QString decodeForPrinting(QByteArrayView bytes)
{
    return Cp1252::decode(bytes, kPrintedTable);
}
} // namespace

TextLayout::TextLayout(const TextMetrics &metrics, const QSizeF &pageSize, Draw draw,
                       std::function<void()> newPage)
    : m_metrics(metrics), m_pageSize(pageSize), m_draw(std::move(draw)), m_newPage(std::move(newPage))
{}

void TextLayout::setPageFilter(std::function<bool(int)> wanted)
{
    m_wanted = std::move(wanted);
}

void TextLayout::write(QByteArrayView bytes)
{
    const QString text = decodeForPrinting(bytes);
    const QStringView view(text);
    qsizetype start = 0;
    for (qsizetype i = 0; i < view.size(); ++i) {
        const char16_t c = view[i].unicode();
        if (c != kTab && c != kLineFeed && c != kFormFeed && c != kCarriageReturn)
            continue;
        writeRun(view.sliced(start, i - start));
        start = i + 1;
        if (c == kLineFeed) {
            newLine();
        } else if (c == kFormFeed) {
            startPageLayout();
        } else if (c == kTab) {
            const qreal tabWidth = qMax(8 * m_metrics.averageCharWidth, qreal(1));
            m_x += tabWidth - std::fmod(m_x + tabWidth + 1, tabWidth) + 1;
            if (m_x > m_pageSize.width())
                newLine();
        }
    }
    writeRun(view.sliced(start));
}

void TextLayout::writeLine(QByteArrayView line)
{
    write(line);
    newLine();
}

// Draws as much of the run as fits on the line and continues the rest on new lines.
void TextLayout::writeRun(QStringView run)
{
    while (!run.isEmpty()) {
        qsizetype length = fittingLength(run, m_pageSize.width() - m_x);
        // A page narrower than one character would otherwise never take a character: print one per line.
        if (length == 0 && m_x == 0)
            length = 1;
        if (length > 0)
            drawRun(run.first(length));
        run = run.sliced(length);
        if (!run.isEmpty())
            newLine();
    }
}

// The longest prefix of run whose width is at most room. Summing single advances finds it in one pass over
// the run (a line may be very long); the exact width of the prefix, which kerning can change slightly,
// then settles it.
qsizetype TextLayout::fittingLength(QStringView run, qreal room) const
{
    qsizetype length = 0;
    qreal sum = 0;
    while (length < run.size()) {
        sum += m_metrics.characterAdvance(run[length]);
        if (sum > room)
            break;
        ++length;
    }
    auto width = [&](qsizetype n) { return m_metrics.textAdvance(run.first(n).toString()); };
    while (length > 0 && width(length) > room)
        --length;
    while (length < run.size() && width(length + 1) <= room)
        ++length;
    return length;
}

void TextLayout::drawRun(QStringView run)
{
    // Empty lines may have moved y so far down that the text would pass the bottom edge and be cut off;
    // such a line goes to the top of the next page, keeping its x (a tab may have moved it).
    if (m_lineHeight == 0 && m_y > 0 && m_y + m_metrics.height > m_pageSize.height()) {
        const qreal x = m_x;
        startPageLayout();
        m_x = x;
    }
    const QString text = run.toString();
    const qreal x = m_x;
    m_x += m_metrics.textAdvance(text);
    m_lineHeight = qMax(m_lineHeight, m_metrics.height + 2);
    m_lastPageWithText = m_page;
    if (!m_draw || (m_wanted && !m_wanted(m_page)))
        return;
    emitPagesUpTo(m_page);
    m_draw(QPointF(x, m_y), text);
}

void TextLayout::newLine()
{
    m_x = 0;
    m_y += m_lineHeight > 0 ? m_lineHeight : m_metrics.height;
    // A line with nothing drawn has a height of 0 here, so it breaks only below the page itself.
    if (m_y > m_pageSize.height() - 2 * m_lineHeight)
        startPageLayout();
    m_lineHeight = 0;
}

// Layout only: the device page is started when something is drawn on it, so the sheet after the last line
// of text is never fed out empty.
void TextLayout::startPageLayout()
{
    m_x = 0;
    m_y = 0;
    ++m_page;
}

// Gives every wanted page up to page its own device page; a wanted page with nothing drawn on it before a
// page with text still comes out, as an empty sheet.
void TextLayout::emitPagesUpTo(int page)
{
    for (int p = m_lastEmittedPage + 1; p <= page; ++p) {
        if (m_wanted && !m_wanted(p))
            continue;
        if (m_deviceHasPage && m_newPage)
            m_newPage();
        m_deviceHasPage = true;
    }
    m_lastEmittedPage = page;
}
