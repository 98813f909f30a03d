// Tests of the RTF reader on its own, through a handler that records what it is handed: the text and
// formats of the shapes word processors write, plain text, and hostile input, which must never make the
// reader break what it promises its handler.
#include "RtfReader.h"

#include <QList>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// One call of the reader's text(), kept as it came. Neighbouring runs of equal format are not
// merged, so the number of runs in a paragraph is the number the reader handed over.
struct Run
{
    QString text;
    RtfCharacterFormat format;
};

// What came between two calls of endParagraph(). The runs arrive first and the formats only when
// the paragraph ends, so until then both formats hold their defaults.
struct Paragraph
{
    QList<Run> runs;
    RtfParagraphFormat format;
    RtfCharacterFormat nextFormat; // where the next paragraph starts; the last paragraph has none

    // Joins the runs with nothing between them, so text that a format change splits reads whole
    // here, while Recorder::formatOf() looks at one run at a time.
    QString text() const
    {
        QString text;
        for (const Run &run : runs)
            text += run.text;
        return text;
    }
};

// Covers the ASCII controls, U+007F and U+0080 to U+009F. The line separator U+2028 and the soft
// hyphen U+00AD are in other categories and so count as text.
bool isControlCharacter(QChar c)
{
    return c.category() == QChar::Other_Control;
}

// Whether the text holds half of a surrogate pair without the other half.
bool hasLoneSurrogate(const QString &text)
{
    // A high half followed by a low half is a pair and both are stepped over. A surrogate met in
    // any other place is alone: a low half that comes first, or a high half before a letter or at
    // the end.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return true;
    }
    return false;
}

// Records each call of the reader: the paragraphs of RTF, each with its runs, or the plain text. Calls
// that break the handler's contract are kept as faults instead of failing at once, since a check inside
// a handler would only leave the handler.
class Recorder : public RtfHandler
{
public:
    void text(const QString &run, const RtfCharacterFormat &format) override
    {
        // A fault does not stop the recording: the run is still appended below, so a failing test
        // can report the fault while the recorder stays usable.
        expectRtf("a run");
        if (run.isEmpty())
            m_faults << u"an empty run"_s;
        for (const QChar c : run) {
            // Tab is the one control character a run may hold. A \n here is a fault, because a
            // paragraph's end has its own call and \line comes as U+2028.
            if (isControlCharacter(c) && c != u'\t')
                m_faults << u"U+%1 in a run"_s.arg(uint(c.unicode()), 4, 16, QChar(u'0'));
        }
        // Each run is checked by itself, so a pair whose halves arrive in two runs counts as two
        // lone halves.
        if (hasLoneSurrogate(run))
            m_faults << u"half of a surrogate pair in a run"_s;
        m_paragraphs.last().runs.append(Run{run, format});
    }
    // Closes the paragraph being filled and opens an empty one, so n calls leave n + 1 paragraphs.
    // "a\par" therefore records "a" and an empty last paragraph.
    void endParagraph(const RtfParagraphFormat &format, const RtfCharacterFormat &nextFormat) override
    {
        expectRtf("the end of a paragraph");
        m_paragraphs.last().format = format;
        m_paragraphs.last().nextFormat = nextFormat;
        m_paragraphs.append(Paragraph{});
    }
    // Gives the open paragraph its format without adding another. Its nextFormat stays at the
    // default, and from here on a further call of the RTF kind is a fault.
    void endDocument(const RtfParagraphFormat &format) override
    {
        expectRtf("the end of the document");
        m_paragraphs.last().format = format;
        m_documentEnded = true;
    }
    void plainText(const QString &text) override
    {
        // Plain text has to be the only call. This catches what came before it: another plain
        // text, the end of a document, an ended paragraph or a run. RTF calls that come after it
        // are caught by expectRtf().
        if (m_plainText || m_documentEnded || m_paragraphs.size() > 1 || !m_paragraphs.last().runs.isEmpty())
            m_faults << u"plain text beside other calls"_s;
        for (const QChar c : text) {
            // Unlike in a run, \n is allowed here, since the lines of plain text come in one
            // string. A \r is still a fault, as line ends have to arrive as \n.
            if (isControlCharacter(c) && c != u'\t' && c != u'\n')
                m_faults << u"U+%1 in plain text"_s.arg(uint(c.unicode()), 4, 16, QChar(u'0'));
        }
        m_plainText = text;
    }

    // True for empty plain text too: the optional holds a value once plainText() was called,
    // whatever the text.
    bool isPlainText() const { return m_plainText.has_value(); }
    const QList<Paragraph> &paragraphs() const { return m_paragraphs; }

    // The plain text, or the paragraphs' text, each paragraph but the last ended by \n.
    QString text() const
    {
        // Plain text is returned untouched. For RTF the join puts \n between paragraphs only, so a
        // trailing \n in an expected text means that the last paragraph is empty.
        if (m_plainText)
            return *m_plainText;
        QStringList texts;
        for (const Paragraph &paragraph : m_paragraphs)
            texts << paragraph.text();
        return texts.join(u'\n');
    }

