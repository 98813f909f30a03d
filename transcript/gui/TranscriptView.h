// TranscriptView: the main window's read-only view of the transcript (`Memo`). It shows the end of the
// byte model, decoded through Windows-1252 for display only, and lays out no more than fits.
#pragma once

#include <QByteArrayView>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

class QTextLayout;
class QTimer;
class Transcript;

class TranscriptView : public QWidget
{
    Q_OBJECT

public:
    // The shortest time between repaints for received bytes: 25 a second are smooth enough to read.
    static constexpr int kRepaintInterval = 40;

    explicit TranscriptView(QWidget *parent = nullptr);

    // The transcript to show, not owned: it must outlive the view or be replaced first. nullptr shows
    // nothing.
    void setTranscript(const Transcript *transcript);
    const Transcript *transcript() const { return m_transcript; }

    // The character a received byte is shown as (Windows-1252, control bytes as control pictures);
    // 0 for a byte that is not drawn (CR).
    static char16_t displayCharacter(uchar byte);
    // The bytes as shown: each byte one character, CR left out.
    static QString displayText(QByteArrayView bytes);

    // The wrapped rows that show, top to bottom, from the same layout the paint uses; the top row may
    // be cut by the upper edge.
    QStringList visibleRows() const;
    // Where the rows go: inside the frame, less a small margin.
    QRect textArea() const;

public slots:
    // Tells the view that the transcript grew. A change after a quiet frame of kRepaintInterval is
    // painted at once, later ones at the end of the frame; any number of calls before a paint give one.
    void transcriptChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Paints the changes made since the last paint, if any, and opens a new frame.
    void endRepaintFrame();

    using Layouts = std::vector<std::unique_ptr<QTextLayout>>;

    // Where the wrapping of a long line starts: a byte offset in line at which a row began the last
    // time the line was laid out. Wrapping from there again gives the same rows, so a growing line
    // fills its last row while the rows above it stay as they are.
    struct RowAnchor
    {
        qsizetype line;
        qsizetype offset;
    };

    // Rows are spaced evenly, so a fallback font for a control picture cannot make one row taller.
    int rowHeight() const;
    // Lays out the end of the transcript that fits in textArea(), top to bottom, in widget coordinates,
    // and moves each long line's anchor up to the rows that show.
    Layouts layoutEnd() const;
    // Lays out the tail of line i, from its anchor when it has a usable one, and gives it a new anchor
    // close above the rowsWanted rows that show.
    std::unique_ptr<QTextLayout> layoutLine(qsizetype i, int rowsWanted, int width,
                                            std::vector<RowAnchor> &anchors) const;
    std::unique_ptr<QTextLayout> layoutText(QByteArrayView bytes, int width) const;

    const Transcript *m_transcript = nullptr;
    // The anchors of the long lines last laid out, newest line first; a change of width or font drops
    // them, since the rows they mark move.
    mutable std::vector<RowAnchor> m_anchors;
    QTimer *m_repaintTimer;           // runs for one frame after a paint for received bytes is requested
    bool m_paintRequested = false;    // update() called for received bytes, paint not yet done
    bool m_changedSincePaint = false; // changed during the frame after its paint: paint again at its end
};
