#include "TranscriptView.h"

#include "Cp1252.h"
#include "Transcript.h"

#include <QAccessible>
#if QT_CONFIG(accessibility)
#include <QAccessibleWidget>
#endif
#include <QBackingStore>
#include <QFontMetrics>
#include <QFrame>
#include <QMetaMethod>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QtMath>
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {
constexpr char16_t kNotDrawn = 0;

// One character per byte, so the tail of a line is decoded without looking at the bytes before it.
// Control bytes would otherwise be invisible or break the layout; they show as their control picture.
constexpr char16_t displayControl(uchar byte)
{
    if (byte == '\t')
        return u'\t';
    if (byte == '\r')
        return kNotDrawn; // a record's CR LF ends the row; the CR itself is not shown
    if (byte < 0x20)
        return char16_t(0x2400 + byte);
    if (byte == 0x7F)
        return 0x2421;
    return 0xFFFD;
}
constexpr Cp1252::Table kDisplayTable = Cp1252::table(displayControl);

// Room between the frame and the text.
constexpr int kTextMargin = 2;
constexpr int kTabStopCharacters = 8;
} // namespace

#if QT_CONFIG(accessibility)
// What a screen reader finds in the view: read-only text, the rows that show, one text line each, with
// the caret on the last transcript line so that it is the first a reader reaches.
class TranscriptViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TranscriptViewAccessible(TranscriptView *view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {}

    static QAccessibleInterface *create(const QString &, QObject *object)
    {
        if (auto *view = qobject_cast<TranscriptView *>(object))
            return new TranscriptViewAccessible(view);
        return nullptr;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        // The view is disabled to take no input, but its text is there to be read.
        QAccessible::State state = QAccessibleWidget::state();
        state.disabled = false;
        state.readOnly = true;
        state.multiLine = true;
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return TranscriptView::tr("Transcript");
        if (t == QAccessible::Value)
            return view()->accessibleText();
        return QAccessibleWidget::text(t);
    }

    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return view()->accessibleCaret(); }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        return view()->accessibleText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(view()->accessibleText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    const TranscriptView *view() const { return static_cast<const TranscriptView *>(object()); }
};
#endif

TranscriptView::TranscriptView(QWidget *parent)
    : QWidget(parent), m_frameTimer(new QTimer(this)), m_announceTimer(new QTimer(this))
{
#if QT_CONFIG(accessibility)
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&TranscriptViewAccessible::create);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
#endif
    // A coarse timer may end a frame 5 % late, which is a millisecond of every record's way to the screen.
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    m_frameTimer->setSingleShot(true);
    connect(m_frameTimer, &QTimer::timeout, this, [this] {
        endFramesDue();
        armFrameTimer();
    });
    m_announceTimer->setSingleShot(true);
    connect(m_announceTimer, &QTimer::timeout, this, &TranscriptView::announceNewText);
    // The transcript is for reading only: the view takes no input and looks like a disabled edit.
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::setTranscript(const Transcript *transcript)
{
    m_transcript = transcript;
    m_linesAtRepaint = transcript ? transcript->lineCount() : 0;
    m_announcedLines = transcript ? transcript->lineCount() : 0;
    m_announcedBytes = m_announcedLines > 0 ? transcript->line(m_announcedLines - 1).size() : 0;
    dropLayouts();
    update();
}

const Cp1252::Table &TranscriptView::displayTable()
{
    return kDisplayTable;
}

QString TranscriptView::displayText(QByteArrayView bytes)
{
    return Cp1252::decode(bytes, kDisplayTable);
}

bool TranscriptView::isListenedTo() const
{
#if QT_CONFIG(accessibility)
    if (QAccessible::isActive())
        return true;
#endif
    return isSignalConnected(QMetaMethod::fromSignal(&TranscriptView::textAnnounced));
}

