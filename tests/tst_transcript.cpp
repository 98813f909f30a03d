// Tests of the transcript's byte rules: worked cases, blocks split anywhere, and every byte value.
#include "ReferenceLines.h"
#include "Transcript.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
// Compares line by line, so a failure names the first differing line instead of two long lists.
bool sameLines(const Lines &actual, const Lines &expected)
{
    // The sizes must match before the loop starts, because the loop bounds i by actual alone and
    // would read past the end of a shorter expected list.
    if (actual.size() != expected.size()) {
        // qsizetype has 32 bits on some platforms while %lld reads 64, hence the casts.
        qWarning("%lld lines, expected %lld", qlonglong(actual.size()), qlonglong(expected.size()));
        return false;
    }
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            // Printed as hex, since control bytes would be unreadable and a NUL would end the %s
            // text early.
            qWarning("line %lld is %s, expected %s", qlonglong(i), actual[i].toHex(' ').constData(),
                     expected[i].toHex(' ').constData());
            return false;
        }
    }
    return true;
}

// Pointer and size are passed separately so that NUL bytes inside a block reach the transcript.
void appendAll(Transcript &transcript, const QList<QByteArray> &blocks)
{
    for (const QByteArray &block : blocks)
        transcript.append(block.constData(), block.size());
}

// Takes int values so that bytes from 0x80 up can be written without a narrowing error where char
// is signed.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (const int v : values)
        result.append(char(v));
    return result;
}
} // namespace

// Qt Test runs each slot that has a _data partner once per row of that partner's table. The slots
// build their own Transcript, so no row depends on what an earlier one left behind.
class TestTranscript : public QObject
{
    Q_OBJECT

private slots:
    void blocksGiveLines_data();
    void blocksGiveLines();
    void nonPositiveSizeChangesNothing();
    void everySplitGivesTheSameLines_data();
    void everySplitGivesTheSameLines();
    void randomSplitsGiveTheSameLines();
    void everyByteValueSurvives();
    void ruleBytesInContext_data();
    void ruleBytesInContext();
    void longLineGrowsAndRestarts();
};

void TestTranscript::blocksGiveLines_data()
{
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<Lines>("lines");

    QTest::newRow("three blocks, one LF") << QList<QByteArray>{"ab", "c\n", "d"} << Lines{"abc", "d"};
    // STX becomes a leading space, EOT a trailing one, CR is kept and LF ends the line. The seven
    // bytes give " 1,2 \r" plus the empty line that LF opens.
    QTest::newRow("record with STX, EOT, CR LF")
        << QList<QByteArray>{bytes({0x02, 0x31, 0x2C, 0x32, 0x04, 0x0D, 0x0A})} << Lines{" 1,2 \r", ""};
    QTest::newRow("LF on an empty transcript") << QList<QByteArray>{"\n"} << Lines{"", ""};
    QTest::newRow("STX inside a block") << QList<QByteArray>{"xy\x02z"} << Lines{" z"};
    // A hex escape takes in all hex digits that follow it, so "\x14" and "3" are separate
    // literals; written together they would form the single escape \x143. The same goes for "\x02"
    // before "A" or "f".
    QTest::newRow("DC4, then STX in the next block") << QList<QByteArray>{"12\x14"
                                                                          "3\n",
                                                                          "\x02"
                                                                          "A\n"}
                                                     << Lines{"12 3", " A", ""};
    // No bytes means no lines at all, unlike a lone LF, which yields two empty ones.
    QTest::newRow("a block of 0 bytes") << QList<QByteArray>{""} << Lines{};
    QTest::newRow("only STX on an empty transcript") << QList<QByteArray>{"\x02"} << Lines{" "};
    QTest::newRow("STX discards what earlier blocks brought")
        << QList<QByteArray>{"abc", "de", "f\x02g"} << Lines{" g"};
    // STX reaches back only to the last LF: "de" is dropped, "abc" stays.
    QTest::newRow("STX leaves completed lines alone") << QList<QByteArray>{"abc\nde", "\x02"
                                                                                      "f"}
                                                      << Lines{"abc", " f"};
    // The second STX discards the space left by the first, so one space remains, not two.
    QTest::newRow("STX twice") << QList<QByteArray>{"\x02\x02"} << Lines{" "};
    QTest::newRow("CR stays inside the line") << QList<QByteArray>{"a\rb\r\n"} << Lines{"a\rb\r", ""};
    QTest::newRow("two EOT add two spaces") << QList<QByteArray>{"a\x04\x04z"} << Lines{"a  z"};
    QTest::newRow("two DC4 add two spaces") << QList<QByteArray>{"a\x14\x14z"} << Lines{"a  z"};
    QTest::newRow("EOT alone on an empty transcript") << QList<QByteArray>{"\x04"} << Lines{" "};
    QTest::newRow("data after LF fills the empty line") << QList<QByteArray>{"a\n", "b"} << Lines{"a", "b"};
    QTest::newRow("LF at the start of a later block") << QList<QByteArray>{"a", "\nb"} << Lines{"a", "b"};
    QTest::newRow("blank lines") << QList<QByteArray>{"\n\n", "\n"} << Lines{"", "", "", ""};
    QTest::newRow("empty block after LF") << QList<QByteArray>{"a\n", ""} << Lines{"a", ""};
    QTest::newRow("empty blocks on an empty transcript") << QList<QByteArray>{"", ""} << Lines{};
    // The sizes are explicit because a QByteArray built from a plain literal stops at the first
    // NUL.
    QTest::newRow("NUL is an ordinary byte")
        << QList<QByteArray>{QByteArray("a\0b", 3), QByteArray("\0\n", 2)}
        << Lines{QByteArray("a\0b\0", 4), ""};
    QTest::newRow("several records in one block")
        << QList<QByteArray>{"\x02r1\x04\r\n\x02r2\x04\r\n\x02r3"} << Lines{" r1 \r", " r2 \r", " r3"};
}

