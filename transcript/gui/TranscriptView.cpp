#include "TranscriptView.h"

#include "Cp1252.h"
#include "Transcript.h"

#include <QFontMetrics>
#include <QFrame>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <array>

namespace {
constexpr char16_t kNotDrawn = 0;
constexpr char16_t kUndefined = 0xFFFD;

// One character per byte, so the tail of a line is decoded without looking at the bytes before it.
// Control bytes would otherwise be invisible or break the layout; they show as their control picture.
constexpr std::array<char16_t, 256> makeDisplayTable()
{
    std::array<char16_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        if (byte < 0x20)
            table[byte] = char16_t(0x2400 + byte);
        else if (byte == 0x7F)
            table[byte] = 0x2421;
        else if (Cp1252::isUndefined(uchar(byte)))
            table[byte] = kUndefined;
        else
            table[byte] = Cp1252::character(uchar(byte));
    }
    table['\t'] = u'\t';
    table['\r'] = kNotDrawn; // a record's CR LF ends the row; the CR itself is not shown
    return table;
}
constexpr std::array<char16_t, 256> kDisplayTable = makeDisplayTable();

// The offset in bytes of the character at index character of displayText(bytes): the bytes not drawn
// before it have no character of their own.
qsizetype byteOffsetOfCharacter(QByteArrayView bytes, qsizetype character)
{
    qsizetype offset = 0;
    for (qsizetype shown = 0; offset < bytes.size(); ++offset) {
        if (kDisplayTable[uchar(bytes[offset])] == kNotDrawn)
            continue;
        if (shown++ == character)
            break;
    }
    return offset;
}

// Room between the frame and the text.
constexpr int kTextMargin = 2;
constexpr int kTabStopCharacters = 8;
} // namespace

TranscriptView::TranscriptView(QWidget *parent) : QWidget(parent), m_repaintTimer(new QTimer(this))
{
    m_repaintTimer->setSingleShot(true);
    m_repaintTimer->setInterval(kRepaintInterval);
    connect(m_repaintTimer, &QTimer::timeout, this, &TranscriptView::endRepaintFrame);
    // The transcript is for reading only: the view takes no input and looks like a disabled edit.
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TranscriptView::setTranscript(const Transcript *transcript)
{
    m_transcript = transcript;
    m_anchors.clear();
    update();
}

char16_t TranscriptView::displayCharacter(uchar byte)
{
    return kDisplayTable[byte];
}

QString TranscriptView::displayText(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        const char16_t c = kDisplayTable[uchar(byte)];
        if (c != kNotDrawn)
            *out++ = QChar(c);
    }
    text.truncate(out - text.constData());
    return text;
}

void TranscriptView::transcriptChanged()
{
    // Laying out and painting is most of what receiving costs, and a block arrives every poll tick. The
    // first change after a quiet frame is painted at once; later ones wait for the frame's end and share
    // one paint. A change made before the requested paint has happened is in that paint already.
    if (!m_repaintTimer->isActive()) {
        update();
        m_paintRequested = true;
        m_changedSincePaint = false;
        m_repaintTimer->start();
    } else if (!m_paintRequested) {
        m_changedSincePaint = true;
    }
}

void TranscriptView::endRepaintFrame()
{
    if (!m_changedSincePaint)
        return; // quiet: the next change is painted at once
    update();
    m_paintRequested = true;
    m_changedSincePaint = false;
    m_repaintTimer->start();
}

QRect TranscriptView::textArea() const
{
    const int inset = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) + kTextMargin;
    return rect().adjusted(inset, inset, -inset, -inset);
}

int TranscriptView::rowHeight() const
{
    return std::max(1, QFontMetrics(font(), this).lineSpacing());
}

TranscriptView::Layouts TranscriptView::layoutEnd() const
{
    Layouts layouts;
    const QRect area = textArea();
    if (!m_transcript || area.isEmpty())
        return layouts;

    // Walk back from the last line until the area is full: every line takes at least one row, so no
    // more lines are touched than rows fit, however long the transcript is.
    const int pitch = rowHeight();
    const int rowsFit = (area.height() + pitch - 1) / pitch;
    int rows = 0;
    std::vector<RowAnchor> anchors;
    for (qsizetype i = m_transcript->lineCount() - 1; i >= 0 && rows < rowsFit; --i) {
        layouts.push_back(layoutLine(i, rowsFit - rows, area.width(), anchors));
        rows += layouts.back()->lineCount();
    }
    m_anchors = std::move(anchors);
    std::reverse(layouts.begin(), layouts.end());

    // Rows stack from the top while they all fit; beyond that the last row sits on the bottom edge.
    int top = rows * pitch <= area.height() ? area.top() : area.top() + area.height() - rows * pitch;
    for (const auto &layout : layouts) {
        layout->setPosition(QPointF(area.left(), top));
        for (int r = 0; r < layout->lineCount(); ++r)
            layout->lineAt(r).setPosition(QPointF(0, r * pitch));
        top += layout->lineCount() * pitch;
    }
    return layouts;
}

