// Tests of the RTF reader: the shapes word processors write, the shipped help files, and hostile input.
#include "RtfDocument.h"
#include "TestFiles.h"

#include <QFont>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

using namespace Qt::StringLiterals;

namespace {

QByteArray rtf(const QByteArray &body)
{
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
           "{\\f1\\fmodern\\fcharset0 Courier New;}}\\viewkind4\\uc1\\pard\\f0 " +
           body + "}";
}

// The document's text with each paragraph ended by \n; other characters as they are.
QString textOf(const QTextDocument &document)
{
    QString text = document.toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

QString read(const QByteArray &input)
{
    QTextDocument document;
    readRtf(input, &document);
    return textOf(document);
}

// The format of the first character of the first occurrence of word.
QTextCharFormat formatOf(const QTextDocument &document, const QString &word)
{
    QTextCursor found = document.find(word);
    if (found.isNull())
        return {};
    found.setPosition(found.selectionStart() + 1);
    return found.charFormat();
}

} // namespace

class TestRtfReader : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void characterFormat_data();
    void characterFormat();
    void paragraphFormat();
    void fontTable();
    void replacesContentsWithoutUndo();
    void shippedFiles_data();
    void shippedFiles();
    void malformed_data();
    void malformed();
    void randomJunk();
    void inputIsCapped();
    void paragraphsAreBounded();
};

