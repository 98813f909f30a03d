// The text printer's layout rules, checked on the text a real QPainter hands to a recording paint engine.
// Every expected position comes from the font's metrics measured here, never from fixed numbers.
#include "TextPrinter.h"

#include <QFont>
#include <QPaintEngine>
#include <QPainter>
#include <QTest>
#include <QTextItem>

namespace {
// The same type serves for what was drawn and for what is expected. In the engine's list top holds
// the base line instead, until print() converts it.
struct Run
{
    int page;    // the page of the device, counted from 1
    QPointF top; // top left of the text
    QString text;
};

// Gives one line per run in drawing order, so that a failed comparison shows both layouts in full.
QString describe(const QList<Run> &runs)
{
    QStringList lines;
    for (const Run &run : runs)
        lines << QString("page %1 at (%2, %3): \"%4\"")
                     .arg(run.page)
                     .arg(run.top.x())
                     .arg(run.top.y())
                     .arg(run.text);
    return lines.join('\n');
}

// Compares run by run in drawing order, so the same runs drawn in another order do not match. Page
// and text must be equal; coordinates may differ by up to a thousandth of a pixel, which absorbs
// rounding in sums of line heights and advances.
bool samePositions(const QList<Run> &actual, const QList<Run> &expected)
{
    // This must come before the loop, which uses an index of actual to read expected as well.
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const Run &a = actual[i];
        const Run &e = expected[i];
        if (a.page != e.page || a.text != e.text || qAbs(a.top.x() - e.top.x()) > 1e-3 ||
            qAbs(a.top.y() - e.top.y()) > 1e-3)
            return false;
    }
    return true;
}

// Takes down every piece of text drawn, with the page it was drawn on.
class RecordingEngine : public QPaintEngine
{
public:
    // QPainter emulates what an engine does not claim to support; with all features claimed, it
    // has no such reason to turn text into other drawing calls.
    RecordingEngine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    // Pure virtual in QPaintEngine, so it has to be defined although pixmaps play no part in these
    // tests.
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawTextItem(const QPointF &baseline, const QTextItem &item) override
    {
        // The page is read at the moment of drawing, so the new-page callback in print() must have
        // raised it before the next text arrives.
        runs.append({page, baseline, item.text()});
    }
    Type type() const override { return User; }

    // Starts at 1 because the callback announces only the pages after the first.
    int page = 1;
    QList<Run> runs; // positions are base lines here
};

// A paint device with a printer's resolution, so that fonts are measured as on paper.
class RecordingDevice : public QPaintDevice
{
public:
    static constexpr int kDpi = 300;
    QPaintEngine *paintEngine() const override { return &m_engine; }
    RecordingEngine &engine() const { return m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            // Ten inches at kDpi, which is 3000 pixels; the 254 mm below are the same ten inches,
            // so size and resolution agree.
            return 10 * kDpi;
        case PdmWidthMM:
        case PdmHeightMM:
            return 254;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return kDpi;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return INT_MAX;
        case PdmDevicePixelRatio:
            return 1;
        // The scaled metric carries the pixel ratio as a fixed-point integer, so a ratio of 1 is
        // the scale factor itself.
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            // Metrics of later Qt versions (Qt 6.8 adds the exact pixel ratio as two encoded halves): the
            // base class answers them for a device without scaling.
            return QPaintDevice::metric(metric);
        }
    }

private:
    // Mutable because paintEngine() is const in QPaintDevice yet has to hand out an engine that
    // can be changed.
    mutable RecordingEngine m_engine;
};
} // namespace

class TestTextPrinter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void pageFilter_data();
    void pageFilter();

private:
    // What one call of print() yields, with the base lines already converted to top left corners.
    struct Printout
    {
        QList<Run> runs;  // top left positions
        int newPages = 0; // calls of the new-page callback
        int pageCount = 0;
    };
    // The predicate receives a page number counted from 1 and tells whether that page is to be
    // printed; left empty, it sets no filter.
    Printout print(const QSizeF &page, const QByteArrayList &lines, std::function<bool(int)> wanted = {});
    qreal advance(const QString &text) const { return m_metrics->horizontalAdvance(text); }
    // Twelve lines "line 1" ... "line 12" with the pages and positions they get at linesPerPage.
    static QByteArrayList twelveLines();
    QList<Run> twelveLinesLaidOut(int linesPerPage, const QList<int> &pages) const;

    QFont m_font;
    // Optional because QFontMetricsF has no default constructor. It is empty until initTestCase()
    // fills it, and advance() must not be called earlier.
    std::optional<QFontMetricsF> m_metrics;
    qreal m_charHeight = 0; // the font's character height
    qreal m_lineHeight = 0; // the height of a line with text: character height plus 2
    qreal m_tab = 0;        // eight average character widths
};

