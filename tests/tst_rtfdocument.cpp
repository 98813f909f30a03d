// Tests of RtfDocument: what the reader hands over as a QTextDocument holds it (paragraphs as blocks,
// twips as pixels, half points as points, the kind of face as a style hint, a tab stop at a hanging
// indent), loading without undo, and the shipped help files as the windows show them. What the reader
// itself makes of its input is tested in tst_rtfreader.
#include "RtfDocument.h"
#include "TestFiles.h"

#include <QFont>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

// Wraps body as a complete RTF document. The space after \rtf1 ends that control word and is not
// text, so rtf("word") holds just "word". Without it the letters of a body would run into the
// control word. The closing brace also ends the last paragraph when body has no final \par.
QByteArray rtf(const QByteArray &body)
{
    return "{\\rtf1 " + body + "}";
}

// The document's text with each paragraph ended by \n; other characters as they are.
QString textOf(const QTextDocument &document)
{
    QString text = document.toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// The format of the first character of the first occurrence of word.
QTextCharFormat formatOf(const QTextDocument &document, const QString &word)
{
    QTextCursor found = document.find(word);
    if (found.isNull())
        return {};
    // A cursor's charFormat is that of the character before it. Standing at the start of the match
    // it would report the preceding character, so it moves one past the first character of the
    // word.
    found.setPosition(found.selectionStart() + 1);
    return found.charFormat();
}

} // namespace

// Each test slot builds its own QTextDocument, fills it with readRtf and inspects the blocks and
// formats that result, so the tests share no state and can run in any order or alone. A slot whose
// name ends in _data supplies the rows for the slot of the same name; the column names there must
// match the QFETCH names, and the column types must match too.
class TestRtfDocument : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void characterFormat_data();
    void characterFormat();
    void emptyParagraphTakesTheSizeAtItsEnd();
    void paragraphFormat();
    void fontTable();
    void styleHints_data();
    void styleHints();
    void replacesContentsWithoutUndo();
    void shippedFiles_data();
    void shippedFiles();
};

void TestRtfDocument::text_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("blocks");

    // The second \par ends "b" and opens a third, empty block, hence 3 blocks for two lines of
    // text. The space after \par belongs to the control word and does not appear in "b".
    QTest::newRow("paragraphs are blocks") << rtf("a\\par b\\par") << u"a\nb\n"_s << 3;
    // \line becomes U+2028, which Qt shows as a new line without ending the block, so paragraph
    // settings still cover both lines.
    QTest::newRow("a line break and a tab stay in their block")
        << rtf("a\\line b\\tab c") << u"a\u2028b\tc"_s << 1;
    QTest::newRow("runs of other formats are one paragraph") << rtf("a{\\b b}\\i c") << u"abc"_s << 1;
    // Input that does not start as RTF is taken as plain text. \r\n counts as one line end, not
    // two, and the final \n leaves an empty third block just as a final \par does.
    QTest::newRow("lines of plain text are blocks") << QByteArray("a\r\nb\n") << u"a\nb\n"_s << 3;
}

void TestRtfDocument::text()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QFETCH(int, blocks);
    QTextDocument document;
    readRtf(input, &document);
    QCOMPARE(textOf(document), expected);
    QCOMPARE(document.blockCount(), blocks);
}