void TestRtfReader::text_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("WordPad document")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0"
                      "\\fswiss\\fcharset0 Arial;}}\r\n{\\*\\generator Msftedit "
                      "5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs20 Hello\\par\r\n"
                      "World\\par\r\n}\r\n")
        << u"Hello\nWorld\n"_s;
    QTest::newRow("Word document")
        << QByteArray(
               "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\adeff31507\\deff0\\stshfdbch31505{\\fonttbl{"
               "\\f0"
               "\\fbidi \\froman\\fcharset0\\fprq2{\\*\\panose 02020603050405020304}Times New Roman;}}"
               "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;}{\\*\\defchp \\fs22\\lang1031 }"
               "{\\stylesheet{\\ql \\li0\\ri0\\sa160\\sl259\\slmult1 \\fs22 \\snext0 \\sqformat Normal;}"
               "{\\*\\cs10 \\additive \\ssemihidden Default Paragraph Font;}}"
               "{\\*\\rsidtbl \\rsid1586386\\rsid7813758}{\\mmathPr\\mmathFont34\\mbrkBin0}"
               "{\\info{\\author Lab}{\\operator Lab}{\\creatim\\yr2021\\mo3\\dy4\\hr10\\min2}{\\version2}}"
               "{\\*\\xmlnstbl {\\xmlns1 http://schemas.microsoft.com/office/word/2003/wordml}}"
               "\\paperw11906\\paperh16838\\margl1417 {\\*\\ftnsep \\chftnsep \\par }\\sectd \\sbknone"
               "{\\*\\pnseclvl1\\pnucrm\\pnstart1\\pnindent720\\pnhang {\\pntxta .}}"
               "\\pard\\plain \\ltrpar\\ql \\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\fs22\\insrsid7813758 "
               "{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid7813758 First}{\\*\\bkmkstart _GoBack}"
               "{\\*\\bkmkend _GoBack}{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\insrsid7813758 \\par }"
               "{\\*\\themedata 504b030414000600080000002100e9de0fbfff0000001c020000130000}"
               "{\\*\\latentstyles\\lsdstimax376\\lsdlockeddef0 {\\lsdlocked0 Normal;}}"
               "{\\*\\datastore 0105000002000000180000004d73786d6c322e534158584d4c5265616465722e362e30}}")
        << u"First\n"_s;
    QTest::newRow("LibreOffice document")
        << QByteArray(
               "{\\rtf1\\ansi\\deff4\\adeflang1025\n{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New "
               "Roman;}{\\f4\\fswiss\\fprq2\\fcharset0 Liberation Sans{\\*\\falt Arial};}}\n"
               "{\\colortbl;\\red0\\green0\\blue0;}\n{\\stylesheet{\\s0\\snext0\\hich\\af6\\dbch\\af7"
               "\\loch\\f3 Normal;}\n}{\\*\\generator LibreOffice/7.4.7.2$Linux_X86_64 LibreOffice_project/"
               "40$Build-2}{\\info{\\creatim\\yr2023\\mo5\\dy2}{\\revtim\\yr2023\\mo5\\dy2}}"
               "{\\*\\userprops{\\propname x}\\proptype30{\\staticval y}}\\deftab709\n"
               "\\hyphauto1\\viewscale100\n{\\*\\pgdsctbl\n{\\pgdsc0\\pgdscuse451\\pgwsxn11906 "
               "Default Page Style;}}\n\\formshade{\\*\\pgdscno0}\\paperh16838\\sectd\\sbknone"
               "{\\*\\ftnsep\\chftnsep}\\pgndec\\pard\\plain \\s0\\hich\\af6\\dbch\\af7\\afs24\\loch\\f3"
               "\\fs24\\lang1031{\\rtlch \\ltrch\\loch Gr\\u252\\'fc\\u223\\'dfe}\n\\par }")
        << u"Grüße\n"_s;
    QTest::newRow("paragraphs and line breaks") << rtf("a\\par b\\line c\\par") << u"a\nb\u2028c\n"_s;
    QTest::newRow("backslash and newline is a paragraph") << rtf("a\\\nb\\\r\nc") << u"a\nb\nc"_s;
    QTest::newRow("source line breaks are not text") << rtf("a\r\nb\nc\rd") << u"abcd"_s;
    QTest::newRow("tab") << rtf("a\\tab b\tc") << u"a\tb\tc"_s;
    QTest::newRow("escaped characters") << rtf("\\\\ \\{ \\}") << u"\\ { }"_s;
    QTest::newRow("space after a control word is its end") << rtf("\\b a\\b0  b\\b0\\i c") << u"a bc"_s;
    QTest::newRow("Windows-1252 bytes") << rtf("\\'e9\\'80\\'93\\'94\\'9f\\'A0\\'ff") << u"é€“”Ÿ\u00a0ÿ"_s;
    QTest::newRow("bytes undefined in Windows-1252 are left out")
        << rtf("a\\'81\\'8d\\'8f\\'90\\'9db") << u"ab"_s;
    QTest::newRow("raw 8-bit text is Windows-1252") << rtf("caf\xe9 \x80") << u"café €"_s;
    QTest::newRow("unicode with one stand-in") << rtf("\\u8364?x") << u"€x"_s;
    QTest::newRow("unicode stand-in is a hex byte") << rtf("\\u8220\\'93x") << u"“x"_s;
    QTest::newRow("uc2 reads two stand-ins over") << rtf("\\uc2\\u8364\\'80\\'80x") << u"€x"_s;
    QTest::newRow("uc0 reads none over") << rtf("\\uc0\\u8364 x") << u"€x"_s;
    QTest::newRow("a control word is one stand-in") << rtf("\\u8364\\emdash x") << u"€x"_s;
    QTest::newRow("a group ends the stand-ins") << rtf("\\uc3{\\u8364}ab") << u"€ab"_s;
    QTest::newRow("uc belongs to its group") << rtf("{\\uc2\\u8364??}\\u8364?c") << u"€€c"_s;
    QTest::newRow("negative unicode") << rtf("\\u-3913?") << u"\uf0b7"_s;
    QTest::newRow("surrogate pair") << rtf("\\u-10179?\\u-8704?") << u"\U0001F600"_s;
    QTest::newRow("lone surrogate") << rtf("a\\u-10179?b") << u"a\ufffdb"_s;
    QTest::newRow("typographic characters")
        << rtf("\\lquote\\rquote\\ldblquote\\rdblquote\\endash\\emdash\\bullet\\~\\_\\-")
        << u"‘’“”–—•\u00a0\u2011\u00ad"_s;
    QTest::newRow("tables are tab-separated rows")
        << rtf("\\trowd\\cellx1000\\cellx2000\\pard\\intbl A\\cell B\\cell\\row\\pard after")
        << u"A\tB\t\nafter"_s;
    QTest::newRow("tables of fonts, colours and styles are not text")
        << QByteArray(
               "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s1 "
               "heading 1;}}body}")
        << u"body"_s;
    QTest::newRow("document information is not text")
        << rtf("{\\info{\\title T}{\\author A}{\\doccomm C}}body") << u"body"_s;
    QTest::newRow("pictures are not text") << rtf("a{\\pict\\pngblip\\picw10 89504e470d0a1a0a}b") << u"ab"_s;
    QTest::newRow("binary data is read over") << rtf("a{\\*\\shppict{\\pict\\bin6 {}}\\'}}}b") << u"ab"_s;
    QTest::newRow("headers and footers are not text")
        << rtf("{\\header page}{\\footer\\pard foot\\par}body") << u"body"_s;
    QTest::newRow("ignorable destinations are read over")
        << rtf("a{\\*\\unknownthing {nested {deeper}} text}b{\\*\\bkmkstart x}c") << u"abc"_s;
    QTest::newRow("unknown control words are read over") << rtf("a\\madeup42 b\\zz c") << u"abc"_s;
    QTest::newRow("field shows its result")
        << rtf("see {\\field{\\*\\fldinst{HYPERLINK \"https://example.org\"}}{\\fldrslt{\\ul link}}}.")
        << u"see link."_s;
    QTest::newRow("list text is shown")
        << rtf("{\\pntext\\f0\\bullet\\tab}{\\*\\pn\\pnlvlblt\\pnf0{\\pntxtb\\'b7}}item\\par"
               "{\\listtext\\pard\\plain 1.\\tab}second")
        << u"•\titem\n1.\tsecond"_s;
    QTest::newRow("Unicode and ANSI versions shown once")
        << rtf("{\\upr{\\fs20 ansi}{\\*\\ud{\\fs20 unicode}}}") << u"ansi"_s;
    QTest::newRow("hidden text is left out") << rtf("a{\\v hidden}b\\v c\\v0 d") << u"abd"_s;
    QTest::newRow("text after the document is left out") << QByteArray("{\\rtf1 a}b") << u"a"_s;
    QTest::newRow("leading white space") << QByteArray(" \r\n{\\rtf1 a}") << u"a"_s;
    QTest::newRow("plain text") << QByteArray("Hello\r\nWorld\rMac\nUnix") << u"Hello\nWorld\nMac\nUnix"_s;
    QTest::newRow("plain UTF-8 text") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                                    "e")
                                      << u"Grüße"_s;
    QTest::newRow("plain Windows-1252 text") << QByteArray("Caf\xe9 \x80\r\n") << u"Café €\n"_s;
    QTest::newRow("plain UTF-8 control characters") << QByteArray("a\x7f\xc2\x80\xc2\x85\xc2\x9f"
                                                                  "b")
                                                    << u"ab"_s;
    QTest::newRow("plain text control bytes") << "a\x01\x1b"
                                                 "b\tc\x7f\0"_ba
                                              << u"ab\tc"_s;
}

