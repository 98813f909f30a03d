// Reading and rewriting one INI file in place. The file is read whole (it is tiny), searched line by
// line, and written back through QSaveFile with only the asked-for bytes changed.
#include "ProfileFile.h"

#include "PlatformError.h"
#include "SystemLineEnd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <stdexcept>

namespace {

// A stray CR counts as a blank, so a CR LF file reads like an LF one and "key=3\r" at the very end
// still gives 3.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// ASCII only: folding other bytes by some code page could make two different UTF-8 names equal.
bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

// Reads the whole file, or fails for anything that is not a readable regular file of at most
// kMaxFileSize bytes. Checking for a regular file first keeps a FIFO or device from blocking the read.
bool readWhole(const QString &path, QByteArray *data)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Asking for the largest size at once would allocate that much on every read, and fumo reads the file
    // once per key; the file's own size is the first guess, and a file that grew meanwhile is read on.
    *data = file.read(std::min(file.size(), ProfileFile::kMaxFileSize) + 1);
    while (data->size() <= ProfileFile::kMaxFileSize && !file.atEnd()) {
        const QByteArray more = file.read(ProfileFile::kMaxFileSize + 1 - data->size());
        if (more.isEmpty())
            break;
        *data += more;
    }
    return file.error() == QFileDevice::NoError && data->size() <= ProfileFile::kMaxFileSize;
}

struct Found
{
    bool section = false;
    bool key = false;
    // The key's value without the blanks around it, as offsets into the file's bytes.
    qsizetype valueBegin = 0;
    qsizetype valueEnd = 0;
    // Where a new key of the section goes: just after the section's last non-blank line.
    qsizetype insertAt = 0;
    // That line is the file's last one and has no line ending of its own.
    bool insertNeedsLineEnd = false;
};

Found find(const QByteArray &data, QByteArrayView section, QByteArrayView key)
{
    Found found;
    bool inSection = false;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype newline = data.indexOf('\n', pos);
        const qsizetype end = newline < 0 ? data.size() : newline;
        const qsizetype next = newline < 0 ? data.size() : newline + 1;
        const QByteArrayView line = trimmed(QByteArrayView(data).sliced(pos, end - pos));
        if (line.startsWith('[')) {
            if (inSection)
                break; // only the first section of that name counts
            const qsizetype close = line.indexOf(']');
            const QByteArrayView name = trimmed(line.sliced(1, (close < 0 ? line.size() : close) - 1));
            if (equalsIgnoringCase(name, section)) {
                inSection = found.section = true;
                found.insertAt = next;
                found.insertNeedsLineEnd = newline < 0;
            }
        } else if (inSection && !line.isEmpty()) {
            found.insertAt = next;
            found.insertNeedsLineEnd = newline < 0;
            const qsizetype equals = line.indexOf('=');
            if (!line.startsWith(';') && equals > 0 && equalsIgnoringCase(trimmed(line.first(equals)), key)) {
                const QByteArrayView value = trimmed(line.sliced(equals + 1));
                found.key = true;
                found.valueBegin = value.data() - data.constData();
                found.valueEnd = found.valueBegin + value.size();
                return found;
            }
        }
        pos = next;
    }
    return found;
}

// New lines follow the file's own convention: CR LF if its first line ends so, otherwise LF. A file with
// no line end yet (a new one) gets the system's.
QByteArray lineEndOf(const QByteArray &data)
{
    const qsizetype newline = data.indexOf('\n');
    if (newline < 0)
        return systemLineEnd();
    return newline > 0 && data[newline - 1] == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

bool isName(QByteArrayView name)
{
    return !name.isEmpty() && trimmed(name).size() == name.size() && !name.contains('\n') &&
           !name.contains('=') && !name.contains(']') && !name.startsWith('[') && !name.startsWith(';');
}

// A dangling link counts as there: writing goes through it, and reading it gives "missing".
bool isThere(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString ProfileFile::source() const
{
    if (isThere(m_path))
        return m_path;
    for (const QString &fallback : m_fallbacks) {
        if (isThere(fallback))
            return fallback;
    }
    return m_path;
}

QByteArray ProfileFile::readString(QByteArrayView section, QByteArrayView key) const
{
    QByteArray data;
    if (!readWhole(source(), &data))
        return {};
    const Found found = find(data, section, key);
    if (!found.key)
        return {};
    QByteArrayView value = QByteArrayView(data).sliced(found.valueBegin, found.valueEnd - found.valueBegin);
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
        value = value.sliced(1, value.size() - 2);
    return value.isEmpty() ? QByteArray("") : value.toByteArray();
}

void ProfileFile::writeString(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    if (!isName(section) || !isName(key) || value.contains('\n') || value.contains('\r'))
        throw std::invalid_argument("ProfileFile::writeString: section, key or value would break the line");

    const auto fail = [this] {
        throw PlatformError(QObject::tr("Unable to write to %1").arg(QDir::toNativeSeparators(m_path)));
    };
    const QFileInfo info(m_path);
    QByteArray data;
    const QString source = this->source();
    if (isThere(source) && !readWhole(source, &data)) {
        // The file itself must be read in full; a fallback that cannot be is only left behind.
        if (source == m_path)
            fail();
        data.clear();
    }

    const Found found = find(data, section, key);
    const QByteArray lineEnd = lineEndOf(data);
    const QByteArray keyLine = key.toByteArray() + '=' + value.toByteArray();
    if (found.key) {
        data.replace(found.valueBegin, found.valueEnd - found.valueBegin, value.toByteArray());
    } else if (found.section) {
        data.insert(found.insertAt, found.insertNeedsLineEnd ? lineEnd + keyLine : keyLine + lineEnd);
    } else {
        if (!data.isEmpty() && !data.endsWith('\n'))
            data += lineEnd;
        data += '[' + section.toByteArray() + ']' + lineEnd + keyLine + lineEnd;
    }

    QDir().mkpath(info.absolutePath());
    // Unbuffered, so that a full disk fails the write here: with a buffer the bytes would only be written
    // by commit(), and QSaveFile commits even when that write fails, leaving a cut-off fumo.ini.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(data) != data.size() ||
        !file.commit())
        fail();
}