void TranscriptView::transcriptChanged()
{
    // Laying out and painting is most of what receiving costs, and a block arrives every poll tick. A quiet
    // view paints each change at once while its burst lasts, so that a record coming in pieces shows as
    // each piece arrives; then at most once a frame: the changes wait for the end of their frame and
    // share one paint. A change made before the requested paint has happened is added to that paint, at
    // no cost.
    endFramesDue();
    const bool wasTurnover = m_turnover;
    if (m_paintRequested || m_burstLeft > 0) {
        if (!m_paintRequested)
            --m_burstLeft;
        repaintChanges();
        if (!m_frameRunning || m_turnover != wasTurnover)
            startFrame(repaintInterval(), Clock::now());
    } else if (lineEnded() && !m_turnover && Clock::now() - m_repaintedAt >= frameInterval()) {
        // A line ended a frame or more after the last paint: painted now, inside the poll tick that
        // brought it, so that while records stream in the paints ride on the ticks and cost no wake-up
        // of their own.
        repaintChanges();
        startFrame(repaintInterval(), Clock::now());
    } else {
        const bool firstChange = !m_changedSincePaint;
        m_changedSincePaint = true;
        // A line that ended is painted one frame after it came at the latest: by then the next tick
        // has usually come and painted it. After a repaint that replaced every row, the frame keeps its
        // length: while lines come faster than a screenful a frame, they show twice a second.
        if (!m_turnover && lineEnded() && (firstChange || m_waitingForGrowth))
            startFrame(frameInterval(), Clock::now());
    }
    armFrameTimer();
}

bool TranscriptView::growthWaits() const
{
    return !m_waitingForGrowth && !lineEnded();
}

bool TranscriptView::lineEnded() const
{
    return m_transcript && m_transcript->lineCount() != m_linesAtRepaint;
}

void TranscriptView::startFrame(std::chrono::milliseconds length, Clock::time_point from)
{
    m_frameRunning = true;
    m_waitingForGrowth = false;
    m_frameEnd = from + length;
}

void TranscriptView::armFrameTimer()
{
    // Only a change that waits for its paint wakes the view. The end of a frame without one would only give
    // a frame of the burst back, which the next change counts for itself (endFramesDue): a stream pays no
    // wake-up for the frames between its paints, and a view that comes to rest none for its last frames.
    if (!m_frameRunning || !m_changedSincePaint) {
        m_frameTimer->stop();
        return;
    }
    // A line that only grew waits past the end of its frame for the rest of kGrowthFrames.
    Clock::time_point due = m_frameEnd;
    if (growthWaits())
        due += (kGrowthFrames - 1) * frameInterval();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    m_frameTimer->start(std::max(wait, std::chrono::milliseconds(0)));
}

void TranscriptView::endFramesDue()
{
    const Clock::time_point now = Clock::now();
    while (m_frameRunning && m_frameEnd <= now)
        endRunningFrame();
}

void TranscriptView::endFrame()
{
    if (!m_frameRunning)
        return;
    m_frameEnd = std::min(m_frameEnd, Clock::now());
    endRunningFrame();
    armFrameTimer();
}

void TranscriptView::endRunningFrame()
{
    if (m_changedSincePaint) {
        // A frame is painted when a line ended during it: a record shows within a frame of its last byte,
        // and the pieces before it, which nobody reads as they pass, cost no paint of their own. For a
        // line that only grew, the wait goes on for the rest of kGrowthFrames; a line that ends meanwhile
        // ends the wait within a frame.
        if (growthWaits()) {
            startFrame((kGrowthFrames - 1) * frameInterval(), m_frameEnd);
            m_waitingForGrowth = true;
            return;
        }
        repaintChanges();
        startFrame(repaintInterval(), Clock::now());
        return;
    }
    // A frame without a change gives one frame of the burst back; with all of them back, the view is quiet.
    // Frames without a change follow each other from the end of the last, whenever they are counted.
    m_turnover = false;
    if (++m_burstLeft >= kBurstFrames) {
        m_burstLeft = kBurstFrames;
        m_frameRunning = false;
        return;
    }
    startFrame(frameInterval(), m_frameEnd);
}

std::chrono::milliseconds TranscriptView::frameInterval() const
{
    if (m_frameIntervalSet.count() > 0)
        return m_frameIntervalSet;
    // A virtual or broken screen may report 0, or a rate no display has.
    qreal rate = screen() ? screen()->refreshRate() : 0;
    if (!(rate >= 20 && rate <= 1000))
        rate = kFallbackRefreshRate;
    // Rounded up: never more than one frame per refresh.
    return std::chrono::milliseconds(qCeil(1000 / rate));
}