void TestRtfReader::text()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QCOMPARE(read(input), expected);
}

void TestRtfReader::characterFormat_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<qreal>("pointSize"); // 0: the document's default

    const QByteArray mixed =
        rtf("\\fs20 plain \\b bold\\b0  unbold \\i italic\\i0  upright \\ul under\\ulnone  "
            "over \\ul under2\\ul0  over2 \\uldb double\\ulnone  {\\b\\i\\fs36 grouped} "
            "after \\b\\i\\ul\\fs40 all\\plain  reset");
    QTest::newRow("plain") << mixed << u"plain"_s << false << false << false << 10.0;
    QTest::newRow("\\b") << mixed << u"bold"_s << true << false << false << 10.0;
    QTest::newRow("\\b0") << mixed << u"unbold"_s << false << false << false << 10.0;
    QTest::newRow("\\i") << mixed << u"italic"_s << false << true << false << 10.0;
    QTest::newRow("\\i0") << mixed << u"upright"_s << false << false << false << 10.0;
    QTest::newRow("\\ul") << mixed << u"under"_s << false << false << true << 10.0;
    QTest::newRow("\\ulnone") << mixed << u"over"_s << false << false << false << 10.0;
    QTest::newRow("\\ul again") << mixed << u"under2"_s << false << false << true << 10.0;
    QTest::newRow("\\ul0") << mixed << u"over2"_s << false << false << false << 10.0;
    QTest::newRow("\\uldb") << mixed << u"double"_s << false << false << true << 10.0;
    QTest::newRow("in a group") << mixed << u"grouped"_s << true << true << false << 18.0;
    QTest::newRow("after the group") << mixed << u"after"_s << false << false << false << 10.0;
    QTest::newRow("all at once") << mixed << u"all"_s << true << true << true << 20.0;
    QTest::newRow("\\plain") << mixed << u"reset"_s << false << false << false << 0.0;
    QTest::newRow("\\fs5 is 2.5 points") << rtf("\\fs5 tiny") << u"tiny"_s << false << false << false << 2.5;
    QTest::newRow("huge size is capped")
        << rtf("\\fs99999999999999 huge") << u"huge"_s << false << false << false << 200.0;
    QTest::newRow("negative size is capped")
        << rtf("\\fs-40 neg") << u"neg"_s << false << false << false << 1.0;
    QTest::newRow("\\b1 and \\b0") << rtf("\\b1 on\\b0  off") << u"on"_s << true << false << false << 0.0;
}