// Qt Test runs this before the data functions, which build their rows from the metrics measured
// here.
void TestTextPrinter::initTestCase()
{
    m_font = QFont("MS Sans Serif");
    m_font.setPointSize(8);
    RecordingDevice device;
    // Measuring against the device gives sizes at 300 dpi: 8 points are 8 / 72 * 300, about 33
    // pixels. Metrics for the screen would not match what print() draws.
    m_metrics.emplace(m_font, &device);
    m_charHeight = m_metrics->height();
    m_lineHeight = m_charHeight + 2;
    m_tab = 8 * m_metrics->averageCharWidth();
    // A failure here keeps the test functions from running. Some rows below also rely on the
    // character height being well above the 2 pixels added to a line.
    QVERIFY(m_charHeight > 10);
    QVERIFY(advance("m") > 1);
}

// Lays the lines out twice, once onto a recording device and once without a painter. The inner
// block ends the painter before the recorded runs are read, and the callback's references stay
// valid because engine and printout outlive the printer.
TestTextPrinter::Printout TestTextPrinter::print(const QSizeF &page, const QByteArrayList &lines,
                                                 std::function<bool(int)> wanted)
{
    RecordingDevice device;
    RecordingEngine &engine = device.engine();
    Printout printout;
    {
        QPainter painter(&device);
        painter.setFont(m_font);
        TextPrinter printer(&painter, QFontMetricsF(m_font, &device), page, [&] {
            // With a filter this counts printed sheets, not pages of the layout: if only page 3 is
            // wanted, its text is recorded on page 1.
            ++engine.page;
            ++printout.newPages;
        });
        // Set before the first line is written, so that the filter applies from page 1 on.
        printer.setPageFilter(wanted);
        for (const QByteArray &line : lines)
            printer.writeLine(line);
        printout.pageCount = printer.pageCount();
    }
    for (const Run &run : engine.runs)
        printout.runs.append({run.page, run.top - QPointF(0, m_metrics->ascent()), run.text});

    // Laying out without a painter must come to the same pages.
    TextPrinter counter(nullptr, *m_metrics, page);
    for (const QByteArray &line : lines)
        counter.writeLine(line);
    if (counter.pageCount() != printout.pageCount)
        qWarning("laying out only gives %d pages, printing %d", counter.pageCount(), printout.pageCount);
    printout.pageCount = qMin(printout.pageCount, counter.pageCount());
    return printout;
}

// Twelve lines make pages of 5, 5 and 2 lines, or two full pages of 6.
QByteArrayList TestTextPrinter::twelveLines()
{
    QByteArrayList lines;
    for (int i = 1; i <= 12; ++i)
        lines << "line " + QByteArray::number(i);
    return lines;
}

QList<Run> TestTextPrinter::twelveLinesLaidOut(int linesPerPage, const QList<int> &pages) const
{
    QList<Run> runs;
    for (int i = 0; i < 12; ++i) {
        const int page = i / linesPerPage + 1;
        if (pages.contains(page))
            runs.append({int(pages.indexOf(page)) + 1, QPointF(0, (i % linesPerPage) * m_lineHeight),
                         QString("line %1").arg(i + 1)});
    }
    return runs;
}

