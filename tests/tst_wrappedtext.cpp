// Tests of the transcript view's row layout against Qt's own text layout, on the offscreen platform: the
// rows break where QTextLayout breaks them and look as it draws them.
#include "DesignedFont.h"
#include "TranscriptView.h"
#include "WrappedText.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTextLayout>

namespace {
// Both layouts get this one distance, WrappedText through glyphs() and Qt through its QTextOption.
// With two values, the rows with tabs would differ for no fault of the layout.
constexpr qreal kTabStop = 40;

// The view's characters: control bytes as their pictures, CR none.
const Cp1252::Table &characters()
{
    return TranscriptView::displayTable();
}

// The glyphs of the view's characters in designedFont(), for an image's resolution.
std::shared_ptr<const WrappedText::Glyphs> glyphs()
{
    // Static, so the address handed over stays valid after this function returns, however long the
    // glyphs are kept.
    static const QImage device(1, 1, QImage::Format_RGB32);
    return std::make_shared<const WrappedText::Glyphs>(designedFont(), &device, kTabStop, characters());
}

// Qt's layout of the same characters, wrapped as the view wraps.
struct QtLayout
{
    // The text is laid out in full here, so the lines can be read from layout straight away.
    QtLayout(const QString &text, int width) : layout(text, withoutShaping(designedFont()))
    {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTabStopDistance(kTabStop);
        layout.setTextOption(option);
        layout.beginLayout();
        // createLine() returns an invalid line once the text is used up. The lines get a width but
        // no position, as only their breaks and their drawing are compared.
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine())
            row.setLineWidth(width);
        layout.endLayout();
    }
    static QFont withoutShaping(QFont font)
    {
        font.setStyleStrategy(QFont::PreferNoShaping);
        return font;
    }
    QTextLayout layout;
};

// The column after the rightmost pixel that is not white, 0 for none.
int rightmostInk(const QImage &image)
{
    // Each pixel row is scanned from the right and only down to the best column so far. After ink
    // at x = 14, right is 15, and the next pixel row is read no further left than x = 15.
    int right = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = image.width() - 1; x >= right; --x) {
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                right = x + 1;
                break;
            }
        }
    }
    return right;
}

// Gives one bracketed line per row for failure messages, so that blanks at either end of a row can
// be seen.
QString describe(const WrappedText &text)
{
    QStringList rows;
    for (int i = 0; i < text.rowCount(); ++i)
        rows << QStringLiteral("[%1]").arg(text.text().mid(text.row(i).textStart, text.row(i).textLength));
    return rows.join(QLatin1Char('\n'));
}

QString describe(const QTextLayout &layout)
{
    QStringList rows;
    for (int i = 0; i < layout.lineCount(); ++i)
        rows << QStringLiteral("[%1]").arg(
            layout.text().mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength()));
    return rows.join(QLatin1Char('\n'));
}
} // namespace

class TestWrappedText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowsAsQtLaysThemOut_data();
    void rowsAsQtLaysThemOut();
    void bytesWithoutCharacters();
};

void TestWrappedText::initTestCase()
{
    // A failure here makes Qt Test skip the other test functions.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

void TestWrappedText::rowsAsQtLaysThemOut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("width");
    QByteArray words;
    // Each number is the length of the text before it: "sample 0, " has 10 characters, so "sample
    // 10, " follows.
    while (words.size() < 300)
        words += "sample " + QByteArray::number(words.size()) + ", ";
    QByteArray records;
    for (int n = 0; n < 12; ++n)
        records += "0117,2024-12-31,18:21:" + QByteArray::number(10 + n) + ",7.46,23.1,3.11,S";
    QTest::newRow("words") << words << 150;
    QTest::newRow("one long word") << QByteArray(300, 'W') << 150;
    QTest::newRow("records without blanks") << records << 200;
    QTest::newRow("blanks hanging past the edge")
        << QByteArray("aaaa bbbb" + QByteArray(40, ' ') + "cccc dddd") << 60;
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, \x02
    // would swallow 0117.
    QTest::newRow("control pictures, another font") << QByteArray("\x02"
                                                                  "0117,7.46\x04\x1b[0m\x01\x7f end")
                                                    << 60;
    QTest::newRow("a soft hyphen inside a row") << QByteArray("con\xadtent") << 400;
    QTest::newRow("Windows-1252") << QByteArray("Gr\xfc\xdf"
                                                "e \x80 12,5 \x84quoted\x93 \xb5g/l \x96 \xe9t\xe9 \x85")
                                  << 70;
    QTest::newRow("tabs within a row") << QByteArray("a\tbb\tccc\td\n") << 400;
    // Widths that put a tab, or blanks before one, across the edge; blanks that begin a row.
    for (const QByteArray &text : {QByteArray("abcd\t\tefg\thi"), QByteArray("ab  \tcd\t  \tef"),
                                   QByteArray("   abc def"), QByteArray(30, ' ') + "abc"}) {
        // Widths 20, 35, 50, 65 and 80 lie on both sides of the tab stop at 40, the last one on
        // the stop at 80.
        for (int width = 20; width <= 80; width += 15)
            QTest::addRow("blanks and tabs, %d pixels: %s", width, text.simplified().constData())
                << text << width;
    }
    QTest::newRow("wider than the text") << QByteArray("short") << 400;
    // A row has to take a character even when it does not fit, or the layout would never get to
    // the end.
    QTest::newRow("narrower than a glyph") << QByteArray("WWW") << 1;
    QTest::newRow("empty") << QByteArray() << 100;
}