void TestRtfReader::characterFormat()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, word);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, underline);
    QFETCH(qreal, pointSize);

    QTextDocument document;
    readRtf(input, &document);
    QVERIFY2(!document.find(word).isNull(), qPrintable(textOf(document)));
    const QTextCharFormat format = formatOf(document, word);
    QCOMPARE(format.fontWeight() >= QFont::Bold, bold);
    QCOMPARE(format.fontItalic(), italic);
    QCOMPARE(format.fontUnderline(), underline);
    if (pointSize > 0)
        QCOMPARE(format.fontPointSize(), pointSize);
    else
        QVERIFY(!format.hasProperty(QTextFormat::FontPointSize));
}

void TestRtfReader::paragraphFormat()
{
    QTextDocument document;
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
    QCOMPARE(justified.rightMargin(), 48.0);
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

void TestRtfReader::fontTable()
{
    QTextDocument document;
    readRtf(
        "{\\rtf1\\deff1{\\fonttbl{\\f0\\fmodern\\fcharset0 Courier New;}{\\f1\\fswiss{\\*\\panose 020b0604}"
        "Arial;}\\f2\\froman Times New Roman;\\f3 N\\'e4me;}"
        "default \\f0 code \\f2 serif \\f3 accented \\f9 unknown \\plain plain}",
        &document);
    QCOMPARE(textOf(document), u"default code serif accented unknown plain"_s);
    QCOMPARE(formatOf(document, "default").fontFamilies().toStringList(), QStringList{"Arial"});
    QCOMPARE(formatOf(document, "code").fontFamilies().toStringList(), QStringList{"Courier New"});
    QCOMPARE(formatOf(document, "code").fontStyleHint(), QFont::TypeWriter);
    QCOMPARE(formatOf(document, "serif").fontFamilies().toStringList(), QStringList{"Times New Roman"});
    QCOMPARE(formatOf(document, "serif").fontStyleHint(), QFont::Serif);
    QCOMPARE(formatOf(document, "accented").fontFamilies().toStringList(), QStringList{u"Näme"_s});
    QVERIFY(!formatOf(document, "unknown").hasProperty(QTextFormat::FontFamilies));
    QCOMPARE(formatOf(document, "plain").fontFamilies().toStringList(), QStringList{"Arial"});
}

void TestRtfReader::replacesContentsWithoutUndo()
{
    QTextDocument document;
    document.setPlainText("old text");
    QVERIFY(document.isUndoRedoEnabled());
    readRtf(rtf("new"), &document);
    QCOMPARE(textOf(document), u"new"_s);
    QVERIFY(!document.isUndoAvailable());
    QVERIFY(document.isUndoRedoEnabled());
}

void TestRtfReader::shippedFiles_data()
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
    const QStringList otherSystem{"Device Manager", "COM & LPT", "%LOCALAPPDATA%", "COM1=COM7", "Windows"};
#endif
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
    QTest::newRow("feedback.rtf") << u"feedback.rtf"_s
                                  << QStringList{"Reporting a problem", "What to include"}
                                  << feedbackOfTheSystem + QStringList{u"Help – About..."_s, settingsFile,
                                                                       "word for word", u"•\tWhat you did"_s}
                                  << otherSystem << settingsFile;
}