void TranscriptView::setFrameInterval(std::chrono::milliseconds interval)
{
    m_frameIntervalSet = std::max(interval, std::chrono::milliseconds(0));
    if (m_frameRunning) {
        startFrame(repaintInterval(), Clock::now());
        armFrameTimer();
    }
}

std::chrono::milliseconds TranscriptView::repaintInterval() const
{
    return m_turnover ? std::max(frameInterval(), std::chrono::milliseconds(kTurnoverRepaintInterval))
                      : frameInterval();
}

bool TranscriptView::isFrameRunning() const
{
    if (!m_frameRunning)
        return false;
    if (m_changedSincePaint || m_paintRequested)
        return true;
    // Nothing waits: the frames that follow only give the burst back, and the view is quiet at the end of the
    // last of them.
    const int framesLeft = std::max(0, kBurstFrames - m_burstLeft - 1);
    return Clock::now() < m_frameEnd + framesLeft * frameInterval();
}

void TranscriptView::repaintChanges()
{
    // Announcing costs a pass over the rows shown: it is made only while someone takes it, and asked for
    // with the repaint, which comes once for any number of changes.
    if (!m_announceTimer->isActive() && isListenedTo()) {
        const qint64 since = m_lastAnnounced.isValid() ? m_lastAnnounced.elapsed() : kAnnounceInterval;
        m_announceTimer->start(int(std::max<qint64>(0, kAnnounceInterval - since)));
    }
    const bool paintPending = m_paintRequested;
    m_changedSincePaint = false;
    m_paintRequested = true;
    m_turnover = false;
    m_repaintedAt = Clock::now();
    const qsizetype lines = m_transcript ? m_transcript->lineCount() : 0;
    const qsizetype newLines = lines - std::exchange(m_linesAtRepaint, lines);
    if (m_fullRepaint) {
        update();
        return;
    }
    updateLayout();
    const std::vector<Row> shown = rows();
    const QRect area = textArea();
    // A row laid out again is new, even with the same text: the growing row, and those it wrapped into.
    const auto sameRow = [](const Row &a, const Row &b) {
        return a.layout == b.layout && a.index == b.index;
    };
    // Rows that were drawn and still show moved by the same amount: the new rows pushed them up.
    int moved = 0;
    bool replaced = !m_shownRows.empty();
    for (const Row &row : shown) {
        const auto was = std::find_if(m_shownRows.begin(), m_shownRows.end(),
                                      [&](const Row &old) { return sameRow(old, row); });
        if (was != m_shownRows.end()) {
            moved = was->top - row.top;
            replaced = false;
            break;
        }
    }
    // All rows new because as many lines came in: not one that grew, or a long line wrapping into them.
    if (replaced && newLines >= qsizetype(shown.size())) {
        m_turnover = true;
        m_burstLeft = 0;
    }
    if (moved != 0 && paintPending) {
        // The parts asked for before are not drawn yet: copying the screen would move stale pixels.
        update(area);
        m_shownRows = shown;
        return;
    }
    // Right of the ink of the rows drawn before and of those shown now, every row is background. A glyph
    // may reach into the rows next to its own, so every new row is repainted as far as the widest ink:
    // the pixels sent to the X server every frame are those of the text, not of the background beside it.
    const int drawnInkRight = inkRight(m_shownRows);
    const int repaintRight = std::max(drawnInkRight, inkRight(shown));
    if (moved != 0) {
        // The pixels already drawn move with their rows: copying them costs far less than drawing
        // them again, and the strip they leave is repainted. Only the columns with text in them move: to
        // their right every row is background before and after, and records fill two thirds of a row,
        // so the X server copies that much less, twice a frame (within its pixmap, then to the window).
        QRect columns = area;
        columns.setRight(std::min(area.right(), drawnInkRight));
        scroll(0, -moved, columns);
    }
    for (const Row &row : shown) {
        const bool inPlace = std::any_of(m_shownRows.begin(), m_shownRows.end(), [&](const Row &old) {
            return sameRow(old, row) && old.top - moved == row.top;
        });
        if (!inPlace) {
            QRect repainted = rowRect(row.top);
            repainted.setRight(repaintRight);
            update(repainted & area);
        }
    }
    // Rows that were drawn below the new last one are gone (a restarted line that became shorter).
    const int newBottom = shown.empty() ? area.top() : shown.back().top + rowHeight();
    if (!m_shownRows.empty() && m_shownRows.back().top - moved + rowHeight() > newBottom)
        update(QRect(area.left(), newBottom, area.width(),
                     m_shownRows.back().top - moved + rowHeight() - newBottom) &
               area);
    m_shownRows = shown;
}