    // The format of the first run that holds word.
    std::optional<RtfCharacterFormat> formatOf(const QString &word) const
    {
        // Matches part of a run's text, in document order, and a word split over two runs is not
        // found. Test inputs therefore put "bold" before "unbold" and "under" before "under2", or
        // the wrong run would answer.
        for (const Paragraph &paragraph : m_paragraphs) {
            for (const Run &run : paragraph.runs) {
                if (run.text.contains(word))
                    return run.format;
            }
        }
        return std::nullopt;
    }

    // What the reader did that it promises not to do, one line each; empty when it kept every promise.
    QString faults() const
    {
        // Works on a copy, so that calling it twice, as the tests do for the check and for its
        // message, does not add the closing checks twice.
        QStringList faults = m_faults;
        // A reader that made no call at all, or stopped halfway, would otherwise look faultless.
        if (!m_plainText && !m_documentEnded)
            faults << u"no end of the document"_s;
        // The limits are inclusive: exactly the maximum is still fine. The count includes the last
        // paragraph, which is there even when nothing was read.
        if (m_paragraphs.size() > kMaxRtfParagraphs)
            faults << u"%1 paragraphs"_s.arg(m_paragraphs.size());
        for (const Paragraph &paragraph : m_paragraphs) {
            // The length is in UTF-16 code units, so a character outside the basic plane counts as
            // two.
            if (paragraph.text().size() > kMaxRtfParagraphLength)
                faults << u"a paragraph of %1 characters"_s.arg(paragraph.text().size());
            if (paragraph.runs.size() > kMaxRtfParagraphRuns)
                faults << u"a paragraph of %1 runs"_s.arg(paragraph.runs.size());
        }
        // One fault repeated for thousands of characters becomes a single line, and the order of
        // first appearance stays.
        faults.removeDuplicates();
        return faults.join(u'\n');
    }

private:
    // Runs at the start of each RTF call. The call is named in the fault, and both faults can be
    // noted for one call.
    void expectRtf(const char *call)
    {
        if (m_documentEnded)
            m_faults << u"%1 after the end of the document"_s.arg(QLatin1String(call));
        if (m_plainText)
            m_faults << u"%1 beside plain text"_s.arg(QLatin1String(call));
    }

    // Starts with one empty paragraph and never shrinks, so last() is valid in every call, even
    // the first.
    QList<Paragraph> m_paragraphs{Paragraph{}};
    // An optional rather than an empty string, to tell empty plain text from none.
    std::optional<QString> m_plainText;
    bool m_documentEnded = false;
    QStringList m_faults;
};

// Each test reads its input through here. The recorder is handed back only after the reader has
// returned, so faults() judges a finished sequence of calls.
Recorder read(QByteArrayView input)
{
    Recorder recorder;
    readRtf(input, recorder);
    return recorder;
}

// A document as WordPad starts one: Arial the default face, Courier New the second.
QByteArray rtf(const QByteArray &body)
{
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
           "{\\f1\\fmodern\\fcharset0 Courier New;}}\\viewkind4\\uc1\\pard\\f0 " +
           body + "}";
}

// A character format in words, the face left out: "bold italic underline strike super size 20".
QString describe(const RtfCharacterFormat &format)
{
    // The words have a fixed order, whatever order the control words had, so the results can be
    // compared as strings. A format with nothing set gives an empty string.
    QStringList words;
    if (format.bold)
        words << u"bold"_s;
    if (format.italic)
        words << u"italic"_s;
    if (format.underline)
        words << u"underline"_s;
    if (format.strikeOut)
        words << u"strike"_s;
    if (format.script == RtfCharacterFormat::Script::Superscript)
        words << u"super"_s;
    if (format.script == RtfCharacterFormat::Script::Subscript)
        words << u"sub"_s;
    // 0 stands for the default size and is left out. Otherwise the number is in half points, so
    // "size 20" is ten points.
    if (format.halfPoints != 0)
        words << u"size %1"_s.arg(format.halfPoints);
    return words.join(u' ');
}

// A word that was not found gives a text of its own. An empty string would pass for the default
// format and hide a missing run.
QString describe(std::optional<RtfCharacterFormat> format)
{
    return format ? describe(*format) : u"<not found>"_s;
}

