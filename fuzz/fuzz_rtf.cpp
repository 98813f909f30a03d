// libFuzzer target for the RTF reader: whatever the bytes, reading them ends without a fault, every run of
// text holds only characters a document can show, and the text stays within the bounds that keep laying it
// out short.
#include "RtfReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_rtf: %s\n", what);
        std::abort();
    }
}

// No control character but the allowed ones, and every surrogate in a pair.
void checkCharacters(const QString &text, bool lineFeeds)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        check(c.unicode() >= 0x20 || c == u'\t' || (lineFeeds && c == u'\n'), "a control character");
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else
            check(!c.isSurrogate(), "half of a surrogate pair");
    }
}

class CheckingHandler : public RtfHandler
{
public:
    void text(const QString &run, const RtfCharacterFormat &) override
    {
        check(!m_ended, "text after the end of the document");
        check(!run.isEmpty(), "an empty run");
        checkCharacters(run, false);
        m_paragraphLength += run.size();
        check(m_paragraphLength <= kMaxRtfParagraphLength, "a paragraph longer than kMaxRtfParagraphLength");
        check(++m_paragraphRuns <= kMaxRtfParagraphRuns,
              "a paragraph of more than kMaxRtfParagraphRuns runs");
    }
    void endParagraph(const RtfParagraphFormat &, const RtfCharacterFormat &) override
    {
        check(!m_ended, "a paragraph after the end of the document");
        check(++m_paragraphs < kMaxRtfParagraphs, "more than kMaxRtfParagraphs paragraphs");
        m_paragraphLength = 0;
        m_paragraphRuns = 0;
    }
    void endDocument(const RtfParagraphFormat &) override
    {
        check(!m_ended, "a second end of the document");
        m_ended = true;
    }
    void plainText(const QString &text) override
    {
        check(!m_ended && m_paragraphs == 0 && m_paragraphRuns == 0, "plain text mixed with RTF");
        checkCharacters(text, true);
        m_ended = true;
    }

    bool ended() const { return m_ended; }

private:
    qsizetype m_paragraphs = 0; // ended so far
    qsizetype m_paragraphLength = 0;
    qsizetype m_paragraphRuns = 0;
    bool m_ended = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CheckingHandler handler;
    readRtf(QByteArrayView(data, qsizetype(size)), handler);
    check(handler.ended(), "no end of the document");
    return 0;
}