void TranscriptView::announceNewText()
{
    if (!m_transcript || m_transcript->isEmpty())
        return;
    // The text that came after the end last announced; of much new text, only what shows can be read.
    const QString all = accessibleText();
    const qsizetype lines = m_transcript->lineCount();
    const qsizetype fromLine = std::max<qsizetype>(0, m_announcedLines - 1);
    QString newText;
    for (qsizetype i = lines - 1; i >= fromLine && newText.size() < all.size(); --i) {
        const QByteArrayView line = m_transcript->line(i);
        const qsizetype from =
            std::max(i == fromLine ? std::min(m_announcedBytes, line.size()) : 0, line.size() - all.size());
        QString text = displayText(line.sliced(from));
        if (i != lines - 1)
            text += QLatin1Char('\n');
        newText.prepend(text);
    }
    newText = newText.right(all.size());
    m_announcedLines = lines;
    m_announcedBytes = m_transcript->line(lines - 1).size();
    m_lastAnnounced.start();
    if (newText.isEmpty())
        return;
#if QT_CONFIG(accessibility)
    QAccessibleTextInsertEvent event(this, int(all.size() - newText.size()), newText);
    QAccessible::updateAccessibility(&event);
#endif
    emit textAnnounced(newText);
}

QColor TranscriptView::backgroundColour() const
{
    return palette().color(QPalette::Disabled, QPalette::Base);
}

QColor TranscriptView::textColour() const
{
    // The background stays the disabled edit's, which tells that nothing can be typed here; the text is
    // the palette's own text, which a theme makes readable. The disabled text colour is faint on purpose
    // (1.7:1 in Fusion's light palette), too faint to read all day.
    const QColor background = backgroundColour();
    for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText}) {
        const QColor text = palette().color(QPalette::Active, role);
        if (contrast(text, background) >= kLeastContrast)
            return text;
    }
    // A theme whose colours do not go together: black or white, whichever reads better.
    return contrast(Qt::black, background) >= contrast(Qt::white, background) ? QColor(Qt::black)
                                                                              : QColor(Qt::white);
}

