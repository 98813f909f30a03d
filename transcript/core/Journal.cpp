// The journal of received bytes and the journals earlier fumo processes left.
#include "Journal.h"

#include "JournalFile.h"
#include "Transcript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr QByteArrayView kMagic = "fumo journal 1\n";
constexpr char kData = 'D';
constexpr char kSaved = 'S';
constexpr qsizetype kRecordHead = 5; // type and length
constexpr qsizetype kRecordCheck = 4;
// A byte is on the disk at most this long after it was written, and syncs are never closer together.
constexpr int kSyncIntervalMs = 1000;
// Restored bytes are written in records of at most this size: a length fits any record, and a torn
// write loses little.
constexpr qsizetype kMaxRecord = 1 << 20;

using CrcTables = std::array<std::array<quint32, 256>, 8>;

// Table t gives the CRC of a byte followed by t zero bytes, so that eight bytes are taken at a time.
constexpr CrcTables makeCrcTables()
{
    CrcTables tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        tables[0][i] = value;
    }
    for (std::size_t t = 1; t < tables.size(); ++t) {
        for (std::size_t i = 0; i < 256; ++i)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    }
    return tables;
}
constexpr CrcTables kCrcTables = makeCrcTables();

quint32 littleEndianWord(const uchar *bytes)
{
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

// CRC-32 as in zip and PNG.
quint32 crc32(QByteArrayView bytes)
{
    const auto &t = kCrcTables;
    const auto *at = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = at + bytes.size();
    quint32 crc = 0xFFFFFFFFu;
    for (; end - at >= 8; at += 8) {
        const quint32 low = crc ^ littleEndianWord(at);
        const quint32 high = littleEndianWord(at + 4);
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
    }
    for (; at != end; ++at)
        crc = t[0][(crc ^ *at) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void appendLittleEndian(QByteArray &out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

quint32 readLittleEndian(QByteArrayView bytes)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | uchar(bytes[i]);
    return value;
}

QByteArray record(char type, QByteArrayView payload)
{
    QByteArray out;
    out.reserve(kRecordHead + payload.size() + kRecordCheck);
    out.append(type);
    appendLittleEndian(out, quint32(payload.size()));
    out.append(payload);
    appendLittleEndian(out, crc32(out));
    return out;
}

// The lines a transcript of these bytes holds, not counting the empty current line after a last line
// end, and whether its last line was not ended.
struct LineCount
{
    qsizetype lines = 0;
    bool endsMidLine = false;
};

LineCount countLines(Transcript &transcript, QByteArrayView bytes)
{
    transcript.append(bytes.data(), bytes.size());
    const qsizetype lines = transcript.lineCount();
    const bool endsMidLine = lines > 0 && !transcript.line(lines - 1).isEmpty();
    return {lines > 0 && !endsMidLine ? lines - 1 : lines, endsMidLine};
}

} // namespace

JournalContent readJournal(QByteArrayView file)
{
    JournalContent content;
    if (!file.startsWith(kMagic))
        return content;
    content.isJournal = true;
    const qsizetype headerEnd = file.indexOf(QByteArrayView("\n\n"));
    if (headerEnd < 0)
        return content;
    for (qsizetype at = headerEnd + 2; file.size() - at >= kRecordHead + kRecordCheck;) {
        const char type = file[at];
        const qsizetype length = readLittleEndian(file.sliced(at + 1, 4));
        if ((type != kData && type != kSaved) || length > file.size() - at - kRecordHead - kRecordCheck)
            break;
        const qsizetype end = at + kRecordHead + length;
        if (crc32(file.sliced(at, end - at)) != readLittleEndian(file.sliced(end, kRecordCheck)))
            break;
        if (type == kData)
            content.bytes.append(file.sliced(at + kRecordHead, length));
        else
            content.savedBytes = content.bytes.size();
        at = end + kRecordCheck;
    }
    return content;
}

QString Journal::defaultFolder()
{
    return QDir(JournalFile::stateFolder()).filePath(QStringLiteral("fumo"));
}

Journal::Journal(QObject *parent) : QObject(parent), m_syncTimer(new QTimer(this))
{
    // Armed by the first write after a sync and stopped by the sync, so it never runs while nothing arrives.
    m_syncTimer->setSingleShot(true);
    m_syncTimer->setTimerType(Qt::PreciseTimer);
    connect(m_syncTimer, &QTimer::timeout, this, &Journal::sync);
}

Journal::~Journal()
{
    finish();
}

void Journal::start(const QString &folder, const QString &port)
{
    m_folder = folder;
    m_port = port;
    m_enabled = true;
}

bool Journal::open(const QString &folder)
{
    QString error;
    if (!JournalFile::makePrivateFolder(folder, &error)) {
        fail(error);
        return false;
    }
    // Named by the time it starts, so that the names sort as the journals began; a new journal of the
    // same process within the same millisecond takes the next one.
    QDateTime started = QDateTime::currentDateTimeUtc();
    QString path;
    for (;; started = started.addMSecs(1)) {
        const QString name = QStringLiteral("fumo-%1-%2.journal")
                                 .arg(started.toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'")))
                                 .arg(QCoreApplication::applicationPid());
        path = QDir(folder).filePath(name);
        if (!QFileInfo::exists(path))
            break;
    }
    std::unique_ptr<JournalFile> file = JournalFile::open(path, JournalFile::Open::Create, &error);
    const QByteArray header = kMagic.toByteArray() + "started " +
                              started.toString(Qt::ISODateWithMs).toUtf8() + "\nport " + m_port.toUtf8() +
                              "\n\n";
    if (!file || !file->append(header, &error)) {
        if (file)
            file->remove();
        fail(error);
        return false;
    }
    m_file = std::move(file);
    m_path = path;
    return true;
}

void Journal::fail(const QString &reason)
{
    if (m_failed)
        return;
    m_failed = true;
    m_syncTimer->stop();
    emit failed(reason);
}

bool Journal::writeRecord(char type, const char *data, qsizetype size)
{
    if (!isActive() || (!m_file && !open(m_folder)))
        return false;
    QString error;
    if (!m_file->append(record(type, QByteArrayView(data, size)), &error)) {
        fail(error);
        return false;
    }
    if (!m_syncTimer->isActive()) {
        const qint64 sinceSync = m_sinceSync.isValid() ? m_sinceSync.elapsed() : kSyncIntervalMs;
        m_syncTimer->start(int(std::max<qint64>(0, kSyncIntervalMs - sinceSync)));
    }
    return true;
}

void Journal::append(const char *data, qsizetype size)
{
    if (size <= 0)
        return;
    m_unsaved = true;
    writeRecord(kData, data, size);
}

void Journal::markSaved()
{
    if (!m_unsaved)
        return;
    m_unsaved = false;
    writeRecord(kSaved, nullptr, 0);
}

bool Journal::sync()
{
    m_syncTimer->stop();
    if (!m_file || !isActive())
        return false;
    QString error;
    if (!m_file->sync(&error)) {
        fail(error);
        return false;
    }
    m_sinceSync.start();
    return true;
}

QByteArray Journal::bytes() const
{
    return m_file ? readJournal(m_file->readAll()).bytes : QByteArray();
}

bool Journal::replaceWith(const QByteArray &bytes)
{
    if (!isActive())
        return false;
    std::unique_ptr<JournalFile> previous = std::move(m_file);
    const QString previousPath = std::exchange(m_path, QString());
    // The new file has a name of its own: it is made while the old one still stands.
    if (!open(m_folder)) {
        m_file = std::move(previous);
        m_path = previousPath;
        return false;
    }
    m_unsaved = false;
    for (qsizetype at = 0; at < bytes.size(); at += kMaxRecord)
        append(bytes.constData() + at, std::min(kMaxRecord, bytes.size() - at));
    if (!sync()) {
        // The old file stays, and the new one holds nothing the old one lacks.
        m_file->remove();
        m_file = std::move(previous);
        m_path = previousPath;
        return false;
    }
    if (previous)
        previous->remove();
    return true;
}

void Journal::finish()
{
    if (!m_file)
        return;
    m_syncTimer->stop();
    if (!m_unsaved)
        m_file->remove();
    else
        sync();
    m_file.reset();
}

struct EarlierJournals::Found
{
    std::unique_ptr<JournalFile> file;
    QDateTime modified;
    QByteArray bytes;
    qsizetype lines = 0;
    qsizetype unsavedLines = 0;
    bool endsMidLine = false;
};

EarlierJournals::EarlierJournals(const QString &folder)
{
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("fumo-*.journal")},
                                            QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        QString error;
        // A journal held by a running fumo, this one's own included, does not open.
        std::unique_ptr<JournalFile> file =
            JournalFile::open(dir.filePath(name), JournalFile::Open::Existing, &error);
        if (!file)
            continue;
        const QDateTime modified = QFileInfo(dir.filePath(name)).lastModified();
        JournalContent content = readJournal(file->readAll());
        if (!content.isJournal)
            continue;
        if (content.savedBytes == content.bytes.size()) {
            file->remove();
            continue;
        }
        Transcript transcript;
        const LineCount saved =
            countLines(transcript, QByteArrayView(content.bytes).first(content.savedBytes));
        const LineCount all =
            countLines(transcript, QByteArrayView(content.bytes).sliced(content.savedBytes));
        // The lines that were complete at the save stood as saved; the one that was still open then, if
        // any, has grown or ended since.
        const qsizetype stoodSaved = saved.lines - (saved.endsMidLine ? 1 : 0);
        m_journals.push_back({std::move(file), modified, std::move(content.bytes), all.lines,
                              std::max<qsizetype>(0, all.lines - stoodSaved), all.endsMidLine});
    }
}

EarlierJournals::~EarlierJournals() = default;

qsizetype EarlierJournals::lineCount() const
{
    qsizetype lines = 0;
    for (const Found &journal : m_journals)
        lines += journal.lines;
    return lines;
}

qsizetype EarlierJournals::unsavedLineCount() const
{
    qsizetype lines = 0;
    for (const Found &journal : m_journals)
        lines += journal.unsavedLines;
    return lines;
}

QDateTime EarlierJournals::ended() const
{
    QDateTime last;
    for (const Found &journal : m_journals) {
        if (!last.isValid() || journal.modified > last)
            last = journal.modified;
    }
    return last;
}

QByteArray EarlierJournals::bytes() const
{
    QByteArray all;
    for (const Found &journal : m_journals) {
        all += journal.bytes;
        if (journal.endsMidLine)
            all += '\n';
    }
    return all;
}

void EarlierJournals::remove()
{
    for (Found &journal : m_journals)
        journal.file->remove();
    m_journals.clear();
}