std::unique_ptr<QTextLayout> TranscriptView::layoutLine(qsizetype i, int rowsWanted, int width,
                                                        std::vector<RowAnchor> &anchors) const
{
    const QByteArrayView bytes = m_transcript->line(i);
    // Beyond one pixel per character, more than rowsWanted rows lie between an anchor and the end: all
    // that shows is new, and laying out from that far back would cost in proportion to the line.
    const qsizetype most = qsizetype(rowsWanted + 1) * (width + 1);
    const auto anchor =
        std::find_if(m_anchors.begin(), m_anchors.end(), [i](const RowAnchor &a) { return a.line == i; });
    qsizetype start = 0;
    std::unique_ptr<QTextLayout> layout;
    if (anchor != m_anchors.end() && anchor->offset <= bytes.size() &&
        bytes.size() - anchor->offset <= most) {
        start = anchor->offset;
        layout = layoutText(bytes.sliced(start), width);
    }
    // Without an anchor, or with too few rows after it to fill the room (the line was restarted by
    // STX, or a line below it was and left more room), the tail is laid out afresh: a first guess of a
    // quarter more than the average characters for one row more than wanted, doubled while it gives too few
    // rows (narrow characters), up to one pixel per character, which no drawn glyph undercuts. Laying out is
    // what a paint costs, so the guess stays close.
    if (!layout || layout->lineCount() <= rowsWanted) {
        const QFontMetrics metrics(font(), this);
        const qsizetype averagePerRow = width / std::max(1, metrics.averageCharWidth()) + 1;
        qsizetype take = std::min({bytes.size(), (rowsWanted + 1) * averagePerRow * 5 / 4, most});
        for (;;) {
            start = bytes.size() - take;
            layout = layoutText(bytes.last(take), width);
            if (take == bytes.size() || layout->lineCount() > rowsWanted || take == most)
                break;
            take = std::min({bytes.size(), 2 * take, most});
        }
    }

    // The new anchor is the start of the row just above those that show: the next layout starts there
    // and costs no more than this one, however long the line grows.
    const int firstKept = layout->lineCount() - rowsWanted - 1;
    if (firstKept > 0 || start > 0) {
        const QTextLine row = layout->lineAt(std::max(0, firstKept));
        anchors.push_back({i, start + byteOffsetOfCharacter(bytes.sliced(start), row.textStart())});
    }
    return layout;
}

std::unique_ptr<QTextLayout> TranscriptView::layoutText(QByteArrayView bytes, int width) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(kTabStopCharacters * QFontMetrics(font(), this).averageCharWidth());
    auto layout = std::make_unique<QTextLayout>(displayText(bytes), font(), this);
    layout->setTextOption(option);
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine())
        row.setLineWidth(width);
    layout->endLayout();
    return layout;
}

QStringList TranscriptView::visibleRows() const
{
    QStringList rows;
    const QRect area = textArea();
    const int pitch = rowHeight();
    for (const auto &layout : layoutEnd()) {
        for (int r = 0; r < layout->lineCount(); ++r) {
            const QTextLine row = layout->lineAt(r);
            const int top = int(layout->position().y() + row.y());
            if (top + pitch > area.top() && top <= area.bottom())
                rows.append(layout->text().mid(row.textStart(), row.textLength()));
        }
    }
    return rows;
}

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    m_anchors.clear();
    QWidget::resizeEvent(event);
}

void TranscriptView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        m_anchors.clear();
    QWidget::changeEvent(event);
}

void TranscriptView::paintEvent(QPaintEvent *)
{
    m_paintRequested = false;
    QPainter painter(this);
    const QPalette &colours = palette();
    painter.fillRect(rect(), colours.color(QPalette::Disabled, QPalette::Base));

    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
    frame.midLineWidth = 0;
    frame.frameShape = QFrame::StyledPanel;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);

    const QRect area = textArea();
    painter.setClipRect(area);
    painter.setPen(colours.color(QPalette::Disabled, QPalette::Text));
    // The clip lets a long line's layout skip its rows above the area instead of drawing them unseen.
    for (const auto &layout : layoutEnd())
        layout->draw(&painter, QPointF(), {}, area);
}
