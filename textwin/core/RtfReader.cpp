// The RTF reader: one pass over the bytes with a stack of group states, handing runs of equally formatted
// text to the handler. Destinations that hold no body text (tables of fonts, colours and styles,
// document information, pictures, headers, \* groups) are read over.
#include "RtfReader.h"

#include "Cp1252.h"

#include <QHash>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <vector>

namespace {

// Word processors nest groups a handful deep; deeper groups are read over without their content, so
// that hostile input cannot make the state stack grow without bound.
constexpr qsizetype kMaxDepth = 64;
// No control word is longer; a longer run of letters is read over as one unknown word.
constexpr qsizetype kMaxWordLength = 32;
// Bounds on what a document may ask of the table of fonts.
constexpr qsizetype kMaxFontNameLength = 128;
constexpr qsizetype kMaxFonts = 1024;
// Bounds on parameters that reach the layout: font sizes in half-points, distances in twips.
constexpr int kMinHalfPoints = 2;
constexpr int kMaxHalfPoints = 400;
constexpr int kMaxTwips = 31680; // 22 inches, the widest page a word processor offers
constexpr int kMaxUnicodeSkip = 16;

constexpr char16_t kReplacementCharacter = 0xFFFD;

// The character a byte stands for in Windows-1252, or 0 for a byte that shows nothing: a control byte
// other than TAB, or one of the five bytes the code page leaves undefined.
constexpr Cp1252::Table kTextTable = Cp1252::table([](uchar byte) { return byte == '\t' ? u'\t' : u'\0'; });

char16_t fromWindows1252(uchar byte)
{
    return kTextTable[byte];
}

// C0, DEL and C1, the control characters that a run never holds but for TAB. \uN and UTF-8 text can name
// any of them; of the code page's bytes, kTextTable already gives none.
bool isControlCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

enum class Action {
    SkipDestination,
    FontTable,
    Character,
    Paragraph,
    ParagraphDefaults,
    CharacterDefaults,
    Bold,
    Italic,
    Underline,
    UnderlineNone,
    StrikeOut,
    Hidden,
    Superscript,
    Subscript,
    NoSuperSub,
    FontSize,
    Font,
    DefaultFont,
    FontFamily,
    UnicodeSkip,
    Unicode,
    Binary,
    Alignment,
    LeftIndent,
    RightIndent,
    FirstLineIndent,
    SpaceBefore,
    SpaceAfter,
};

struct Keyword
{
    std::string_view name;
    Action action;
    int value = 0;
};

// The control words the reader acts on, sorted by name; every other word is read over.
constexpr Keyword kKeywords[] = {
    {"annotation", Action::SkipDestination},
    {"atnauthor", Action::SkipDestination},
    {"atnid", Action::SkipDestination},
    {"author", Action::SkipDestination},
    {"b", Action::Bold},
    {"bin", Action::Binary},
    {"bkmkend", Action::SkipDestination},
    {"bkmkstart", Action::SkipDestination},
    {"bullet", Action::Character, 0x2022},
    {"buptim", Action::SkipDestination},
    {"cell", Action::Character, '\t'},
    {"colortbl", Action::SkipDestination},
    {"comment", Action::SkipDestination},
    {"creatim", Action::SkipDestination},
    {"deff", Action::DefaultFont},
    {"doccomm", Action::SkipDestination},
    {"emdash", Action::Character, 0x2014},
    {"emspace", Action::Character, 0x2003},
    {"endash", Action::Character, 0x2013},
    {"enspace", Action::Character, 0x2002},
    {"f", Action::Font},
    {"fdecor", Action::FontFamily, int(RtfFontKind::Decorative)},
    {"fi", Action::FirstLineIndent},
    {"fldinst", Action::SkipDestination},
    {"fmodern", Action::FontFamily, int(RtfFontKind::Monospace)},
    {"fnil", Action::FontFamily, int(RtfFontKind::Any)},
    {"fonttbl", Action::FontTable},
    {"footer", Action::SkipDestination},
    {"footerf", Action::SkipDestination},
    {"footerl", Action::SkipDestination},
    {"footerr", Action::SkipDestination},
    {"footnote", Action::SkipDestination},
    {"froman", Action::FontFamily, int(RtfFontKind::Serif)},
    {"fs", Action::FontSize},
    {"fscript", Action::FontFamily, int(RtfFontKind::Cursive)},
    {"fswiss", Action::FontFamily, int(RtfFontKind::SansSerif)},
    {"ftech", Action::FontFamily, int(RtfFontKind::Any)},
    {"header", Action::SkipDestination},
    {"headerf", Action::SkipDestination},
    {"headerl", Action::SkipDestination},
    {"headerr", Action::SkipDestination},
    {"i", Action::Italic},
    {"info", Action::SkipDestination},
    {"keywords", Action::SkipDestination},
    {"ldblquote", Action::Character, 0x201C},
    {"li", Action::LeftIndent},
    {"line", Action::Character, 0x2028},
    {"listoverridetable", Action::SkipDestination},
    {"listtable", Action::SkipDestination},
    {"lquote", Action::Character, 0x2018},
    {"nestcell", Action::Character, '\t'},
    {"nestrow", Action::Paragraph},
    {"nonshppict", Action::SkipDestination},
    {"nosupersub", Action::NoSuperSub},
    {"object", Action::SkipDestination},
    {"operator", Action::SkipDestination},
    {"page", Action::Paragraph},
    {"par", Action::Paragraph},
    {"pard", Action::ParagraphDefaults},
    {"pict", Action::SkipDestination},
    {"plain", Action::CharacterDefaults},
    {"pn", Action::SkipDestination},
    {"pntxta", Action::SkipDestination},
    {"pntxtb", Action::SkipDestination},
    {"printim", Action::SkipDestination},
    {"private", Action::SkipDestination},
    {"qc", Action::Alignment, Qt::AlignHCenter},
    {"qj", Action::Alignment, Qt::AlignJustify},
    {"ql", Action::Alignment, Qt::AlignLeft},
    {"qmspace", Action::Character, 0x2005},
    {"qr", Action::Alignment, Qt::AlignRight},
    {"rdblquote", Action::Character, 0x201D},
    {"revtbl", Action::SkipDestination},
    {"revtim", Action::SkipDestination},
    {"ri", Action::RightIndent},
    {"row", Action::Paragraph},
    {"rquote", Action::Character, 0x2019},
    {"rsidtbl", Action::SkipDestination},
    {"rxe", Action::SkipDestination},
    {"sa", Action::SpaceAfter},
    {"sb", Action::SpaceBefore},
    {"sect", Action::Paragraph},
    {"shp", Action::SkipDestination},
    {"strike", Action::StrikeOut},
    {"striked", Action::StrikeOut},
    {"stylesheet", Action::SkipDestination},
    {"sub", Action::Subscript},
    {"subject", Action::SkipDestination},
    {"super", Action::Superscript},
    {"tab", Action::Character, '\t'},
    {"tc", Action::SkipDestination},
    {"template", Action::SkipDestination},
    {"title", Action::SkipDestination},
    {"txe", Action::SkipDestination},
    {"u", Action::Unicode},
    {"uc", Action::UnicodeSkip},
    {"ul", Action::Underline},
    {"uld", Action::Underline},
    {"uldash", Action::Underline},
    {"uldashd", Action::Underline},
    {"uldashdd", Action::Underline},
    {"uldb", Action::Underline},
    {"ulhwave", Action::Underline},
    {"ulldash", Action::Underline},
    {"ulnone", Action::UnderlineNone},
    {"ulth", Action::Underline},
    {"ulthd", Action::Underline},
    {"ulthdash", Action::Underline},
    {"ulthdashd", Action::Underline},
    {"ulthdashdd", Action::Underline},
    {"ulthldash", Action::Underline},
    {"ululdbwave", Action::Underline},
    {"ulw", Action::Underline},
    {"ulwave", Action::Underline},
    {"v", Action::Hidden},
    {"xe", Action::SkipDestination},
    {"zwj", Action::Character, 0x200D},
    {"zwnj", Action::Character, 0x200C},
};
static_assert(std::ranges::is_sorted(kKeywords, {}, &Keyword::name));

const Keyword *findKeyword(std::string_view name)
{
    const auto it = std::ranges::lower_bound(kKeywords, name, {}, &Keyword::name);
    return it != std::end(kKeywords) && it->name == name ? it : nullptr;
}

enum class Destination { Body, FontTable, Skip };
using Script = RtfCharacterFormat::Script;

struct CharacterState
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    bool hidden = false;
    Script script = Script::Normal;
    int halfPoints = 0; // 0: the document's default size
    int font = -1;      // index into the table of fonts; -1: the document's default face