void TestRtfDocument::characterFormat_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<bool>("strikeOut");
    QTest::addColumn<QTextCharFormat::VerticalAlignment>("alignment");
    // Sizes are written in half points: \fs20 gives 10.0 and \fs5 gives 2.5, so an odd number must
    // keep its fraction.
    QTest::addColumn<qreal>("pointSize"); // 0: the document's default

    const auto normal = QTextCharFormat::AlignNormal;
    QTest::newRow("nothing set") << rtf("word") << false << false << false << false << normal << 0.0;
    QTest::newRow("\\b") << rtf("\\b word") << true << false << false << false << normal << 0.0;
    QTest::newRow("\\i") << rtf("\\i word") << false << true << false << false << normal << 0.0;
    QTest::newRow("\\ul") << rtf("\\ul word") << false << false << true << false << normal << 0.0;
    QTest::newRow("\\strike") << rtf("\\strike word") << false << false << false << true << normal << 0.0;
    QTest::newRow("\\super") << rtf("\\super word") << false << false << false << false
                             << QTextCharFormat::AlignSuperScript << 0.0;
    QTest::newRow("\\sub") << rtf("\\sub word") << false << false << false << false
                           << QTextCharFormat::AlignSubScript << 0.0;
    QTest::newRow("\\fs20 is 10 points")
        << rtf("\\fs20 word") << false << false << false << false << normal << 10.0;
    QTest::newRow("\\fs5 is 2.5 points")
        << rtf("\\fs5 word") << false << false << false << false << normal << 2.5;
    // 99999 would be 49999.5 points; the size is capped at 200, which is 400 half points.
    QTest::newRow("the largest size is 200 points")
        << rtf("\\fs99999 word") << false << false << false << false << normal << 200.0;
    QTest::newRow("all at once") << rtf("\\b\\i\\ul\\strike\\super\\fs40 word") << true << true << true
                                 << true << QTextCharFormat::AlignSuperScript << 20.0;
}

void TestRtfDocument::characterFormat()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, underline);
    QFETCH(bool, strikeOut);
    QFETCH(QTextCharFormat::VerticalAlignment, alignment);
    QFETCH(qreal, pointSize);

    QTextDocument document;
    readRtf(input, &document);
    // formatOf answers a missing word with an empty format, and the "nothing set" row would pass
    // on that. This check makes lost text fail, and prints what the document holds instead.
    QVERIFY2(!document.find(u"word"_s).isNull(), qPrintable(textOf(document)));
    const QTextCharFormat format = formatOf(document, u"word"_s);
    QCOMPARE(format.fontWeight() >= QFont::Bold, bold);
    QCOMPARE(format.fontItalic(), italic);
    QCOMPARE(format.fontUnderline(), underline);
    QCOMPARE(format.fontStrikeOut(), strikeOut);
    QCOMPARE(format.verticalAlignment(), alignment);
    // Without a \fs the size property must be absent, not merely equal to some default, so that
    // the document's own default font decides the size.
    if (pointSize > 0)
        QCOMPARE(format.fontPointSize(), pointSize);
    else
        QVERIFY(!format.hasProperty(QTextFormat::FontPointSize));
}

// A paragraph without text is as high as the size it ends in: a blank line between large headings is
// large too.
void TestRtfDocument::emptyParagraphTakesTheSizeAtItsEnd()
{
    QTextDocument document;
    // Block 1 begins at the default size, meets \fs40 and is ended by the second \par, so it must
    // keep 40 / 2 = 20 points. The \fs20 after it belongs to block 2 and must not reach back.
    readRtf(rtf("a\\par\\fs40\\par\\fs20 b"), &document);
    QCOMPARE(document.blockCount(), 3);
    // An empty block has no character to carry a format, so the size has to be in the block's own
    // character format; formatOf could not find it.
    QCOMPARE(document.findBlockByNumber(1).charFormat().fontPointSize(), 20.0);
}

