// libFuzzer target for the fumo.ini reader and writer. Whatever the file holds, reading it ends without a
// fault and gives a usable port setting; writing a key changes only that key's value (or adds one line,
// or one section), keeps every other byte, reads back as written and leaves every other key's value as
// it was.
#include "PlatformError.h"
#include "PortSetting.h"
#include "ProfileFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Names the file is likely to hold, so that the fuzzer finds matches without guessing them.
const char *const kNames[] = {"Application", "application", "COMPORT", "Comport",
                              "Ports",       "COM1",        "COM15",   "",
                              " Ports",      "a=b",         ";x",      "[x"};
// Each input checks this many keys of the file for changes, at most.
constexpr std::size_t kMaxKeysChecked = 64;

void check(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fumo.ini: %s\n", what);
    std::abort();
}

QString filePath()
{
    // Written and replaced on every input: a memory file system keeps that cheap where there is one.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/fumo-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/fumo-fuzz-XXXXXX"));
    if (!dir.isValid())
        std::abort();
    return dir.filePath(QStringLiteral("fumo.ini"));
}

void store(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
          "cannot write the test file");
}

QByteArray load(const QString &path)
{
    QFile file(path);
    check(file.open(QIODevice::ReadOnly), "cannot read the test file back");
    return file.readAll();
}

QByteArray name(FuzzedDataProvider &input)
{
    const std::size_t pick = input.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames));
    if (pick < std::size(kNames))
        return kNames[pick];
    return QByteArray::fromStdString(input.ConsumeRandomLengthString(12));
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

QByteArray trimmed(QByteArray v)
{
    while (!v.isEmpty() && blank(v.front()))
        v.remove(0, 1);
    while (!v.isEmpty() && blank(v.back()))
        v.chop(1);
    return v;
}

bool sameName(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Every section and key the file seems to hold, found the simple way; reading them tells whether a
// write disturbed them.
std::vector<std::pair<QByteArray, QByteArray>> keysOf(const QByteArray &file)
{
    std::vector<std::pair<QByteArray, QByteArray>> keys;
    QByteArray section;
    for (const QByteArray &raw : file.split('\n')) {
        const QByteArray line = trimmed(raw);
        if (line.startsWith('[')) {
            section = trimmed(line.mid(1, line.indexOf(']') < 0 ? -1 : line.indexOf(']') - 1));
        } else if (line.indexOf('=') > 0 && keys.size() < kMaxKeysChecked) {
            keys.emplace_back(section, trimmed(line.left(line.indexOf('='))));
        }
    }
    return keys;
}

// What reading gives for a written value: without the blanks around it and one pair of quotes.
QByteArray asRead(const QByteArray &written)
{
    QByteArray value = trimmed(written);
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
        value = value.mid(1, value.size() - 2);
    return value.isEmpty() ? QByteArray("") : value;
}

// The reads the program makes at start-up: they never fail, whatever the file.
void readAsTheProgramDoes(const ProfileFile &file)
{
    const int comPort = loadComPort(file);
    (void)isValidComPort(comPort);
    const TSerialDriver::DeviceNameLookup lookup = deviceLookup(file);
    for (int ordinal : {0, 11, 14, 15, 255})
        (void)lookup(ordinal);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const QByteArray section = name(input);
    const QByteArray key = name(input);
    const QByteArray value = QByteArray::fromStdString(input.ConsumeRandomLengthString(16));
    const std::vector<char> rest = input.ConsumeRemainingBytes<char>();
    const QByteArray before(rest.data(), qsizetype(rest.size()));

    const QString path = filePath();
    store(path, before);
    ProfileFile file(path);
    readAsTheProgramDoes(file);
    const QByteArray oldValue = file.readString(section, key);
    const auto keys = keysOf(before);
    std::vector<QByteArray> oldValues;
    for (const auto &[s, k] : keys)
        oldValues.push_back(file.readString(s, k));

    try {
        file.writeString(section, key, value);
    } catch (const std::invalid_argument &) {
        check(load(path) == before, "a refused write changed the file");
        return 0;
    } catch (const PlatformError &) {
        check(load(path) == before, "a failed write changed the file");
        return 0;
    }

    const QByteArray after = load(path);
    check(file.readString(section, key) == asRead(value), "the written value does not read back");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!(sameName(keys[i].first, section) && sameName(keys[i].second, key)))
            check(file.readString(keys[i].first, keys[i].second) == oldValues[i], "another key changed");
    }

    // One stretch changed: the old value gave way to the new one, or something was inserted.
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    const QByteArray removed = before.mid(prefix, before.size() - prefix - suffix);
    check(!removed.contains('\n'), "a line break of the old file went");
    if (oldValue.isNull())
        check(removed.isEmpty(), "a new key replaced bytes of the old file");
    else
        check(before.count('\n') == after.count('\n'), "changing a value changed the lines");
    readAsTheProgramDoes(file);
    return 0;
}