    bool operator==(const CharacterState &) const = default;
};

// What a group restores when it ends.
struct GroupState
{
    Destination destination = Destination::Body;
    CharacterState character;
    RtfParagraphFormat paragraph;
    int unicodeSkip = 1; // characters that stand in for each \uN
};

struct FontEntry
{
    QString family;
    RtfFontKind kind = RtfFontKind::Any;
};

// Applies a control word that sets a character format; false for any other word. A toggle such as \b is
// switched on by itself or by any parameter but 0.
bool setCharacterFormat(CharacterState &character, const Keyword &keyword, bool hasParameter, int parameter)
{
    const bool on = !hasParameter || parameter != 0;
    switch (keyword.action) {
    case Action::Bold:
        character.bold = on;
        return true;
    case Action::Italic:
        character.italic = on;
        return true;
    case Action::Underline:
        character.underline = on;
        return true;
    case Action::UnderlineNone:
        character.underline = false;
        return true;
    case Action::StrikeOut:
        character.strikeOut = on;
        return true;
    case Action::Hidden:
        character.hidden = on;
        return true;
    case Action::Superscript:
        character.script = Script::Superscript;
        return true;
    case Action::Subscript:
        character.script = Script::Subscript;
        return true;
    case Action::NoSuperSub:
        character.script = Script::Normal;
        return true;
    case Action::FontSize:
        character.halfPoints = hasParameter ? std::clamp(parameter, kMinHalfPoints, kMaxHalfPoints) : 0;
        return true;
    case Action::Font:
        character.font = parameter;
        return true;
    default:
        return false;
    }
}