double TranscriptView::contrast(const QColor &a, const QColor &b)
{
    // WCAG 2: relative luminances from linearised sRGB.
    const auto luminance = [](const QColor &colour) {
        const auto linear = [](double channel) {
            return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

const TranscriptView::Metrics &TranscriptView::metrics() const
{
    if (!m_metrics) {
        const QFontMetrics font(this->font(), this);
        // A glyph per byte, without shaping: the text is Windows-1252, a script that needs none, and a
        // row is laid out by adding its glyphs' advances. It gives up kerning only, as a terminal does: a
        // pair the font kerns, such as "AV", stands a pixel wider.
        const int averageCharacterWidth = std::max(1, font.averageCharWidth());
        m_metrics =
            Metrics{style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) + kTextMargin,
                    std::max(1, font.lineSpacing()), averageCharacterWidth, std::max(1, font.maxWidth()),
                    std::make_shared<const WrappedText::Glyphs>(
                        this->font(), this, kTabStopCharacters * averageCharacterWidth, kDisplayTable)};
    }
    return *m_metrics;
}

QRect TranscriptView::textArea() const
{
    const int inset = metrics().inset;
    return rect().adjusted(inset, inset, -inset, -inset);
}

int TranscriptView::rowHeight() const
{
    return metrics().rowHeight;
}

int TranscriptView::averageCharacterWidth() const
{
    return metrics().averageCharacterWidth;
}

int TranscriptView::inkRight(const std::vector<Row> &rows) const
{
    // A glyph's ink ends within the widest glyph's width of where its row's text ends.
    qreal widest = 0;
    for (const Row &row : rows)
        widest = std::max(widest, row.layout->row(row.index).naturalWidth);
    return textArea().left() + qCeil(widest) + metrics().widestGlyph;
}

QRect TranscriptView::rowRect(int top) const
{
    return QRect(textArea().left(), top, textArea().width(), rowHeight());
}

int TranscriptView::rowCount(const std::vector<Segment> &segments)
{
    int rows = 0;
    for (const Segment &segment : segments)
        rows += segment.rows;
    return rows;
}

void TranscriptView::dropLayouts()
{
    m_lines.clear();
    m_layoutWidth = -1;
    m_fullRepaint = true;
}

void TranscriptView::updateLayout() const
{
    const QRect area = textArea();
    if (!m_transcript || area.isEmpty()) {
        m_lines.clear();
        return;
    }
    if (area.width() != m_layoutWidth) {
        m_lines.clear();
        m_layoutWidth = area.width();
    }
    // Walk back from the last line until the area is full: every line takes at least one row, so no
    // more lines are touched than rows fit, however long the transcript is.
    const int pitch = rowHeight();
    const int rowsFit = (area.height() + pitch - 1) / pitch;
    std::vector<LineRows> lines;
    int rows = 0;
    for (qsizetype i = m_transcript->lineCount() - 1; i >= 0 && rows < rowsFit; --i) {
        std::vector<Segment> kept;
        const auto was =
            std::find_if(m_lines.begin(), m_lines.end(), [i](const LineRows &l) { return l.line == i; });
        if (was != m_lines.end())
            kept = std::move(was->segments);
        lines.push_back({i, lineSegments(i, std::move(kept), rowsFit - rows, area.width())});
        rows += rowCount(lines.back().segments);
    }
    std::reverse(lines.begin(), lines.end());
    m_lines = std::move(lines);
}

std::vector<TranscriptView::Segment> TranscriptView::lineSegments(qsizetype i, std::vector<Segment> kept,
                                                                  int rowsWanted, int width) const
{
    const QByteArrayView bytes = m_transcript->line(i);
    // Beyond one pixel per character, more than rowsWanted rows lie between a start and the end: all that
    // shows is new, and laying out from that far back would cost in proportion to the line.
    const qsizetype most = qsizetype(rowsWanted + 1) * (width + 1);

    // The kept segments that still hold the line's bytes as laid out; a line restarted by STX has other
    // bytes.
    const auto holds = [&](const Segment &s) {
        return s.end <= bytes.size() &&
               bytes.sliced(s.start, s.end - s.start) == s.layout->bytes(s.firstRow, s.rows);
    };
    const auto firstChanged = std::find_if_not(kept.begin(), kept.end(), holds);
    kept.erase(firstChanged, kept.end());
    if (!kept.empty() && kept.back().end < bytes.size() && bytes.size() - kept.back().start <= most) {
        // The line grew: its last row is laid out again with the new bytes, the rows above it stay.
        const qsizetype from = kept.back().start;
        kept.pop_back();
        for (Segment &segment : segmentsOf(layoutText(bytes.sliced(from), width), bytes, from))
            kept.push_back(std::move(segment));
    } else if (!kept.empty() && kept.back().end < bytes.size()) {
        kept.clear(); // so much came that none of the kept rows shows any more
    }

    // Without kept rows, or with too few to fill the room (a line below was restarted by STX and left
    // more room), the tail is laid out afresh: a first guess of a quarter more than the average
    // characters for one row more than wanted, doubled while it gives too few rows (narrow characters),
    // up to one pixel per character, which no drawn glyph undercuts. Laying out is what a paint costs, so
    // the guess stays close.
    if (kept.empty() || (rowCount(kept) <= rowsWanted && kept.front().start > 0)) {
        const qsizetype averagePerRow = width / averageCharacterWidth() + 1;
        qsizetype take = std::min({bytes.size(), (rowsWanted + 1) * averagePerRow * 5 / 4, most});
        std::shared_ptr<const WrappedText> layout;
        for (;;) {
            layout = layoutText(bytes.last(take), width);
            if (take == bytes.size() || layout->rowCount() > rowsWanted || take == most)
                break;
            take = std::min({bytes.size(), 2 * take, most});
        }
        kept = segmentsOf(std::move(layout), bytes, bytes.size() - take);
    }

    // Segments wholly above the row just above those that show are not needed: the next layout of the
    // line starts no further back, so it costs no more than this one, however long the line grows.
    int rows = rowCount(kept);
    while (kept.size() > 1 && rows - kept.front().rows > rowsWanted) {
        rows -= kept.front().rows;
        kept.erase(kept.begin());
    }
    return kept;
}

std::vector<TranscriptView::Segment> TranscriptView::segmentsOf(std::shared_ptr<const WrappedText> layout,
                                                                QByteArrayView line, qsizetype start) const
{
    const int rows = layout->rowCount();
    const qsizetype lastRowStart = start + layout->row(rows - 1).byteStart;
    std::vector<Segment> segments;
    if (rows > 1)
        segments.push_back({layout, 0, rows - 1, start, lastRowStart});
    segments.push_back({std::move(layout), rows - 1, 1, lastRowStart, line.size()});
    return segments;
}

std::shared_ptr<const WrappedText> TranscriptView::layoutText(QByteArrayView bytes, int width) const
{
    ++m_layoutCount;
    return std::make_shared<WrappedText>(bytes, metrics().glyphs, width);
}

std::vector<TranscriptView::Row> TranscriptView::rows() const
{
    std::vector<Row> rows;
    const QRect area = textArea();
    const int pitch = rowHeight();
    int count = 0;
    for (const LineRows &line : m_lines)
        count += rowCount(line.segments);
    // Rows stack from the top while they all fit; beyond that the last row sits on the bottom edge.
    int top = count * pitch <= area.height() ? area.top() : area.top() + area.height() - count * pitch;
    for (const LineRows &line : m_lines) {
        for (const Segment &segment : line.segments) {
            for (int r = segment.firstRow; r < segment.firstRow + segment.rows; ++r, top += pitch) {
                if (top + pitch > area.top() && top <= area.bottom())
                    rows.push_back({segment.layout, r, top, line.line});
            }
        }
    }
    return rows;
}

QStringList TranscriptView::visibleRows() const
{
    updateLayout();
    QStringList texts;
    for (const Row &row : rows()) {
        const WrappedText::Row &text = row.layout->row(row.index);
        texts.append(row.layout->text().mid(text.textStart, text.textLength));
    }
    return texts;
}

QString TranscriptView::accessibleText() const
{
    return visibleRows().join(QLatin1Char('\n'));
}

int TranscriptView::accessibleCaret() const
{
    updateLayout();
    const std::vector<Row> shown = rows();
    int offset = 0;
    for (const Row &row : shown) {
        if (row.line == shown.back().line)
            break;
        offset += row.layout->row(row.index).textLength + 1;
    }
    return offset;
}

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    dropLayouts();
    QWidget::resizeEvent(event);
}

void TranscriptView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_metrics.reset();
        dropLayouts();
    }
    QWidget::changeEvent(event);
}