// A paragraph format in words, the distances in twips that are not 0: "justify li 1440 fi -360".
QString describe(const RtfParagraphFormat &format)
{
    QStringList words;
    // Compares the whole value, so an alignment combined with another flag falls through to the
    // number at the end instead of passing as a plain one.
    if (format.alignment == Qt::AlignLeft)
        words << u"left"_s;
    else if (format.alignment == Qt::AlignHCenter)
        words << u"centre"_s;
    else if (format.alignment == Qt::AlignRight)
        words << u"right"_s;
    else if (format.alignment == Qt::AlignJustify)
        words << u"justify"_s;
    else
        words << u"alignment %1"_s.arg(int(format.alignment));
    // The order here is the order of the words in the expected strings: a new distance put in the
    // middle changes the strings of the rows that use it.
    const std::pair<const char16_t *, int> distances[] = {
        {u"li", format.leftIndent},  {u"ri", format.rightIndent}, {u"fi", format.firstLineIndent},
        {u"sb", format.spaceBefore}, {u"sa", format.spaceAfter},
    };
    for (const auto &[name, twips] : distances) {
        // An indent may be negative and is then shown with its sign. Only 0 is left out, so a
        // distance capped to 0 looks the same as one never set.
        if (twips != 0)
            words << u"%1 %2"_s.arg(QStringView(name), QString::number(twips));
    }
    return words.join(u' ');
}

// The face of a character format: "Courier New, monospace"; the default face is "".
QString faceOf(std::optional<RtfCharacterFormat> format)
{
    // Kept apart from the empty string, which stands for the default face.
    if (!format)
        return u"<not found>"_s;
    // Indexed by the numeric value of RtfFontKind, so the names have to follow the order of that
    // enum, and a new kind needs an entry here or the lookup reads past the end.
    static const QString kinds[] = {u"any"_s,       u"serif"_s,   u"sans-serif"_s,
                                    u"monospace"_s, u"cursive"_s, u"decorative"_s};
    // Only a format with neither name nor kind is the default face. A named face of no particular
    // kind still shows, as "Face, any".
    if (format->fontFamily.isEmpty() && format->fontKind == RtfFontKind::Any)
        return {};
    return format->fontFamily + u", "_s + kinds[int(format->fontKind)];
}

} // namespace

// Qt Test runs each private slot as a test, and first calls the slot of the same name ending in
// _data, if there is one, to fill its table of rows. Most checks look at faults() first, so a
// broken promise is reported in words before a difference in text.
class TestRtfReader : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void plainText_data();
    void plainText();
    void characterFormat_data();
    void characterFormat();
    void paragraphFormat_data();
    void paragraphFormat();
    void nextParagraphFormat_data();
    void nextParagraphFormat();
    void fontTable();
    void fontKinds_data();
    void fontKinds();
    void malformed_data();
    void malformed();
    void randomJunk();
    void inputIsCapped_data();
    void inputIsCapped();
    void paragraphsAreBounded_data();
    void paragraphsAreBounded();
};