// Applies a control word that sets a paragraph format, with distances in twips bounded for the layout;
// false for any other word.
bool setParagraphFormat(RtfParagraphFormat &paragraph, const Keyword &keyword, int parameter)
{
    const auto twips = [parameter](int min) { return std::clamp(parameter, min, kMaxTwips); };
    switch (keyword.action) {
    case Action::ParagraphDefaults:
        paragraph = {};
        return true;
    case Action::Alignment:
        paragraph.alignment = Qt::Alignment(keyword.value);
        return true;
    case Action::LeftIndent:
        paragraph.leftIndent = twips(-kMaxTwips);
        return true;
    case Action::RightIndent:
        paragraph.rightIndent = twips(-kMaxTwips);
        return true;
    case Action::FirstLineIndent:
        paragraph.firstLineIndent = twips(-kMaxTwips);
        return true;
    case Action::SpaceBefore:
        paragraph.spaceBefore = twips(0);
        return true;
    case Action::SpaceAfter:
        paragraph.spaceAfter = twips(0);
        return true;
    default:
        return false;
    }
}

class RtfParser
{
public:
    RtfParser(QByteArrayView input, RtfHandler &handler) : m_input(input), m_handler(handler) {}

    void run();

private:
    void parse(); // up to the end of the outermost group, or of truncated input
    bool atEnd() const { return m_pos >= m_input.size(); }
    uchar peek() const { return uchar(m_input[m_pos]); }

    void openGroup();
    bool closeGroup(); // false once the outermost group has ended
    void readControl();
    void readControlWord();
    void readHexByte();
    // Acts on a control word of the reader's list in the current destination.
    void apply(const Keyword &keyword, bool hasParameter, int parameter);
    void applyInFontTable(const Keyword &keyword, int parameter);
    bool takeSkippedUnit();
    void putUnicode(int codeUnit);
    void putCharacter(char16_t c);
    void putByte(uchar byte);
    void endParagraph();
    void flush();
    void storeFontName();
    RtfCharacterFormat characterFormat(const CharacterState &state) const;

