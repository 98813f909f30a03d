// libFuzzer target for transcript assembly: any bytes, cut into blocks at any points, give the same lines
// as the byte rules applied in their plainest form, after every block and whatever the cuts.
#include "ReferenceTranscript.h"
#include "Transcript.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <vector>

namespace {

// The largest block: larger than the driver's buffer would only make fewer cuts.
constexpr std::size_t kMaxBlock = 300;

void check(bool condition, const char *what, std::size_t block)
{
    if (condition)
        return;
    std::fprintf(stderr, "transcript differs from the byte rules after block %zu: %s\n", block, what);
    std::abort();
}

void compare(const Transcript &transcript, const ReferenceTranscript &reference, std::size_t block)
{
    const std::vector<std::string> &lines = reference.lines();
    check(transcript.lineCount() == qsizetype(lines.size()), "line count", block);
    check(transcript.isEmpty() == lines.empty(), "emptiness", block);
    qsizetype bytes = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const QByteArrayView line = transcript.line(qsizetype(i));
        check(line == QByteArrayView(lines[i].data(), qsizetype(lines[i].size())), "line bytes", block);
        bytes += line.size();
    }
    check(transcript.byteCount() == bytes, "byte count", block);
}

} // namespace

// The reference must be right for the comparison to mean anything: it is checked first on the worked
// examples of the byte rules.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    struct Example
    {
        std::vector<std::string> blocks;
        std::vector<std::string> lines;
    };
    const Example examples[] = {
        {{"ab", "c\n", "d"}, {"abc", "d"}},
        {{"\x02"
          "1,2\x04\r\n"},
         {" 1,2 \r", ""}},
        {{"\n"}, {"", ""}},
        {{"xy\x02z"}, {" z"}},
        {{"12\x14"
          "3\n",
          "\x02"
          "A\n"},
         {"12 3", " A", ""}},
        {{""}, {}},
    };
    for (const Example &example : examples) {
        ReferenceTranscript reference;
        for (const std::string &block : example.blocks)
            reference.append(block.data(), std::ptrdiff_t(block.size()));
        if (reference.lines() != example.lines) {
            std::fprintf(stderr, "the reference breaks a worked example of the byte rules\n");
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Block sizes come from the end of the input, the bytes from its front, so the fuzzer steers both.
    FuzzedDataProvider input(data, size);
    std::vector<std::string> blocks;
    while (input.remaining_bytes() > 0)
        blocks.push_back(input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, kMaxBlock)));

    Transcript transcript;
    ReferenceTranscript reference;
    std::string all;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string &block = blocks[i];
        // An empty block may come with any non-positive size; it changes nothing.
        transcript.append(block.data(), block.empty() ? -qsizetype(i) : qsizetype(block.size()));
        reference.append(block.data(), std::ptrdiff_t(block.size()));
        all += block;
        compare(transcript, reference, i);
    }

    // However the bytes were cut, the result is that of one block.
    Transcript whole;
    whole.append(all.data(), qsizetype(all.size()));
    compare(whole, reference, blocks.size());
    return 0;
}