void TestRtfReader::text_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    // The line breaks in the source add nothing. The second \par opens a paragraph that stays
    // empty, hence the \n at the end of the expected text.
    QTest::newRow("WordPad document")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0"
                      "\\fswiss\\fcharset0 Arial;}}\r\n{\\*\\generator Msftedit "
                      "5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs20 Hello\\par\r\n"
                      "World\\par\r\n}\r\n")
        << u"Hello\nWorld\n"_s;
    // The \par inside the \ftnsep group must not count: the group starts with \* and is read over
    // whole. Only the \par after "First" ends a paragraph, so the text has one \n.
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
    // \line stays inside its paragraph as U+2028, so it does not make the \n that \par does.
    QTest::newRow("paragraphs and line breaks") << rtf("a\\par b\\line c\\par") << u"a\nb\u2028c\n"_s;
    // The second break is a backslash before \r\n. The two bytes count as one paragraph end, or an
    // empty paragraph would stand between b and c.
    QTest::newRow("backslash and newline is a paragraph") << rtf("a\\\nb\\\r\nc") << u"a\nb\nc"_s;
    QTest::newRow("source line breaks are not text") << rtf("a\r\nb\nc\rd") << u"abcd"_s;
    QTest::newRow("tab") << rtf("a\\tab b\tc") << u"a\tb\tc"_s;
    QTest::newRow("escaped characters") << rtf("\\\\ \\{ \\}") << u"\\ { }"_s;
    // Of the two spaces after \b0 the first ends the control word and the second is text. The one
    // after \i is again only an end, so b and c touch.
    QTest::newRow("space after a control word is its end") << rtf("\\b a\\b0  b\\b0\\i c") << u"a bc"_s;
    QTest::newRow("Windows-1252 bytes") << rtf("\\'e9\\'80\\'93\\'94\\'9f\\'A0\\'ff") << u"é€“”Ÿ\u00a0ÿ"_s;
    // A hex byte takes exactly two digits, so in \'9db the b is text although it is a hex digit
    // too.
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
    // \b changes the format between the halves, so they would land in different runs. Each one
    // becomes U+FFFD instead, as no run may hold half a pair.
    QTest::newRow("surrogate pair split by a format") << rtf("\\u-10179?\\b\\u-8704?") << u"\ufffd\ufffd"_s;
    QTest::newRow("typographic characters")
        << rtf("\\lquote\\rquote\\ldblquote\\rdblquote\\endash\\emdash\\bullet\\~\\_\\-")
        << u"‘’“”–—•\u00a0\u2011\u00ad"_s;
    // Each \cell gives a tab, the last one in the row too, and \row ends the paragraph. The \cellx
    // words only set widths and give no text.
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
    // The six bytes after "\bin6 " are {}}\'} and have to be counted, not parsed. The two braces
    // after them close the \pict and \shppict groups. Parsed as RTF, the braces in the data would
    // end the groups too early.
    QTest::newRow("binary data is read over") << rtf("a{\\*\\shppict{\\pict\\bin6 {}}\\'}}}b") << u"ab"_s;
    QTest::newRow("headers and footers are not text")
        << rtf("{\\header page}{\\footer\\pard foot\\par}body") << u"body"_s;
    QTest::newRow("ignorable destinations are read over")
        << rtf("a{\\*\\unknownthing {nested {deeper}} text}b{\\*\\bkmkstart x}c") << u"abc"_s;
    QTest::newRow("unknown control words are read over") << rtf("a\\madeup42 b\\zz c") << u"abc"_s;
    QTest::newRow("field shows its result")
        << rtf("see {\\field{\\*\\fldinst{HYPERLINK \"https://example.org\"}}{\\fldrslt{\\ul link}}}.")
        << u"see link."_s;
    // \pntext and \listtext have no \* and hold the visible bullet or number, so they are shown.
    // The \*\pn group describes the list and is read over.
    QTest::newRow("list text is shown")
        << rtf("{\\pntext\\f0\\bullet\\tab}{\\*\\pn\\pnlvlblt\\pnf0{\\pntxtb\\'b7}}item\\par"
               "{\\listtext\\pard\\plain 1.\\tab}second")
        << u"•\titem\n1.\tsecond"_s;
    QTest::newRow("Unicode and ANSI versions shown once")
        << rtf("{\\upr{\\fs20 ansi}{\\*\\ud{\\fs20 unicode}}}") << u"ansi"_s;
    // \v acts like a character format: the closing brace ends it in the first case and \v0 in the
    // second.
    QTest::newRow("hidden text is left out") << rtf("a{\\v hidden}b\\v c\\v0 d") << u"abd"_s;
    QTest::newRow("text after the document is left out") << QByteArray("{\\rtf1 a}b") << u"a"_s;
    QTest::newRow("leading white space") << QByteArray(" \r\n{\\rtf1 a}") << u"a"_s;
}

// What RTF gives: paragraphs of runs, each ended, the last by the end of the document, and no plain text.
void TestRtfReader::text()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    const Recorder recorder = read(input);
    // Checked before the text, because a broken promise explains more than two strings that
    // differ.
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    QVERIFY(!recorder.isPlainText());
    QCOMPARE(recorder.text(), expected);
}

void TestRtfReader::plainText_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    // Empty input still has to reach plainText() once. With no call at all, faults() would report
    // a document without an end.
    QTest::newRow("empty") << QByteArray("") << u""_s;
    QTest::newRow("line ends") << QByteArray("Hello\r\nWorld\rMac\nUnix") << u"Hello\nWorld\nMac\nUnix"_s;
    // The literal is split because the e would otherwise be taken as a further digit of the escape
    // \x9f.
    QTest::newRow("UTF-8") << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                         "e")
                           << u"Grüße"_s;
    // 0xE9 before a space is not valid UTF-8, so the bytes are read as Windows-1252.
    QTest::newRow("Windows-1252") << QByteArray("Caf\xe9 \x80\r\n") << u"Café €\n"_s;
    // The bytes after 0x7F are valid UTF-8 for U+0080, U+0085 and U+009F, so they are left out as
    // characters after decoding, not as undecodable bytes.
    QTest::newRow("UTF-8 control characters") << QByteArray("a\x7f\xc2\x80\xc2\x85\xc2\x9f"
                                                            "b")
                                              << u"ab"_s;
    // The _ba literal knows its length and so keeps the NUL. A QByteArray made from a plain
    // literal would stop at the first NUL, and the byte would go untested.
    QTest::newRow("control bytes") << "a\x01\x1b"
                                      "b\tc\x7f\0"_ba
                                   << u"ab\tc"_s;
    // White space may stand before the RTF header, but a letter may not: the whole input is then
    // text, with its braces and backslashes.
    QTest::newRow("RTF that does not start the input") << QByteArray("x{\\rtf1 a}") << u"x{\\rtf1 a}"_s;
}

// Input that is no RTF comes as one text, and as nothing else.
void TestRtfReader::plainText()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    const Recorder recorder = read(input);
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    QVERIFY(recorder.isPlainText());
    QCOMPARE(recorder.text(), expected);
}