void TestTranscript::blocksGiveLines()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(Lines, lines);

    // The plain reference must agree with the worked cases, since the split tests trust it.
    QVERIFY(sameLines(referenceLines(blocks), lines));

    Transcript transcript;
    appendAll(transcript, blocks);
    QVERIFY(sameLines(linesOf(transcript), lines));
    // Empty means having no lines, not having no bytes: after a single LF there are two lines and
    // 0 bytes, and isEmpty() must be false.
    QCOMPARE(transcript.isEmpty(), lines.isEmpty());
    QCOMPARE(transcript.lineCount(), lines.size());
    // LFs are not counted: "ab", "c\n", "d" brings 5 bytes but leaves "abc" and "d", so the total
    // is 4.
    qsizetype total = 0;
    for (const QByteArray &line : lines)
        total += line.size();
    QCOMPARE(transcript.byteCount(), total);
}

void TestTranscript::nonPositiveSizeChangesNothing()
{
    Transcript transcript;
    transcript.append(nullptr, 0);
    transcript.append("ab", 0);
    transcript.append("ab", -1);
    QVERIFY(transcript.isEmpty());

    transcript.append("ab\ncd", 5);
    // If these sizes were ignored, the STX would wipe "cd" and the LF below would add a third
    // line.
    transcript.append("\x02xyz", 0);
    transcript.append("\n", -7);
    QVERIFY(sameLines(linesOf(transcript), Lines{"ab", "cd"}));
}

void TestTranscript::everySplitGivesTheSameLines_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("records") << QByteArray("\x02"
                                           "12,ab\x04\r\n\x02"
                                           "34,cd\x04\r\n");
    QTest::newRow("every rule, repeated") << QByteArray("x\x02y\x14\x14z\n\n\x02\x04w\x02\x02"
                                                        "v\r\n\x04tail");
    // The new text is shorter than the sixteen bytes it replaces, so leftovers of the old line
    // would show up behind "AB".
    QTest::newRow("restart late in a line") << QByteArray("0123456789abcdef\x02"
                                                          "AB\nCD\x02"
                                                          "EF");
    // Expected lines are "", one NUL, two NULs and "". The size 6 keeps the literal from being cut
    // at its first NUL.
    QTest::newRow("LF and NUL only") << QByteArray("\n\0\n\0\0\n", 6);
}

// Cuts the stream into three blocks at every pair of positions (an empty block included), checking the
// lines after each block against the reference, so both the end result and each step are covered.
void TestTranscript::everySplitGivesTheSameLines()
{
    QFETCH(QByteArray, stream);
    const Lines whole = referenceLines({stream});
    for (qsizetype i = 0; i <= stream.size(); ++i) {
        // Starting j at i and letting both reach the stream's size includes empty first, middle
        // and last blocks. A stream of 6 bytes gives 7 * 8 / 2 = 28 cuts.
        for (qsizetype j = i; j <= stream.size(); ++j) {
            const QList<QByteArray> blocks{stream.first(i), stream.sliced(i, j - i), stream.sliced(j)};
            Transcript transcript;
            QList<QByteArray> delivered;
            for (const QByteArray &block : blocks) {
                transcript.append(block.constData(), block.size());
                // The reference is recomputed from the blocks delivered so far, so a wrong
                // intermediate state is caught even if a later block would hide it.
                delivered.append(block);
                if (!sameLines(linesOf(transcript), referenceLines(delivered)))
                    QFAIL(qPrintable(QStringLiteral("split at %1 and %2, after block %3")
                                         .arg(i)
                                         .arg(j)
                                         .arg(delivered.size())));
            }
            // Also ties the cut stream to the uncut one, so the result cannot depend on where the
            // blocks end.
            QVERIFY(sameLines(linesOf(transcript), whole));
        }
    }
}

