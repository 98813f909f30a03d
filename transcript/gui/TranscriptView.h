// TranscriptView: the main window's read-only view of the transcript (`Memo`). It shows the end of the
// byte model, decoded through Windows-1252 for display only, and lays out no more than fits. Rows that
// are complete are laid out once and kept; a change repaints only the rows it touched.
#pragma once

#include "WrappedText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class Transcript;

class TranscriptView : public QWidget
{
    Q_OBJECT

public:
    // The frames used when the screen gives no usable refresh rate.
    static constexpr int kFallbackRefreshRate = 60;
    // How many frames a quiet view paints at once, each as soon as its bytes arrive, before it paints
    // once a frame. At 9600 bit/s a record of 100 bytes comes in some ten pieces, one per poll tick; a
    // refresh of 60 Hz pays back one frame every 17 ms, so six shows every piece of it at once, while a
    // stream uses them up within a dozen ticks and is then drawn once per refresh.
    static constexpr int kBurstFrames = 6;
    // While data flows, a line that ends is painted at the end of its frame, at once when the last paint
    // is a frame ago; a line that only grows waits this many frames, 100 ms at 60 Hz. A record then shows
    // as soon as it is complete, and the pieces before its end, which pass too quickly to be read, cost
    // no paint each: at 9600 bit/s a frame per record instead of one per refresh.
    static constexpr int kGrowthFrames = 6;
    // The shortest time between repaints after one that replaced every row shown with as many new lines.
    // The lines then come in faster than a screenful a frame, so no repaint shows them scroll, only a
    // picture of the end, as a terminal's jump scrolling does; two such pictures a second cost far less
    // than a frame per refresh.
    static constexpr int kTurnoverRepaintInterval = 500;
    // The shortest time between two announcements of new text to a screen reader, which would otherwise
    // read every record as it arrives.
    static constexpr int kAnnounceInterval = 1000;

    explicit TranscriptView(QWidget *parent = nullptr);
    ~TranscriptView() override;

    // The transcript to show, not owned: it must outlive the view or be replaced first. nullptr shows
    // nothing.
    void setTranscript(const Transcript *transcript);
    const Transcript *transcript() const { return m_transcript; }

    // The bytes as shown: each byte one character, CR left out.
    static QString displayText(QByteArrayView bytes);
    // The character each received byte is shown as (Windows-1252, control bytes as control pictures);
    // 0 for a byte that is not drawn (CR).
    static const Cp1252::Table &displayTable();

    // The wrapped rows that show, top to bottom, from the same layout the paint uses; the top row may
    // be cut by the upper edge.
    QStringList visibleRows() const;
    // The least contrast between the text and its background, as WCAG asks of body text.
    static constexpr double kLeastContrast = 4.5;
    // What the view paints its rows on: the disabled edit's background.
    QColor backgroundColour() const;
    // The colour of the text: the palette's text colour, or another one that reaches kLeastContrast
    // against the background when a theme's does not.
    QColor textColour() const;
    // The contrast of two colours, from 1 (the same) to 21 (black on white).
    static double contrast(const QColor &a, const QColor &b);

    // Where the rows go: inside the frame, less a small margin.
    QRect textArea() const;

    // How many pieces of text the view has laid out since it was made. Complete rows are laid
    // out once, so receiving costs one layout of the growing row per repaint.
    qint64 layoutCount() const { return m_layoutCount; }