void TestRtfReader::characterFormat_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("format");

    // One document serves the rows below, each looking up its own word. Where two spaces follow a
    // control word, the second is text. A word must not occur in an earlier run, as formatOf()
    // takes the first match.
    const QByteArray mixed =
        rtf("\\fs20 plain \\b bold\\b0  unbold \\i italic\\i0  upright \\ul under\\ulnone  "
            "over \\ul under2\\ul0  over2 \\uldb double\\ulnone  {\\b\\i\\fs36 grouped} "
            "after \\b\\i\\ul\\fs40 all\\plain  reset");
    QTest::newRow("plain") << mixed << u"plain"_s << u"size 20"_s;
    QTest::newRow("\\b") << mixed << u"bold"_s << u"bold size 20"_s;
    QTest::newRow("\\b0") << mixed << u"unbold"_s << u"size 20"_s;
    QTest::newRow("\\i") << mixed << u"italic"_s << u"italic size 20"_s;
    QTest::newRow("\\i0") << mixed << u"upright"_s << u"size 20"_s;
    QTest::newRow("\\ul") << mixed << u"under"_s << u"underline size 20"_s;
    QTest::newRow("\\ulnone") << mixed << u"over"_s << u"size 20"_s;
    QTest::newRow("\\ul again") << mixed << u"under2"_s << u"underline size 20"_s;
    QTest::newRow("\\ul0") << mixed << u"over2"_s << u"size 20"_s;
    // The format has a single flag for underlining, so a double underline comes out as a plain
    // one.
    QTest::newRow("\\uldb") << mixed << u"double"_s << u"underline size 20"_s;
    QTest::newRow("in a group") << mixed << u"grouped"_s << u"bold italic size 36"_s;
    QTest::newRow("after the group") << mixed << u"after"_s << u"size 20"_s;
    QTest::newRow("all at once") << mixed << u"all"_s << u"bold italic underline size 40"_s;
    // \plain drops the \fs20 from the start as well, so the size is the default again and the
    // description is empty.
    QTest::newRow("\\plain") << mixed << u"reset"_s << u""_s;

    const QByteArray lines = rtf("\\strike struck\\strike0  kept {\\super up} level {\\sub down}\\super high"
                                 "\\nosupersub  back \\striked1 doubled\\plain  reset");
    QTest::newRow("\\strike") << lines << u"struck"_s << u"strike"_s;
    QTest::newRow("\\strike0") << lines << u"kept"_s << u""_s;
    QTest::newRow("\\super") << lines << u"up"_s << u"super"_s;
    QTest::newRow("after the \\super group") << lines << u"level"_s << u""_s;
    QTest::newRow("\\sub") << lines << u"down"_s << u"sub"_s;
    QTest::newRow("\\super again") << lines << u"high"_s << u"super"_s;
    QTest::newRow("\\nosupersub") << lines << u"back"_s << u""_s;
    QTest::newRow("\\striked1") << lines << u"doubled"_s << u"strike"_s;
    QTest::newRow("\\plain ends \\strike") << lines << u"reset"_s << u""_s;

    QTest::newRow("\\fs5") << rtf("\\fs5 tiny") << u"tiny"_s << u"size 5"_s;
    QTest::newRow("\\fs alone is the default size") << rtf("\\fs30 big \\fs small") << u"small"_s << u""_s;
    // The number does not fit in 32 bits, so it must be limited and not wrap around. The cap of
    // 400 half points is 200 points.
    QTest::newRow("huge size is capped") << rtf("\\fs99999999999999 huge") << u"huge"_s << u"size 400"_s;
    // The lower cap is 2, one point. It must not be 0, since 0 half points means the default size.
    QTest::newRow("negative size is capped") << rtf("\\fs-40 neg") << u"neg"_s << u"size 2"_s;
    QTest::newRow("\\b1") << rtf("\\b1 on\\b0  off") << u"on"_s << u"bold"_s;
    QTest::newRow("\\b1 then \\b0") << rtf("\\b1 on\\b0  off") << u"off"_s << u""_s;
}

void TestRtfReader::characterFormat()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, word);
    QFETCH(QString, format);
    const Recorder recorder = read(input);
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    // Where the word is not in a single run, this compares "<not found>" with the expected format
    // and fails, even if that is empty.
    QCOMPARE(describe(recorder.formatOf(word)), format);
}