void TestRtfDocument::paragraphFormat()
{
    QTextDocument document;
    // Paragraph settings last until they are changed or \pard resets them: \qr simply replaces the
    // \qc before it, while the \pard before "left" has to drop justification, margins and tab stop
    // together. "last" has no \par of its own.
    readRtf(rtf("\\pard\\qc centred\\par \\qr right\\par \\pard\\qj\\li1440\\ri720\\fi-360\\sb300\\sa150 "
                "justified\\par"
                "\\pard left\\par\\qr last"),
            &document);
    QCOMPARE(document.blockCount(), 5);
    QCOMPARE(document.findBlockByNumber(0).blockFormat().alignment(), Qt::Alignment(Qt::AlignHCenter));
    QCOMPARE(document.findBlockByNumber(1).blockFormat().alignment(), Qt::Alignment(Qt::AlignRight));
    const QTextBlockFormat justified = document.findBlockByNumber(2).blockFormat();
    QCOMPARE(justified.alignment(), Qt::Alignment(Qt::AlignJustify));
    // Twips (1/1440 inch) become pixels at 96 per inch.
    QCOMPARE(justified.leftMargin(), 96.0);
    // One pixel is 1440 / 96 = 15 twips, so 720 gives 48, -360 gives -24, 300 gives 20 and 150
    // gives 10.
    QCOMPARE(justified.rightMargin(), 48.0);
    // The negative indent starts the first line at 96 - 24 = 72 pixels. A tab stop 24 further on
    // falls at 96, level with the lines below it.
    QCOMPARE(justified.textIndent(), -24.0);
    QCOMPARE(justified.topMargin(), 20.0);
    QCOMPARE(justified.bottomMargin(), 10.0);
    // The hanging indent's tab stop, where a list item's text starts after its bullet.
    QCOMPARE(justified.tabPositions(), QList<QTextOption::Tab>{QTextOption::Tab(24.0, QTextOption::LeftTab)});
    const QTextBlockFormat left = document.findBlockByNumber(3).blockFormat();
    QCOMPARE(left.alignment(), Qt::Alignment(Qt::AlignLeft));
    QCOMPARE(left.leftMargin(), 0.0);
    QVERIFY(left.tabPositions().isEmpty());
    // The end of the document ends the last paragraph, in its own format.
    QCOMPARE(document.lastBlock().blockFormat().alignment(), Qt::Alignment(Qt::AlignRight));
}

void TestRtfDocument::fontTable()
{
    QTextDocument document;
    // The table mixes two spellings: fonts 0 and 1 each in a group, fonts 2 and 3 bare and ended
    // only by their semicolons. The \panose group nested in font 1 must be skipped, or its digits
    // would join the name "Arial". \'e4 is the byte for ä in the Windows Latin code page.
    readRtf(
        "{\\rtf1\\deff1{\\fonttbl{\\f0\\fmodern\\fcharset0 Courier New;}{\\f1\\fswiss{\\*\\panose 020b0604}"
        "Arial;}\\f2\\froman Times New Roman;\\f3 N\\'e4me;}"
        "default \\f0 code \\f2 serif \\f3 accented \\f9 unknown \\plain plain}",
        &document);
    QCOMPARE(textOf(document), u"default code serif accented unknown plain"_s);
    // No \f comes before this word, so the face is the one \deff1 names, although \deff1 stands
    // ahead of the table that defines font 1.
    QCOMPARE(formatOf(document, "default").fontFamilies().toStringList(), QStringList{"Arial"});
    QCOMPARE(formatOf(document, "code").fontFamilies().toStringList(), QStringList{"Courier New"});
    QCOMPARE(formatOf(document, "code").fontStyleHint(), QFont::TypeWriter);
    QCOMPARE(formatOf(document, "serif").fontFamilies().toStringList(), QStringList{"Times New Roman"});
    QCOMPARE(formatOf(document, "serif").fontStyleHint(), QFont::Serif);
    QCOMPARE(formatOf(document, "accented").fontFamilies().toStringList(), QStringList{u"Näme"_s});
    // \f9 is not in the table. The text then gets no face at all, neither the default Arial nor
    // the face of the preceding \f3.
    QVERIFY(!formatOf(document, "unknown").hasProperty(QTextFormat::FontFamilies));
    // \plain goes back to the \deff font, not to a format without a face.
    QCOMPARE(formatOf(document, "plain").fontFamilies().toStringList(), QStringList{"Arial"});
}