// The help and feedback files as the build gives them to the program.
void TestRtfReader::shippedFiles()
{
    QFETCH(QString, file);
    QFETCH(QStringList, headings);
    QFETCH(QStringList, phrases);
    QFETCH(QStringList, otherSystem);
    QFETCH(QString, settingsFile);

    QTextDocument document;
    readRtf(readFile(QStringLiteral(FUMO_TEXT_FOLDER "/") + file), &document);
    const QString text = textOf(document);
    for (const QString &heading : std::as_const(headings)) {
        QVERIFY2(text.contains(heading + u'\n'), qPrintable(heading));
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
    QVERIFY(!text.contains(u"Msftedit"_s));
    QCOMPARE(formatOf(document, settingsFile).fontFamilies().toStringList(), QStringList{"Courier New"});
}

void TestRtfReader::malformed_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    const int deep = 100000;
    QTest::newRow("truncated in a word") << QByteArray("{\\rtf1 abc\\b") << u"abc"_s;
    QTest::newRow("truncated after a backslash") << QByteArray("{\\rtf1 abc\\") << u"abc"_s;
    QTest::newRow("truncated in a hex byte") << QByteArray("{\\rtf1 a\\'e") << u"a"_s;
    QTest::newRow("truncated in a parameter") << QByteArray("{\\rtf1 a\\fs-1") << u"a"_s;
    QTest::newRow("minus without digits ends the word") << QByteArray("{\\rtf1 a\\fs-") << u"a-"_s;
    QTest::newRow("only the header") << QByteArray("{\\rtf") << u""_s;
    QTest::newRow("unclosed groups") << QByteArray("{\\rtf1 {{{a{\\b b") << u"ab"_s;
    QTest::newRow("too many closing braces") << QByteArray("{\\rtf1 a}}}}b") << u"a"_s;
    QTest::newRow("deep nesting") << "{\\rtf1 a" + QByteArray(deep, '{') + "deep" + QByteArray(deep, '}') +
                                         "b}"
                                  << u"ab"_s;
    QTest::newRow("deep nesting, never closed") << "{\\rtf1 a" + QByteArray(deep, '{') + "deep" << u"a"_s;
    QTest::newRow("nesting within the limit")
        << "{\\rtf1 " + QByteArray(60, '{') + "shown" + QByteArray(60, '}') + "}" << u"shown"_s;
    QTest::newRow("hex byte without hex digits") << QByteArray("{\\rtf1 a\\'zzb}") << u"azzb"_s;
    QTest::newRow("hex byte with one hex digit") << QByteArray("{\\rtf1 a\\'4zb}") << u"azb"_s;
    QTest::newRow("NUL and control bytes") << "{\\rtf1 a\0b\x01\x1b"
                                              "c\\'00\\'07d}"_ba
                                           << u"abcd"_s;
    QTest::newRow("control characters by \\u")
        << QByteArray("{\\rtf1 a\\u0?\\u7?\\u9?\\u127?\\u133?\\u159?b}") << u"a\tb"_s;
    QTest::newRow("huge parameter") << QByteArray("{\\rtf1 a\\li999999999999999999999999999 b}") << u"ab"_s;
    QTest::newRow("\\u out of range") << QByteArray("{\\rtf1 a\\u99999999999?\\u-99999?b}") << u"ab"_s;
    QTest::newRow("huge \\uc") << QByteArray("{\\rtf1 {\\uc999999999\\u8364 abc}d}") << u"€d"_s;
    QTest::newRow("huge \\bin") << QByteArray("{\\rtf1 a\\bin999999999999 bcd}") << u"a"_s;
    QTest::newRow("negative \\bin") << QByteArray("{\\rtf1 a\\bin-5 b}") << u"ab"_s;
    QTest::newRow("overlong control word") << "{\\rtf1 a\\" + QByteArray(10000, 'x') + " b}" << u"ab"_s;
    QTest::newRow("overlong font name")
        << "{\\rtf1{\\fonttbl{\\f0 " + QByteArray(100000, 'F') + ";}}\\f0 text}" << u"text"_s;
    QTest::newRow("many fonts") << [] {
        QByteArray table = "{\\rtf1{\\fonttbl";
        for (int i = 0; i < 5000; ++i)
            table += "{\\f" + QByteArray::number(i) + " F" + QByteArray::number(i) + ";}";
        return table + "}\\f4999 text}";
    }() << u"text"_s;
    QTest::newRow("\\* outside a group start") << QByteArray("{\\rtf1 a{\\b\\* hidden}b\\* c}") << u"ab"_s;
    QTest::newRow("\\* at the top level") << QByteArray("{\\rtf1 a\\*\\x b}") << u"a"_s;
    QTest::newRow("binary junk after the header")
        << "{\\rtf1 ok\xff\xfe\x00\x80\x81\\\xff\\\x80{\\\x01}}"_ba << u"ok\u00ff\u00fe€"_s;
}