void TestRtfReader::paragraphFormat_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("formats"); // of each paragraph, distances in twips

    QTest::newRow("alignments and distances")
        << rtf("\\pard\\qc centred\\par \\qr right\\par \\pard\\qj\\li1440\\ri720\\fi-360\\sb300\\sa150 "
               "justified\\par"
               "\\pard left")
        << QStringList{"centre", "right", "justify li 1440 ri 720 fi -360 sb 300 sa 150", "left"};
    // No \par follows b, so its format can only come with the call of endDocument().
    QTest::newRow("the last paragraph's format ends the document")
        << rtf("a\\par\\qr\\li720 b") << QStringList{"left", "right li 720"};
    QTest::newRow("a format lasts until \\pard")
        << rtf("\\li720 a\\par b\\par\\pard c") << QStringList{"left li 720", "left li 720", "left"};
    // The \par stands inside the group and takes the alignment in force there. The closing brace
    // then brings back the left alignment for b.
    QTest::newRow("a format ends with its group") << rtf("{\\qc a\\par}b") << QStringList{"centre", "left"};
    // 22 inches of 1440 twips are 31680, the cap in both directions. The second paragraph still
    // has the first line indent of the first, as no \pard came between.
    QTest::newRow("indents are capped at 22 inches")
        << rtf("\\li99999999\\ri99999999\\fi-99999999 a\\par\\li-99999999\\ri-40000 b")
        << QStringList{"left li 31680 ri 31680 fi -31680", "left li -31680 ri -31680 fi -31680"};
    // Negative spaces become 0, which describe() leaves out, so only the alignment is left of the
    // second paragraph.
    QTest::newRow("spaces are capped and never negative")
        << rtf("\\sb99999999\\sa40000 a\\par\\sb-300\\sa-1 b")
        << QStringList{"left sb 31680 sa 31680", "left"};
}

void TestRtfReader::paragraphFormat()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, formats);
    const Recorder recorder = read(input);
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    QStringList described;
    for (const Paragraph &paragraph : recorder.paragraphs())
        described << describe(paragraph.format);
    QCOMPARE(described, formats);
}

void TestRtfReader::nextParagraphFormat_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("formats"); // where each paragraph after the first starts

    // What counts is the format in force at the \par itself. The \fs20 after the first \par does
    // not reach back, so the first entry is still size 40.
    QTest::newRow("the size at the paragraph's end")
        << rtf("\\fs40 big\\par\\fs20 small\\par last") << QStringList{"size 40", "size 20"};
    QTest::newRow("a group ended before the end") << rtf("{\\b bold}\\par") << QStringList{""};
    // The \par comes before the closing brace, so the next paragraph starts bold although its text
    // is not.
    QTest::newRow("a group ended after the end") << rtf("{\\b bold\\par}plain") << QStringList{"bold"};
    // The second paragraph has no run that could show its size, so nextFormat is the only place
    // where \fs40 can be seen.
    QTest::newRow("an empty paragraph") << rtf("a\\par\\fs40\\par b") << QStringList{"", "size 40"};
    QTest::newRow("\\plain before the end") << rtf("\\b\\fs30 x\\plain\\par") << QStringList{""};
}

void TestRtfReader::nextParagraphFormat()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, formats);
    const Recorder recorder = read(input);
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    QStringList described;
    // The last paragraph is left out, as no endParagraph() gave it a next format. The recorder
    // holds at least one paragraph, so the count does not go below 0.
    for (const Paragraph &paragraph : recorder.paragraphs().first(recorder.paragraphs().size() - 1))
        described << describe(paragraph.nextFormat);
    QCOMPARE(described, formats);
}

void TestRtfReader::fontTable()
{
    // \deff1 names the default face before the table has defined it, so it can only be resolved
    // later. Faces 0 and 1 have groups of their own, while 2 and 3 stand directly in the table and
    // end at their semicolons. The \panose group must not leak into the name Arial.
    const Recorder recorder = read(
        "{\\rtf1\\deff1{\\fonttbl{\\f0\\fmodern\\fcharset0 Courier New;}{\\f1\\fswiss{\\*\\panose 020b0604}"
        "Arial;}\\f2\\froman Times New Roman;\\f3 N\\'e4me;}"
        "default \\f0 code \\f2 serif \\f3 accented \\f9 unknown \\plain plain}");
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    QCOMPARE(recorder.text(), u"default code serif accented unknown plain"_s);
    QCOMPARE(faceOf(recorder.formatOf(u"default"_s)), u"Arial, sans-serif"_s);
    QCOMPARE(faceOf(recorder.formatOf(u"code"_s)), u"Courier New, monospace"_s);
    QCOMPARE(faceOf(recorder.formatOf(u"serif"_s)), u"Times New Roman, serif"_s);
    QCOMPARE(faceOf(recorder.formatOf(u"accented"_s)), u"Näme, any"_s);
    // A number that is not in the table gives no face at all, and not the one \deff names.
    QCOMPARE(faceOf(recorder.formatOf(u"unknown"_s)), QString());
    QCOMPARE(faceOf(recorder.formatOf(u"plain"_s)), u"Arial, sans-serif"_s);
}