void TestWrappedText::rowsAsQtLaysThemOut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, width);
    // The qualifier is needed: the new variable already hides the function of the same name in its
    // own initializer.
    const auto glyphs = ::glyphs();
    const WrappedText text(bytes, glyphs, width);
    const QtLayout qt(Cp1252::decode(bytes, characters()), width);

    QCOMPARE(text.text(), qt.layout.text());
    // Checked before the loop, which uses one index for the rows of both layouts.
    QVERIFY2(text.rowCount() == qt.layout.lineCount(),
             qPrintable(describe(text) + QStringLiteral("\n  Qt:\n") + describe(qt.layout)));
    // Leaves 10 pixels on either side of the widest row, since drawing starts at x = 10.
    const QRect room(0, 0, std::max(width, 400) + 20, 20);
    for (int i = 0; i < text.rowCount(); ++i) {
        const QTextLine line = qt.layout.lineAt(i);
        const WrappedText::Row &row = text.row(i);
        QCOMPARE(row.textStart, line.textStart());
        QCOMPARE(row.textLength, line.textLength());

        // Drawn: the same pixels as Qt draws the line, the ink within the row's natural width.
        QImage ours(room.size(), QImage::Format_RGB32);
        ours.fill(Qt::white);
        QImage theirs = ours;
        {
            // The inner block ends the painter before the image is compared.
            QPainter painter(&ours);
            painter.setPen(Qt::black);
            text.drawRow(painter, i, QPointF(10, 2));
        }
        {
            QPainter painter(&theirs);
            painter.setPen(Qt::black);
            // draw() adds the line's own position to the point given, so its y is taken off to put
            // both drawings at the same height.
            line.draw(&painter, QPointF(10, 2 - line.y()));
        }
        QVERIFY2(
            ours == theirs,
            qPrintable(
                QStringLiteral("row %1: [%2]").arg(i).arg(text.text().mid(row.textStart, row.textLength))));
        // Ink starts at 10, and one pixel is allowed for rounding. With a natural width of 30 the
        // result may be 40 at most, so the last inked column is x = 39.
        QVERIFY(rightmostInk(ours) < 10 + row.naturalWidth + 1);
        // A single character may be wider than the row, as with "WWW" at width 1. Longer rows must
        // fit, so blanks hanging past the edge must not count in naturalWidth.
        if (row.textLength > 1)
            QVERIFY(row.naturalWidth <= width);
    }
}

// Bytes that give no character (CR) belong to a row without taking room, and every byte belongs to
// exactly one row, in order.
void TestWrappedText::bytesWithoutCharacters()
{
    const auto glyphs = ::glyphs();
    // CRs stand at the start, at the end, doubled, before a line feed and between characters.
    const QByteArray bytes("\r\r12,34\r\n56\r78 90,\r\r11,22,33,44,55,66\r");
    const WrappedText withCr(bytes, glyphs, 40);
    QByteArray withoutCrBytes = bytes;
    // Replacing with nothing removes the CRs, which gives the reference for texts, breaks and
    // widths.
    withoutCrBytes.replace('\r', QByteArray());
    const WrappedText withoutCr(withoutCrBytes, glyphs, 40);

    QCOMPARE(withCr.text(), withoutCr.text());
    QCOMPARE(withCr.rowCount(), withoutCr.rowCount());
    QVERIFY(withCr.rowCount() > 2);
    // The byte at which the next row has to start. Rows are half-open ranges, so a gap or an
    // overlap shows as a mismatch with byteStart. The first row must start at 0, although its
    // first two bytes are CRs.
    qsizetype next = 0;
    for (int i = 0; i < withCr.rowCount(); ++i) {
        const WrappedText::Row &row = withCr.row(i);
        QCOMPARE(row.byteStart, next);
        QCOMPARE(row.textStart, withoutCr.row(i).textStart);
        QCOMPARE(row.naturalWidth, withoutCr.row(i).naturalWidth);
        // Decoding a row's own bytes must give exactly its characters, which ties the byte range
        // to the text range.
        QCOMPARE(Cp1252::decode(QByteArrayView(bytes).sliced(row.byteStart, row.byteEnd - row.byteStart),
                                characters()),
                 withCr.text().mid(row.textStart, row.textLength));
        next = row.byteEnd;
    }
    // The closing CR has no character, yet the last row must include it, or this would come out
    // one short.
    QCOMPARE(next, bytes.size());
}

QTEST_MAIN(TestWrappedText)
#include "tst_wrappedtext.moc"