void TestRtfReader::malformed()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    QCOMPARE(read(input), expected);
}

// Random bytes behind an RTF header, some biased towards the reader's special characters: whatever they
// are, the reader ends and leaves only characters a document can show.
void TestRtfReader::randomJunk()
{
    const QByteArray special = "{}\\'*;0123456789-abuc ";
    for (quint32 seed = 1; seed <= 300; ++seed) {
        QRandomGenerator random(seed);
        QByteArray input = "{\\rtf1 ";
        const int length = random.bounded(1, 4000);
        for (int i = 0; i < length; ++i)
            input += seed % 2 ? char(random.bounded(256)) : special.at(random.bounded(special.size()));
        const QString text = read(input);
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            QVERIFY2(c.unicode() >= 0x20 || c == u'\t' || c == u'\n', qPrintable(QString::number(seed)));
            if (c.isHighSurrogate()) {
                QVERIFY(i + 1 < text.size() && text.at(i + 1).isLowSurrogate());
                ++i;
            } else {
                QVERIFY2(!c.isSurrogate(), qPrintable(QString::number(seed)));
            }
        }
    }
}

void TestRtfReader::inputIsCapped()
{
    // Paragraphs of 1023 letters and \par, then a marker just past the cap.
    const QByteArray paragraph = QByteArray(1023, 'a') + "\\par ";
    QByteArray input = "{\\rtf1 ";
    while (input.size() < kMaxRtfSize - 100)
        input += paragraph;
    input += QByteArray(kMaxRtfSize - input.size(), ' ');
    input += "MARKER}";
    QTextDocument document;
    readRtf(input, &document);
    QVERIFY(document.characterCount() > kMaxRtfSize / 2);
    QVERIFY(!textOf(document).contains(u"MARKER"_s));
}

// Qt lays a paragraph out as a whole, in time that grows with its length times its format runs, and
// fills a document in time that grows faster than its paragraphs: the reader bounds all three and keeps
// the text it reads.
void TestRtfReader::paragraphsAreBounded()
{
    QTextDocument document;
    readRtf("{\\rtf1 " + QByteArray("\\par ").repeated(kMaxRtfParagraphs + 10) + "end}", &document);
    QCOMPARE(document.blockCount(), kMaxRtfParagraphs);
    QVERIFY(document.find(u"end"_s).isNull());

    const qsizetype letters = 3 * kMaxRtfParagraphLength + 5;
    readRtf("{\\rtf1 " + QByteArray(letters, 'a') + "}", &document);
    QCOMPARE(document.characterCount() - document.blockCount(), letters);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        QVERIFY(block.length() - 1 <= kMaxRtfParagraphLength);

    const qsizetype pairs = 5 * kMaxRtfParagraphRuns;
    readRtf("{\\rtf1 " + QByteArray("\\b a\\b0 b").repeated(pairs) + "}", &document);
    QCOMPARE(textOf(document).remove(u'\n'), u"ab"_s.repeated(pairs));
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        qsizetype runs = 0;
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment)
            ++runs;
        QVERIFY(runs <= kMaxRtfParagraphRuns);
    }
}

QTEST_GUILESS_MAIN(TestRtfReader)
#include "tst_rtfreader.moc"