void TestRtfReader::fontKinds_data()
{
    QTest::addColumn<QByteArray>("family"); // the control word of the table of fonts
    QTest::addColumn<QString>("face");

    QTest::newRow("\\fnil") << QByteArray("fnil") << u"Face, any"_s;
    QTest::newRow("\\froman") << QByteArray("froman") << u"Face, serif"_s;
    QTest::newRow("\\fswiss") << QByteArray("fswiss") << u"Face, sans-serif"_s;
    QTest::newRow("\\fmodern") << QByteArray("fmodern") << u"Face, monospace"_s;
    QTest::newRow("\\fscript") << QByteArray("fscript") << u"Face, cursive"_s;
    QTest::newRow("\\fdecor") << QByteArray("fdecor") << u"Face, decorative"_s;
    // The enum has no kind for \ftech, so it comes out the same as \fnil.
    QTest::newRow("\\ftech") << QByteArray("ftech") << u"Face, any"_s;
}

void TestRtfReader::fontKinds()
{
    QFETCH(QByteArray, family);
    QFETCH(QString, face);
    // The face has the number 5 and is picked in the text by \f5, so faces are found by their
    // number and not by their place in the table.
    const Recorder recorder = read("{\\rtf1{\\fonttbl{\\f5\\" + family + "\\fcharset0 Face;}}\\f5 text}");
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    QCOMPARE(faceOf(recorder.formatOf(u"text"_s)), face);
}

void TestRtfReader::malformed_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("expected");

    // Deep enough to overflow the stack of a reader that called itself for each group.
    const int deep = 100000;
    QTest::newRow("truncated in a word") << QByteArray("{\\rtf1 abc\\b") << u"abc"_s;
    QTest::newRow("truncated after a backslash") << QByteArray("{\\rtf1 abc\\") << u"abc"_s;
    QTest::newRow("truncated in a hex byte") << QByteArray("{\\rtf1 a\\'e") << u"a"_s;
    QTest::newRow("truncated in a parameter") << QByteArray("{\\rtf1 a\\fs-1") << u"a"_s;
    // The minus belongs to the control word only when a digit follows. Here the word ends before
    // it and the minus is text.
    QTest::newRow("minus without digits ends the word") << QByteArray("{\\rtf1 a\\fs-") << u"a-"_s;
    QTest::newRow("only the header") << QByteArray("{\\rtf") << u""_s;
    QTest::newRow("unclosed groups") << QByteArray("{\\rtf1 {{{a{\\b b") << u"ab"_s;
    QTest::newRow("too many closing braces") << QByteArray("{\\rtf1 a}}}}b") << u"a"_s;
    // Text nested too deep is left out, but its braces still have to be counted: b is shown only
    // if the reader finds its way back to the first group.
    QTest::newRow("deep nesting") << "{\\rtf1 a" + QByteArray(deep, '{') + "deep" + QByteArray(deep, '}') +
                                         "b}"
                                  << u"ab"_s;
    QTest::newRow("deep nesting, never closed") << "{\\rtf1 a" + QByteArray(deep, '{') + "deep" << u"a"_s;
    QTest::newRow("nesting within the limit")
        << "{\\rtf1 " + QByteArray(60, '{') + "shown" + QByteArray(60, '}') + "}" << u"shown"_s;
    // With no digit only the \' is dropped and both letters are text. In the next row the 4 is
    // dropped as well, and only the z stays.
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
    // A length beyond the end of the input takes all that is left. A negative one, in the next
    // row, takes nothing.
    QTest::newRow("huge \\bin") << QByteArray("{\\rtf1 a\\bin999999999999 bcd}") << u"a"_s;
    QTest::newRow("negative \\bin") << QByteArray("{\\rtf1 a\\bin-5 b}") << u"ab"_s;
    QTest::newRow("overlong control word") << "{\\rtf1 a\\" + QByteArray(10000, 'x') + " b}" << u"ab"_s;
    QTest::newRow("overlong font name")
        << "{\\rtf1{\\fonttbl{\\f0 " + QByteArray(100000, 'F') + ";}}\\f0 text}" << u"text"_s;
    // Built by a lambda that is called on the spot. The row checks that the text survives a long
    // table, not which face it gets.
    QTest::newRow("many fonts") << [] {
        QByteArray table = "{\\rtf1{\\fonttbl";
        for (int i = 0; i < 5000; ++i)
            table += "{\\f" + QByteArray::number(i) + " F" + QByteArray::number(i) + ";}";
        return table + "}\\f4999 text}";
    }() << u"text"_s;
    // \* counts even after another control word: the rest of its group is read over. The second
    // one stands in the document's own group, so all that follows it goes too.
    QTest::newRow("\\* outside a group start") << QByteArray("{\\rtf1 a{\\b\\* hidden}b\\* c}") << u"ab"_s;
    QTest::newRow("\\* at the top level") << QByteArray("{\\rtf1 a\\*\\x b}") << u"a"_s;
    // The NUL and the undefined byte 0x81 are left out. A backslash before a byte that is no
    // letter takes that byte with it, so the second 0xFF and the second 0x80 do not show.
    QTest::newRow("binary junk after the header")
        << "{\\rtf1 ok\xff\xfe\x00\x80\x81\\\xff\\\x80{\\\x01}}"_ba << u"ok\u00ff\u00fe€"_s;
}