void TestRtfDocument::styleHints_data()
{
    QTest::addColumn<QByteArray>("family"); // the control word of the table of fonts
    QTest::addColumn<QFont::StyleHint>("hint");

    // AnyStyle has to be set explicitly. A format without the property reads as 0, which is
    // QFont::SansSerif, so leaving the hint out for \fnil or \ftech would fail these rows.
    QTest::newRow("\\fnil") << QByteArray("fnil") << QFont::AnyStyle;
    QTest::newRow("\\froman") << QByteArray("froman") << QFont::Serif;
    QTest::newRow("\\fswiss") << QByteArray("fswiss") << QFont::SansSerif;
    QTest::newRow("\\fmodern") << QByteArray("fmodern") << QFont::TypeWriter;
    QTest::newRow("\\fscript") << QByteArray("fscript") << QFont::Cursive;
    QTest::newRow("\\fdecor") << QByteArray("fdecor") << QFont::Decorative;
    QTest::newRow("\\ftech") << QByteArray("ftech") << QFont::AnyStyle;
}

// For a system that lacks the face, the kind of face it is.
void TestRtfDocument::styleHints()
{
    QFETCH(QByteArray, family);
    QFETCH(QFont::StyleHint, hint);
    QTextDocument document;
    // The font is number 5 and the only one in the table, so fonts must be looked up by their
    // number and not by their position.
    readRtf("{\\rtf1{\\fonttbl{\\f5\\" + family + "\\fcharset0 Face;}}\\f5 text}", &document);
    const QTextCharFormat format = formatOf(document, u"text"_s);
    QCOMPARE(format.fontFamilies().toStringList(), QStringList{u"Face"_s});
    QCOMPARE(format.fontStyleHint(), hint);
}

void TestRtfDocument::replacesContentsWithoutUndo()
{
    QTextDocument document;
    document.setPlainText("old text");
    // Establishes that undo is on beforehand; otherwise the last check could not show that readRtf
    // leaves the setting as it found it.
    QVERIFY(document.isUndoRedoEnabled());
    readRtf(rtf("new"), &document);
    QCOMPARE(textOf(document), u"new"_s);
    // The load itself must leave no undo step, or an undo could bring back "old text".
    QVERIFY(!document.isUndoAvailable());
    QVERIFY(document.isUndoRedoEnabled());
}

void TestRtfDocument::shippedFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("headings");
    QTest::addColumn<QStringList>("phrases");
    QTest::addColumn<QStringList>("otherSystem"); // what only the other system's texts say
    QTest::addColumn<QString>("settingsFile");    // shown in the typewriter face

    // Each system's build carries the texts for that system: the port and file sections differ.
#ifdef Q_OS_WIN
    const QString settingsFile = u"%LOCALAPPDATA%\\fumo.ini"_s;
    const QStringList helpOfTheSystem{
        "Which port is the instrument on?", "Device Manager", "Ports (COM & LPT)", "COM1=COM7", settingsFile,
        u"%LOCALAPPDATA%\\fumo"_s};
    const QStringList feedbackOfTheSystem{"the version of Windows", "Ports (COM & LPT)", "Event Viewer"};
    // The name linux works only in this branch: GCC in its GNU modes predefines it as a macro on
    // Linux, so the declaration must not move out of the #ifdef.
    const QStringList linux{"/dev/tty", "dialout", "~/.config", "~/.local", "Linux", "terminal with"};
    const QStringList help{"Which port is the instrument on?"};
    const QStringList otherSystem = linux;
#else
    const QString settingsFile = u"~/.config/fumo.ini"_s;
    const QStringList helpOfTheSystem{
        "Which device is COM1?", "COM1=/dev/ttyUSB0", "/dev/ttyS0", settingsFile, "dialout",
        "~/.local/state/fumo"};
    const QStringList feedbackOfTheSystem{"your Linux system", "ls -l /dev/ttyS*", "groups"};
    const QStringList help{"Which device is COM1?"};
    // COM1 alone is not listed, because the phrases common to both systems mention it; only the
    // assignment COM1=COM7 marks the Windows text.
    const QStringList otherSystem{"Device Manager", "COM & LPT", "%LOCALAPPDATA%", "COM1=COM7", "Windows"};