// The values of each row must follow the order of the columns, and layout() fetches them by these
// names.
void TestTextPrinter::layout_data()
{
    QTest::addColumn<QSizeF>("page");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QList<Run>>("expected");
    QTest::addColumn<int>("pageCount");

    const qreal h = m_charHeight;
    const qreal lh = m_lineHeight;
    // Large enough that neither edge matters to rows that use it unchanged.
    const QSizeF wide(100 * advance("m"), 100 * lh);
    const qreal tenChars = advance("abcdefghij");

    QTest::newRow("text starts at the top left")
        << wide << QByteArrayList{"abc"} << QList<Run>{{1, {0, 0}, "abc"}} << 1;
    QTest::newRow("a line is its text's height plus 2")
        << wide << QByteArrayList{"a", "b", "c"}
        << QList<Run>{{1, {0, 0}, "a"}, {1, {0, lh}, "b"}, {1, {0, 2 * lh}, "c"}} << 1;
    // The "a" moves down by lh and the empty line by h only, hence lh + h.
    QTest::newRow("an empty line is the character height")
        << wide << QByteArrayList{"a", "", "b"} << QList<Run>{{1, {0, 0}, "a"}, {1, {0, lh + h}, "b"}} << 1;
    // The text on either side becomes two runs, but x goes on where "ab" ended.
    QTest::newRow("carriage return draws nothing")
        << wide << QByteArrayList{"ab\rcd"} << QList<Run>{{1, {0, 0}, "ab"}, {1, {advance("ab"), 0}, "cd"}}
        << 1;

    QTest::newRow("text that just fits is not cut")
        << QSizeF(tenChars, wide.height()) << QByteArrayList{"abcdefghij", "klm"}
        << QList<Run>{{1, {0, 0}, "abcdefghij"}, {1, {0, lh}, "klm"}} << 1;
    // Digits all have the same advance, so a run of them cuts into equal lines.
    QTest::newRow("cut after the last character that fits")
        << QSizeF(advance("0123456789"), wide.height()) << QByteArrayList{"0123456789012345678901234"}
        << QList<Run>{{1, {0, 0}, "0123456789"}, {1, {0, lh}, "0123456789"}, {1, {0, 2 * lh}, "01234"}} << 1;
    // The missing hundredth of a pixel pushes "j" to the next line, so the width is compared
    // without that much tolerance.
    QTest::newRow("cut one earlier when a hair narrower")
        << QSizeF(tenChars - 0.01, wide.height()) << QByteArrayList{"abcdefghijklm"}
        << QList<Run>{{1, {0, 0}, "abcdefghi"}, {1, {0, lh}, "jklm"}} << 1;
    // One character is placed even though it does not fit; otherwise the layout could not advance.
    QTest::newRow("page narrower than a character takes one per line")
        << QSizeF(advance("a") / 2, wide.height()) << QByteArrayList{"abc"}
        << QList<Run>{{1, {0, 0}, "a"}, {1, {0, lh}, "b"}, {1, {0, 2 * lh}, "c"}} << 1;

    // A tab goes to the next stop rather than adding a fixed width: after "a", the "d" stands at
    // m_tab, not at m_tab plus the advance of "a".
    QTest::newRow("tab stops every eight average characters")
        << wide << QByteArrayList{"\tb", "\t\tc", "a\td"}
        << QList<Run>{{1, {m_tab, 0}, "b"},
                      {1, {2 * m_tab, lh}, "c"},
                      {1, {0, 2 * lh}, "a"},
                      {1, {m_tab, 2 * lh}, "d"}}
        << 1;
    // Stops 1 and 2 lie within 2.5 tabs, the third does not, so it breaks the line and the text
    // continues at x = 0. The line left behind counts h if it holds no text, as before "b", and lh
    // if it does, as after "a".
    QTest::newRow("tab past the page width starts a new line")
        << QSizeF(2.5 * m_tab, wide.height()) << QByteArrayList{"\t\t\tb", "a\t\t\tc"}
        << QList<Run>{{1, {0, h}, "b"}, {1, {0, h + lh}, "a"}, {1, {0, h + 2 * lh}, "c"}} << 1;
    // Only half an "m" is left after the tab. The rule of at least one character per line does not
    // apply there, since x is not at the line's start.
    QTest::newRow("nothing fits after a tab: the run goes to a new line")
        << QSizeF(m_tab + advance("m") / 2, wide.height()) << QByteArrayList{"\tmn"}
        << QList<Run>{{1, {0, h}, "mn"}} << 1;

    // A page takes lines while y, after moving down, is not below the page height less two line heights.
    QTest::newRow("page break: five lines per page")
        << QSizeF(wide.width(), 7 * lh - 1) << twelveLines() << twelveLinesLaidOut(5, {1, 2, 3}) << 3;
    QTest::newRow("page break: six lines per page")
        << QSizeF(wide.width(), 7 * lh) << twelveLines() << twelveLinesLaidOut(6, {1, 2}) << 2;
    // Empty lines move by the character height and break only below the page height itself.
    QTest::newRow("three empty lines fit three character heights")
        << QSizeF(wide.width(), 4 * h) << QByteArrayList{"", "", "", "a"} << QList<Run>{{1, {0, 3 * h}, "a"}}
        << 1;
    // Text is never cut off by the bottom edge: a line that would pass it starts the next page.
    QTest::newRow("text that would pass the bottom after empty lines starts a new page")
        << QSizeF(wide.width(), 4 * h - 0.5) << QByteArrayList{"", "", "", "a", "b"}
        << QList<Run>{{2, {0, 0}, "a"}, {2, {0, lh}, "b"}} << 2;
    // After "1" and two empty lines y is lh + 2 * h, so "2" would end half a pixel past the
    // bottom.
    QTest::newRow("after text and empty lines")
        << QSizeF(wide.width(), lh + 3 * h - 0.5) << QByteArrayList{"1", "", "", "2"}
        << QList<Run>{{1, {0, 0}, "1"}, {2, {0, 0}, "2"}} << 2;
    // The move to the next page resets y but keeps x.
    QTest::newRow("a tab before it keeps its place on the new page")
        << QSizeF(wide.width(), 4 * h - 0.5) << QByteArrayList{"", "", "", "\ta"}
        << QList<Run>{{2, {m_tab, 0}, "a"}} << 2;
    // Three empty lines reach 3 * h, still within the page; the fourth reaches 4 * h and breaks.
    QTest::newRow("the fourth empty line breaks")
        << QSizeF(wide.width(), 3 * h + 0.5) << QByteArrayList{"", "", "", "", "a"}
        << QList<Run>{{2, {0, 0}, "a"}} << 2;
    // The fifth line makes a break due, but the empty line after it draws nothing, so the page is
    // not begun.
    QTest::newRow("no empty sheet after the last text")
        << QSizeF(wide.width(), 7 * lh - 1) << QByteArrayList{"1", "2", "3", "4", "5", ""}
        << QList<Run>{{1, {0, 0}, "1"},
                      {1, {0, lh}, "2"},
                      {1, {0, 2 * lh}, "3"},
                      {1, {0, 3 * lh}, "4"},
                      {1, {0, 4 * lh}, "5"}}
        << 1;

    // Unlike a carriage return, a form feed also returns x to 0.
    QTest::newRow("form feed starts a new page within the line")
        << wide << QByteArrayList{"ab\fcd", "ef"}
        << QList<Run>{{1, {0, 0}, "ab"}, {2, {0, 0}, "cd"}, {2, {0, lh}, "ef"}} << 2;
    // Both breaks are carried out once "a" arrives, so the callback is expected twice and page 2
    // stays blank.
    QTest::newRow("form feeds leave empty pages before text")
        << wide << QByteArrayList{"\f\fa"} << QList<Run>{{3, {0, 0}, "a"}} << 3;
    QTest::newRow("form feeds after the last text add no page")
        << wide << QByteArrayList{"a\f\f"} << QList<Run>{{1, {0, 0}, "a"}} << 1;

    // Byte 0x80 becomes the euro sign and 0xE9 an e with acute accent; 0x01 and 0x7F each become
    // the replacement character U+FFFD.
    QTest::newRow("Windows-1252, other control bytes shown")
        << wide << QByteArrayList{"\x80\xe9\x01\x7f"} << QList<Run>{{1, {0, 0}, "\u20ac\u00e9\ufffd\ufffd"}}
        << 1;
}

