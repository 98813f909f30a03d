// libFuzzer target for the journal reader: any file, a journal cut anywhere or followed by anything,
// reads without fault, and a file cut short gives back a beginning of what the whole file gives.
#include "Journal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "journal reader: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView file(data, qsizetype(size));
    const JournalContent whole = readJournal(file);
    check(whole.savedBytes >= 0 && whole.savedBytes <= whole.bytes.size(), "saved bytes out of range");
    check(whole.isJournal || whole.bytes.isEmpty(), "bytes from a file that is no journal");
    // A power cut may end the file anywhere: what is left is read as far as it is whole.
    for (const qsizetype cut : {file.size() / 2, file.size() - file.size() / 7, file.size() - 1}) {
        if (cut < 0)
            continue;
        const JournalContent torn = readJournal(file.first(cut));
        check(whole.bytes.startsWith(torn.bytes), "a cut file gives bytes the whole one does not begin with");
        check(torn.savedBytes <= whole.savedBytes, "a cut file has more saved");
    }
    return 0;
}