    QByteArrayView m_input;
    qsizetype m_pos = 0;
    RtfHandler &m_handler;

    GroupState m_state;
    std::vector<GroupState> m_stack;
    qsizetype m_ignoredDepth = 0; // groups opened beyond kMaxDepth and not yet closed
    int m_pendingSkip = 0;        // characters still to read over after a \uN

    QString m_text; // the run of text not yet written, all in m_textState
    CharacterState m_textState;
    qsizetype m_paragraphCount = 1;
    qsizetype m_paragraphLength = 0;
    qsizetype m_paragraphRuns = 0; // runs of differently formatted text in the paragraph
    bool m_documentFull = false;   // kMaxRtfParagraphs reached: the rest is left out

    QHash<int, FontEntry> m_fonts;
    int m_defaultFont = -1;
    int m_definedFont = -1; // the font the table of fonts is describing
    FontEntry m_definedEntry;
};

void RtfParser::run()
{
    parse();
    flush();
    m_handler.endDocument(m_state.paragraph);
}

void RtfParser::parse()
{
    while (!atEnd() && !m_documentFull) {
        const uchar c = peek();
        switch (c) {
        case '{':
            ++m_pos;
            openGroup();
            break;
        case '}':
            ++m_pos;
            if (!closeGroup())
                return;
            break;
        case '\\':
            ++m_pos;
            readControl();
            break;
        case '\r':
        case '\n':
            ++m_pos;
            break;
        default:
            ++m_pos;
            if (!takeSkippedUnit())
                putByte(c);
            break;
        }
    }
}

void RtfParser::openGroup()
{
    m_pendingSkip = 0;
    if (m_ignoredDepth > 0 || qsizetype(m_stack.size()) >= kMaxDepth) {
        ++m_ignoredDepth;
        return;
    }
    m_stack.push_back(m_state);
}

bool RtfParser::closeGroup()
{
    m_pendingSkip = 0;
    if (m_ignoredDepth > 0) {
        --m_ignoredDepth;
        return true;
    }
    if (m_state.destination == Destination::FontTable)
        storeFontName();
    // The document's own group keeps its state: the last paragraph ends in the format it was written in.
    if (m_stack.size() <= 1)
        return false;
    m_state = m_stack.back();
    m_stack.pop_back();
    return true;
}

void RtfParser::readControl()
{
    if (atEnd())
        return;
    const uchar c = peek();
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        readControlWord();
        return;
    }
    ++m_pos;
    if (c == '\'') {
        readHexByte();
        return;
    }
    if (c == '*') {
        // Marks a destination that a reader which does not know it must read over.
        m_state.destination = Destination::Skip;
        return;
    }
    if (takeSkippedUnit())
        return;
    switch (c) {
    case '\\':
    case '{':
    case '}':
        putCharacter(c);
        break;
    case '~':
        putCharacter(0x00A0);
        break;
    case '-':
        putCharacter(0x00AD);
        break;
    case '_':
        putCharacter(0x2011);
        break;
    case '\t':
        putCharacter(u'\t');
        break;
    case '\r':
    case '\n':
        if (m_state.destination == Destination::Body && m_ignoredDepth == 0)
            endParagraph();
        break;
    default:
        break;
    }
}