void TestTranscript::randomSplitsGiveTheSameLines()
{
    // Fixed seed: a failure reproduces. Rule bytes are frequent so that they meet block edges often.
    QRandomGenerator random(20240611);
    const QByteArray ruleBytes("\x02\x04\x14\n\r", 5);
    for (int round = 0; round < 300; ++round) {
        QByteArray stream;
        // The upper bound is exclusive: lengths run from 1 to 399.
        const int length = random.bounded(1, 400);
        for (int k = 0; k < length; ++k)
            stream.append(random.bounded(3) == 0 ? ruleBytes[random.bounded(int(ruleBytes.size()))]
                                                 : char(random.bounded(256)));
        QList<QByteArray> blocks;
        for (qsizetype at = 0; at < stream.size();) {
            // Draws 0 to 39 bytes, capped at what is left so that sliced() stays in range. A draw
            // of 0 adds an empty block and leaves the position alone; the loop then draws again.
            const qsizetype size = std::min<qsizetype>(random.bounded(0, 40), stream.size() - at);
            blocks.append(stream.sliced(at, size));
            at += size;
        }
        Transcript transcript;
        appendAll(transcript, blocks);
        // The reference sees the stream uncut, while the transcript got it in pieces.
        if (!sameLines(linesOf(transcript), referenceLines({stream})))
            QFAIL(qPrintable(QStringLiteral("round %1, stream %2").arg(round).arg(stream.toHex(' '))));
    }
}

void TestTranscript::everyByteValueSurvives()
{
    QByteArray ordinary;
    for (int b = 0; b < 256; ++b) {
        if (b != 0x02 && b != 0x04 && b != 0x14 && b != 0x0A)
            ordinary.append(char(b));
    }
    Transcript transcript;
    transcript.append(ordinary.constData(), ordinary.size());
    // The second append must continue the same line, putting 0x00 right behind 0xFF; 252 bytes
    // twice make one line of 504.
    transcript.append(ordinary.constData(), ordinary.size());
    QVERIFY(sameLines(linesOf(transcript), Lines{ordinary + ordinary}));
}

void TestTranscript::ruleBytesInContext_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<Lines>("lines");
    // "yz" follows the escapes because neither letter is a hex digit, so each literal can stay in
    // one piece.
    QTest::newRow("STX") << QByteArray("ab\x02yz") << Lines{" yz"};
    QTest::newRow("EOT") << QByteArray("ab\x04yz") << Lines{"ab yz"};
    QTest::newRow("DC4") << QByteArray("ab\x14yz") << Lines{"ab yz"};
    QTest::newRow("LF") << QByteArray("ab\nyz") << Lines{"ab", "yz"};
    QTest::newRow("CR") << QByteArray("ab\ryz") << Lines{"ab\ryz"};
    QTest::newRow("DEL") << QByteArray("ab\x7fyz") << Lines{"ab\x7fyz"};
    QTest::newRow("0xFF") << QByteArray("ab\xffyz") << Lines{"ab\xffyz"};
}

void TestTranscript::ruleBytesInContext()
{
    QFETCH(QByteArray, block);
    QFETCH(Lines, lines);
    Transcript transcript;
    transcript.append(block.constData(), block.size());
    QVERIFY(sameLines(linesOf(transcript), lines));
}

// A line of a few megabytes built from many blocks keeps every byte, and STX then empties it for good:
// the next line must not carry any of the old bytes.
void TestTranscript::longLineGrowsAndRestarts()
{
    QByteArray block(2048, '\0');
    // 2048 is not a multiple of 26: a block ends in 'T' and the next starts with 'A', so a lost or
    // shifted byte at a seam breaks the pattern.
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char('A' + i % 26);
    Transcript transcript;
    transcript.append("first\n", 6);
    const int blocks = 2000;
    for (int k = 0; k < blocks; ++k)
        transcript.append(block.constData(), block.size());
    QCOMPARE(transcript.lineCount(), 2);
    QCOMPARE(transcript.line(1).size(), blocks * block.size());
    // Compares just the last 2048 of the 4,096,000 bytes; the size check above covers the length.
    QCOMPARE(transcript.line(1).sliced((blocks - 1) * block.size()), QByteArrayView(block));

    transcript.append("\x02new\n", 5);
    QVERIFY(sameLines(linesOf(transcript), Lines{"first", " new", ""}));
    // "first" has 5 bytes and " new" 4; the discarded megabytes must no longer count.
    QCOMPARE(transcript.byteCount(), 5 + 4);
}

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTranscript)
#include "tst_transcript.moc"