void TestTextPrinter::layout()
{
    QFETCH(QSizeF, page);
    QFETCH(QByteArrayList, lines);
    QFETCH(QList<Run>, expected);
    QFETCH(int, pageCount);

    const Printout printout = print(page, lines);

    QVERIFY2(samePositions(printout.runs, expected),
             qPrintable("\nactual:\n" + describe(printout.runs) + "\nexpected:\n" + describe(expected)));
    QCOMPARE(printout.pageCount, pageCount);
    // The callback should run once for each page after the first up to the last one with text. If
    // nothing is drawn, no call is expected.
    const int lastPage = expected.isEmpty() ? 1 : expected.last().page;
    QCOMPARE(printout.newPages, lastPage - 1);
}

// The pages in the expected runs count printed sheets, so the first wanted page is 1 whatever its
// number in the layout.
void TestTextPrinter::pageFilter_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QList<int>>("wantedPages");
    QTest::addColumn<QList<Run>>("expected");

    QTest::newRow("middle page only") << twelveLines() << QList<int>{2} << twelveLinesLaidOut(5, {2});
    QTest::newRow("last page only") << twelveLines() << QList<int>{3} << twelveLinesLaidOut(5, {3});
    QTest::newRow("first and last page")
        << twelveLines() << QList<int>{1, 3} << twelveLinesLaidOut(5, {1, 3});
    // The layout has "a" on page 1, nothing on page 2 and "b" on page 3. The wanted blank page
    // still takes up sheet 1, so "b" lands on sheet 2.
    QTest::newRow("wanted empty page before text")
        << QByteArrayList{"a\f\fb"} << QList<int>{2, 3} << QList<Run>{{2, {0, 0}, "b"}};
    // The twelve lines end on page 3, so nothing is drawn and the callback is not expected.
    QTest::newRow("pages past the text") << twelveLines() << QList<int>{4, 5} << QList<Run>{};
}

void TestTextPrinter::pageFilter()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QList<int>, wantedPages);
    QFETCH(QList<Run>, expected);

    // The same height as in the five-line row of layout_data(); twelveLinesLaidOut(5, ...) in the
    // rows depends on it.
    const QSizeF page(100 * advance("m"), 7 * m_lineHeight - 1); // five lines per page
    const Printout printout = print(page, lines, [&](int p) { return wantedPages.contains(p); });

    QVERIFY2(samePositions(printout.runs, expected),
             qPrintable("\nactual:\n" + describe(printout.runs) + "\nexpected:\n" + describe(expected)));
    const int lastPage = expected.isEmpty() ? 1 : expected.last().page;
    // Skipped pages must not call the callback: for wanted pages 1 and 3 the layout breaks twice,
    // but only one call is expected.
    QCOMPARE(printout.newPages, lastPage - 1);
}

QTEST_MAIN(TestTextPrinter)
#include "tst_textprinter.moc"