void TestRtfReader::malformed()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, expected);
    const Recorder recorder = read(input);
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    QCOMPARE(recorder.text(), expected);
}

// Random bytes behind an RTF header, some biased towards the reader's special characters: whatever they
// are, the reader ends and keeps every promise to its handler.
void TestRtfReader::randomJunk()
{
    const QByteArray special = "{}\\'*;0123456789-abuc ";
    // Fixed seeds make a failure repeatable, and the seed is put in the message. Odd seeds draw
    // from all 256 byte values, even ones from the special characters only.
    for (quint32 seed = 1; seed <= 300; ++seed) {
        QRandomGenerator random(seed);
        QByteArray input = "{\\rtf1 ";
        const int length = random.bounded(1, 4000);
        for (int i = 0; i < length; ++i)
            input += seed % 2 ? char(random.bounded(256)) : special.at(random.bounded(special.size()));
        const Recorder recorder = read(input);
        // There is no expected text for junk, so faults() is the whole check.
        QVERIFY2(recorder.faults().isEmpty(), qPrintable(u"seed %1: "_s.arg(seed) + recorder.faults()));
    }
}

void TestRtfReader::inputIsCapped_data()
{
    QTest::addColumn<QByteArray>("input"); // ends in a marker just past the cap

    // Paragraphs of 1023 letters and \par.
    const QByteArray paragraph = QByteArray(1023, 'a') + "\\par ";
    QByteArray document = "{\\rtf1 ";
    // Each round adds 1028 bytes. Breaking the letters into short paragraphs keeps the limit on a
    // paragraph's length out of this test.
    while (document.size() < kMaxRtfSize - 100)
        document += paragraph;
    // Spaces fill what is left up to the cap, so that the marker does not begin before it.
    document += QByteArray(kMaxRtfSize - document.size(), ' ');
    QTest::newRow("RTF") << document + "MARKER}";
    QTest::newRow("plain text") << QByteArray(kMaxRtfSize, 'a') + "MARKER";
}

void TestRtfReader::inputIsCapped()
{
    QFETCH(QByteArray, input);
    const Recorder recorder = read(input);
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    const QString text = recorder.text();
    // Without this a reader that dropped the whole input would pass, since the marker would be
    // missing then too.
    QVERIFY(text.size() > kMaxRtfSize / 2);
    QVERIFY(!text.contains(u"MARKER"_s));
}

void TestRtfReader::paragraphsAreBounded_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("text"); // of all paragraphs together
    QTest::addColumn<qsizetype>("paragraphs");

    // The \par words ask for kMaxRtfParagraphs + 11 paragraphs. Those past the limit are left out
    // along with "end", so the expected text is empty.
    QTest::newRow("paragraphs") << "{\\rtf1 " + QByteArray("\\par ").repeated(kMaxRtfParagraphs + 10) + "end}"
                                << QString() << kMaxRtfParagraphs;
    // Three full paragraphs and one of the 5 letters left over make the 4.
    const qsizetype letters = 3 * kMaxRtfParagraphLength + 5;
    QTest::newRow("characters") << "{\\rtf1 " + QByteArray(letters, 'a') + "}" << QString(letters, u'a')
                                << qsizetype(4);
    // Each pair is two runs, a bold a and a plain b, so there are 10 times kMaxRtfParagraphRuns
    // runs. They fill exactly 10 paragraphs, and a break after the last full one would wrongly
    // give an empty eleventh.
    const qsizetype pairs = 5 * kMaxRtfParagraphRuns;
    QTest::newRow("runs") << "{\\rtf1 " + QByteArray("\\b a\\b0 b").repeated(pairs) + "}"
                          << u"ab"_s.repeated(pairs) << qsizetype(10);
}

// Qt lays a paragraph out as a whole, in time that grows with its length times its format runs, and
// fills a document in time that grows faster than its paragraphs: the reader bounds all three, breaking
// a paragraph that is too long or too varied and keeping its text, and leaving out the paragraphs past
// the last one it may hand over.
void TestRtfReader::paragraphsAreBounded()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, text);
    QFETCH(qsizetype, paragraphs);
    const Recorder recorder = read(input);
    QVERIFY2(recorder.faults().isEmpty(), qPrintable(recorder.faults()));
    QCOMPARE(recorder.paragraphs().size(), paragraphs);
    // The breaks the reader put in show up as \n in text(). With those removed, the text has to be
    // whole and in order.
    QCOMPARE(recorder.text().remove(u'\n'), text);
}

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestRtfReader)
#include "tst_rtfreader.moc"