void RtfParser::readControlWord()
{
    const qsizetype start = m_pos;
    while (!atEnd() && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z')))
        ++m_pos;
    const qsizetype length = m_pos - start;

    bool negative = false;
    if (!atEnd() && peek() == '-' && m_pos + 1 < m_input.size() && m_input[m_pos + 1] >= '0' &&
        m_input[m_pos + 1] <= '9') {
        negative = true;
        ++m_pos;
    }
    bool hasParameter = false;
    qint64 value = 0;
    while (!atEnd() && peek() >= '0' && peek() <= '9') {
        hasParameter = true;
        value = std::min<qint64>(value * 10 + (peek() - '0'), std::numeric_limits<int>::max());
        ++m_pos;
    }
    const int parameter = int(negative ? -value : value);
    if (!atEnd() && peek() == ' ')
        ++m_pos;

    const Keyword *keyword = length <= kMaxWordLength
                                 ? findKeyword(std::string_view(m_input.data() + start, std::size_t(length)))
                                 : nullptr;

    // Binary data follows \binN raw, in any destination; it must be read over even where it is not shown.
    if (keyword && keyword->action == Action::Binary) {
        if (parameter > 0)
            m_pos += std::min<qsizetype>(parameter, m_input.size() - m_pos);
        takeSkippedUnit();
        return;
    }
    if (takeSkippedUnit() || !keyword)
        return;
    apply(*keyword, hasParameter, parameter);
}

void RtfParser::readHexByte()
{
    int value = 0;
    int digits = 0;
    while (digits < 2 && !atEnd()) {
        const uchar c = peek();
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + digit;
        ++digits;
        ++m_pos;
    }
    if (takeSkippedUnit() || digits != 2)
        return;
    putByte(uchar(value));
}

void RtfParser::apply(const Keyword &keyword, bool hasParameter, int parameter)
{
    if (m_ignoredDepth > 0 || m_state.destination == Destination::Skip)
        return;
    if (m_state.destination == Destination::FontTable) {
        applyInFontTable(keyword, parameter);
        return;
    }
    if (setCharacterFormat(m_state.character, keyword, hasParameter, parameter) ||
        setParagraphFormat(m_state.paragraph, keyword, parameter))
        return;

    switch (keyword.action) {
    case Action::SkipDestination:
        m_state.destination = Destination::Skip;
        break;
    case Action::FontTable:
        m_state.destination = Destination::FontTable;
        m_definedFont = -1;
        break;
    case Action::Character:
        putCharacter(char16_t(keyword.value));
        break;
    case Action::Paragraph:
        endParagraph();
        break;
    case Action::CharacterDefaults:
        m_state.character = {};
        m_state.character.font = m_defaultFont;
        break;
    case Action::DefaultFont:
        m_defaultFont = parameter;
        m_state.character.font = parameter;
        break;
    case Action::UnicodeSkip:
        m_state.unicodeSkip = std::clamp(parameter, 0, kMaxUnicodeSkip);
        break;
    case Action::Unicode:
        putUnicode(parameter);
        break;
    default:
        break;
    }
}

// In the table of fonts a control word defines a font: its number, its kind of face; the name is the
// text up to the next ";".
void RtfParser::applyInFontTable(const Keyword &keyword, int parameter)
{
    switch (keyword.action) {
    case Action::Font:
        storeFontName();
        m_definedFont = parameter;
        m_definedEntry = {};
        break;
    case Action::FontFamily:
        m_definedEntry.kind = RtfFontKind(keyword.value);
        break;
    case Action::Unicode:
        putUnicode(parameter);
        break;
    case Action::SkipDestination:
        m_state.destination = Destination::Skip;
        break;
    default:
        break;
    }
}

// Reads one unit of input over when it stands in for the preceding \uN; true if it did.
bool RtfParser::takeSkippedUnit()
{
    if (m_pendingSkip <= 0)
        return false;
    --m_pendingSkip;
    return true;
}

// \uN writes one UTF-16 code unit as a signed 16-bit number, so units above 32767 come negative; the
// characters that follow stand in for it in readers without Unicode and are read over.
void RtfParser::putUnicode(int codeUnit)
{
    if (codeUnit >= -32768 && codeUnit <= 65535)
        putCharacter(char16_t(codeUnit));
    m_pendingSkip = m_state.unicodeSkip;
}

void RtfParser::putByte(uchar byte)
{
    if (m_state.destination == Destination::FontTable && byte == ';') {
        storeFontName();
        return;
    }
    if (const char16_t c = fromWindows1252(byte))
        putCharacter(c);
}

void RtfParser::putCharacter(char16_t c)
{
    if (m_ignoredDepth > 0)
        return;
    if (isControlCharacter(c) && c != u'\t')
        return;
    switch (m_state.destination) {
    case Destination::Skip:
        return;
    case Destination::FontTable:
        if (m_definedEntry.family.size() < kMaxFontNameLength)
            m_definedEntry.family.append(QChar(c));
        return;
    case Destination::Body:
        break;
    }
    if (m_state.character.hidden || m_documentFull)
        return;
    const bool newRun = m_paragraphLength == 0 || m_state.character != m_textState;
    if (m_paragraphLength >= kMaxRtfParagraphLength || (newRun && m_paragraphRuns >= kMaxRtfParagraphRuns)) {
        endParagraph();
        if (m_documentFull)
            return;
    }
    if (m_state.character != m_textState) {
        flush();
        m_textState = m_state.character;
    }
    if (newRun)
        ++m_paragraphRuns;
    m_text.append(QChar(c));
    ++m_paragraphLength;
}

void RtfParser::endParagraph()
{
    if (m_documentFull)
        return;
    if (m_paragraphCount >= kMaxRtfParagraphs) {
        m_documentFull = true;
        return;
    }
    flush();
    m_handler.endParagraph(m_state.paragraph, characterFormat(m_state.character));
    ++m_paragraphCount;
    m_paragraphLength = 0;
    m_paragraphRuns = 0;
}

void RtfParser::flush()
{
    if (m_text.isEmpty())
        return;
    // \uN may have written half of a surrogate pair; a half on its own is no character.
    for (qsizetype i = 0; i < m_text.size(); ++i) {
        const QChar c = m_text.at(i);
        if (c.isHighSurrogate() && i + 1 < m_text.size() && m_text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            m_text[i] = QChar(kReplacementCharacter);
    }
    m_handler.text(m_text, characterFormat(m_textState));
    m_text.clear();
}

void RtfParser::storeFontName()
{
    const QString family = m_definedEntry.family.trimmed();
    if (m_definedFont >= 0 && !family.isEmpty() &&
        (m_fonts.size() < kMaxFonts || m_fonts.contains(m_definedFont)))
        m_fonts.insert(m_definedFont, {family, m_definedEntry.kind});
    m_definedEntry.family.clear();
}

RtfCharacterFormat RtfParser::characterFormat(const CharacterState &state) const
{
    RtfCharacterFormat format;
    format.bold = state.bold;
    format.italic = state.italic;
    format.underline = state.underline;
    format.strikeOut = state.strikeOut;
    format.script = state.script;
    format.halfPoints = state.halfPoints;
    const auto font = m_fonts.constFind(state.font);
    if (font != m_fonts.cend()) {
        format.fontFamily = font->family;
        format.fontKind = font->kind;
    }
    return format;
}

// Where the RTF group starts, after white space; -1 if the input is not RTF.
qsizetype rtfStart(QByteArrayView input)
{
    qsizetype start = 0;
    while (start < input.size() &&
           (input[start] == ' ' || input[start] == '\t' || input[start] == '\r' || input[start] == '\n'))
        ++start;
    return input.sliced(start).startsWith("{\\rtf") ? start : -1;
}

void readPlainText(QByteArrayView input, RtfHandler &handler)
{
    auto utf8 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(input);
    if (utf8.hasError()) {
        decoded.clear();
        for (const char byte : input)
            if (const char16_t c = fromWindows1252(uchar(byte)))
                decoded.append(QChar(c));
            else if (byte == '\n' || byte == '\r')
                decoded.append(QChar(byte));
    }
    QString text;
    text.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const QChar c = decoded.at(i);
        if (c == u'\r') {
            if (i + 1 >= decoded.size() || decoded.at(i + 1) != u'\n')
                text.append(u'\n');
        } else if (c == u'\n' || c == u'\t' || !isControlCharacter(c.unicode())) {
            text.append(c);
        }
    }
    handler.plainText(text);
}

} // namespace

void readRtf(QByteArrayView rtf, RtfHandler &handler)
{
    const QByteArrayView input = rtf.first(std::min(rtf.size(), kMaxRtfSize));
    if (const qsizetype start = rtfStart(input); start >= 0)
        RtfParser(input.sliced(start), handler).run();
    else
        readPlainText(input, handler);
}