void TranscriptView::paintEvent(QPaintEvent *event)
{
    // grab() and render() paint elsewhere: what the window shows stays as it is.
    const bool onScreen = backingStore() && redirected(nullptr) == backingStore()->paintDevice();
    if (onScreen)
        m_paintRequested = false;
    QPainter painter(this);
    const QRect area = textArea();
    const QRect dirty = event->region().boundingRect();
    painter.fillRect(dirty, backgroundColour());

    if (!area.contains(dirty)) {
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, this);
        frame.midLineWidth = 0;
        frame.frameShape = QFrame::StyledPanel;
        frame.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
    }

    // A part of the view is painted as the repaint that asked for it saw the transcript, so that it fits
    // the rows around it on the screen; when all of it is painted, it shows the transcript as it is now.
    std::vector<Row> shown = m_shownRows;
    if (m_fullRepaint || (QRegion(area) - event->region()).isEmpty()) {
        updateLayout();
        shown = rows();
        if (onScreen) {
            m_shownRows = shown;
            m_fullRepaint = false;
        }
    }
    painter.setClipRect(area, Qt::IntersectClip);
    painter.setPen(textColour());
    // A glyph may reach into the rows next to its own: the rows next to the repainted ones are drawn too,
    // clipped, so a part repainted looks as it does when everything is.
    const int pitch = rowHeight();
    for (const Row &row : shown) {
        if (row.top + 2 * pitch <= dirty.top() || row.top - pitch > dirty.bottom())
            continue;
        row.layout->drawRow(painter, row.index, QPointF(area.left(), row.top));
    }
}