    // The length of a frame while data flows: one refresh of the view's screen, or the interval set.
    std::chrono::milliseconds frameInterval() const;
    // Frames of this length instead of the screen's refresh, from the frame under way on; zero goes back
    // to the screen's.
    void setFrameInterval(std::chrono::milliseconds interval);
    // The time from the last repaint for received bytes to the next one: kTurnoverRepaintInterval after a
    // repaint that replaced every row shown with new lines, else frameInterval().
    std::chrono::milliseconds repaintInterval() const;
    // Whether frames are counted: from a repaint for received bytes until the view is quiet again, with
    // every frame of its burst back. The frame timer runs only while a change waits for its paint.
    bool isFrameRunning() const;

public slots:
    // Tells the view that the transcript grew. A quiet view paints the change at once, and goes on
    // painting each change at once for up to kBurstFrames frames; then the changes of a frame are
    // painted together at its end, or later for a line that only grew (kGrowthFrames). Any number of
    // calls before a paint give one.
    void transcriptChanged();
    // Ends the running frame now, as its end does: paints what changed during it (a line that only grew
    // waits for the rest of kGrowthFrames), or gives a frame of the burst back. Tests call it to go on
    // without waiting for the frame to pass.
    void endFrame();

signals:
    // New text was announced to screen readers (a text-inserted accessibility event): what came since the
    // last announcement, as far as it shows.
    void textAnnounced(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class TranscriptViewAccessible;

    using Clock = std::chrono::steady_clock;
    // What the font and the style give the rows, asked for many times a frame.
    struct Metrics
    {
        int inset; // from the edge to textArea()
        int rowHeight;
        int averageCharacterWidth;                         // for the tab stops and a row's first guess
        int widestGlyph;                                   // for inkRight()
        std::shared_ptr<const WrappedText::Glyphs> glyphs; // the widget's font's, without shaping
    };
    const Metrics &metrics() const;
    // Repaints what changed since the last paint was asked for, and tells whether the repaint replaced
    // every row shown (m_turnover), which sets how long the frame after it is (repaintInterval()).
    void repaintChanges();
    // Whether the change that waits is a line that only grew, whose paint waits for the rest of
    // kGrowthFrames after the end of its frame.
    bool growthWaits() const;
    // Starts a frame of the given length.
    void startFrame(std::chrono::milliseconds length, Clock::time_point from);
    // Ends the running frame at its end: paints what waited, or counts it towards the burst.
    void endRunningFrame();
    // Ends the frames whose end has passed.
    void endFramesDue();
    // Sets the frame timer for the paint of the change that waits, if any, and stops it otherwise.
    void armFrameTimer();
    // Whether a line ended (or began) since the last repaint was asked for.
    bool lineEnded() const;
    // Tells a screen reader about the text that came since it was last told, at most once per
    // kAnnounceInterval.
    void announceNewText();
    // Whether a screen reader, or a receiver of textAnnounced, takes announcements.
    bool isListenedTo() const;

    // Rows [firstRow, firstRow + rows) of a layout of the tail of one line, bytes [start, end) of it. A
    // layout is shared by two segments: its complete rows and its last row, which may still grow.
    struct Segment
    {
        std::shared_ptr<const WrappedText> layout;
        int firstRow = 0;
        int rows = 0;
        qsizetype start = 0;
        qsizetype end = 0;
    };
    // The segments of one line that show, top to bottom, with no gap between them.
    struct LineRows
    {
        qsizetype line = 0;
        std::vector<Segment> segments;
    };
    static int rowCount(const std::vector<Segment> &segments);
    // One row that shows: where it is drawn and which bytes it holds.
    struct Row
    {
        std::shared_ptr<const WrappedText>
            layout; // kept while the row is on screen: no other takes its place
        int index;  // in layout
        int top;    // in widget coordinates
        qsizetype line;
    };

    // Rows are spaced evenly, so a fallback font for a control picture cannot make one row taller.
    int rowHeight() const;
    // The font's average character width, at least 1.
    int averageCharacterWidth() const;
    // Brings the kept segments up to the transcript: the last lines that fill textArea(), each from the
    // rows it had that still hold its bytes, new bytes laid out from the start of the row they extend.
    void updateLayout() const;
    // The segments of line i to fill rowsWanted rows, from the kept ones where they are still right.
    std::vector<Segment> lineSegments(qsizetype i, std::vector<Segment> kept, int rowsWanted,
                                      int width) const;
    // The segments of a layout of line i from byte start: its complete rows and its last row.
    std::vector<Segment> segmentsOf(std::shared_ptr<const WrappedText> layout, QByteArrayView line,
                                    qsizetype start) const;
    std::shared_ptr<const WrappedText> layoutText(QByteArrayView bytes, int width) const;
    // The rows that show, top to bottom, in widget coordinates, from the kept segments.
    std::vector<Row> rows() const;
    QRect rowRect(int top) const;
    // The last column that the rows' glyphs may reach, in widget coordinates.
    int inkRight(const std::vector<Row> &rows) const;
    // The text a screen reader gets: the rows that show, one per text line.
    QString accessibleText() const;
    // Where a screen reader's caret is put: the start of the last line's first row that shows.
    int accessibleCaret() const;
    // Forgets every kept layout: a new width or font moves every row.
    void dropLayouts();

    const Transcript *m_transcript = nullptr;
    mutable std::vector<LineRows> m_lines; // the kept segments, top line first
    mutable int m_layoutWidth = -1;        // the width m_lines were laid out for
    mutable qint64 m_layoutCount = 0;
    mutable std::optional<Metrics> m_metrics; // once asked for, until the font or the style changes
    std::vector<Row> m_shownRows;             // as the paints asked for so far draw them
    bool m_fullRepaint = true;    // the next paint draws everything: nothing shows yet, or all moved
    QTimer *m_frameTimer;         // runs while a change waits for its paint
    bool m_frameRunning = false;  // frames are counted
    Clock::time_point m_frameEnd; // of the frame under way
    std::chrono::milliseconds m_frameIntervalSet{0}; // 0: the screen's refresh
    int m_burstLeft = kBurstFrames;                  // frames the view may still paint at once
    bool m_paintRequested = false;    // an update was asked for received bytes, paint not yet done
    bool m_changedSincePaint = false; // changed after the frame's paint: paint again at its end
    bool m_turnover = false;          // the last repaint replaced every row shown with new lines
    bool m_waitingForGrowth = false;  // the frame under way ends kGrowthFrames after the last paint
    Clock::time_point m_repaintedAt;  // when the last repaint for received bytes was asked for
    qsizetype m_linesAtRepaint = 0;   // the transcript's lines when the last repaint was asked for

    QTimer *m_announceTimer; // runs only while new text waits to be announced
    QElapsedTimer m_lastAnnounced;
    qsizetype m_announcedLines = 0; // the transcript as last announced: its lines,
    qsizetype m_announcedBytes = 0; // and the bytes of its last line
};