#endif
    // Phrases with a bullet and a tab, en dashes or curly quotes also check that special
    // characters come through the reader intact. The system's own question is both a heading and a
    // phrase.
    QTest::newRow("help.rtf") << u"help.rtf"_s
                              << QStringList{"Fumolex Transfer Program", "Connecting the instrument",
                                             "Choosing the port",        "Transferring samples",
                                             "Saving and printing",      "The status bar",
                                             "Nothing received is lost", "When the port does not open"} +
                                     help
                              << helpOfTheSystem + QStringList{u"Program – Transfer samples"_s,
                                                               u"Program – Save as Text..."_s,
                                                               u"Program – Print..."_s,
                                                               "exactly as they were received",
                                                               "•\tthe port in use, such as COM1;",
                                                               "Connected when the port is open",
                                                               "Not Connected!",
                                                               u"today’s date"_s,
                                                               u"“Check COM port settings and try again”"_s,
                                                               "how many lines come back",
                                                               "never saved",
                                                               "•\tNo deletes them for good;",
                                                               "the next start asks again"}
                              << otherSystem << settingsFile;
    // The settings file is among the phrases here as well, since the test goes on to look up the
    // format of its first mention in either file.
    QTest::newRow("feedback.rtf") << u"feedback.rtf"_s
                                  << QStringList{"Reporting a problem", "What to include"}
                                  << feedbackOfTheSystem + QStringList{u"Help – About..."_s, settingsFile,
                                                                       "word for word", u"•\tWhat you did"_s}
                                  << otherSystem << settingsFile;
}

// The help and feedback files as the build gives them to the program.
void TestRtfDocument::shippedFiles()
{
    QFETCH(QString, file);
    QFETCH(QStringList, headings);
    QFETCH(QStringList, phrases);
    QFETCH(QStringList, otherSystem);
    QFETCH(QString, settingsFile);

    QTextDocument document;
    // FUMO_TEXT_FOLDER has to be a string literal set by the build, as it is joined to "/" at
    // compile time.
    readRtf(readFile(QStringLiteral(FUMO_TEXT_FOLDER "/") + file), &document);
    const QString text = textOf(document);
    for (const QString &heading : std::as_const(headings)) {
        // The added \n requires the heading to end its paragraph, so one that runs on into the
        // body text fails. For the same reason a heading cannot be the document's last block.
        QVERIFY2(text.contains(heading + u'\n'), qPrintable(heading));
        // This looks at the first occurrence, whatever its case. A text that quotes a heading in
        // an earlier sentence would have that sentence checked for bold and size, and fail.
        const QTextCharFormat format = formatOf(document, heading);
        QVERIFY2(format.fontWeight() >= QFont::Bold, qPrintable(heading));
        QVERIFY2(format.fontPointSize() >= 13, qPrintable(heading));
    }
    for (const QString &phrase : std::as_const(phrases))
        QVERIFY2(text.contains(phrase), qPrintable(phrase));
    for (const QString &phrase : std::as_const(otherSystem))
        QVERIFY2(!text.contains(phrase), qPrintable(phrase));
    // The journal made this untrue.
    QVERIFY(!text.contains(u"not kept when the program ends"_s));
    // Nothing of the markup shows through, nor of the build's placeholders.
    QVERIFY2(!text.contains(u'\\') || text.contains(u"%LOCALAPPDATA%\\"_s), qPrintable(text));
    QVERIFY2(!text.contains(u'{') && !text.contains(u'}') && !text.contains(u'@'), qPrintable(text));
    // Windows' Rich Edit writes this name into a \generator group of the files it saves; such a
    // group describes the file and must not end up as text.
    QVERIFY(!text.contains(u"Msftedit"_s));
    // As only the first mention is looked at, that one has to be in the typewriter face in both
    // files.
    QCOMPARE(formatOf(document, settingsFile).fontFamilies().toStringList(), QStringList{"Courier New"});
}

// Runs with a QCoreApplication and so needs no display. The tests may therefore read the formats
// stored in the document, but not lay it out or resolve real fonts, which needs a QGuiApplication.
QTEST_GUILESS_MAIN(TestRtfDocument)
#include "tst_rtfdocument.moc"
