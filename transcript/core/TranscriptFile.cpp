#include "TranscriptFile.h"

#include "PlatformError.h"
#include "Transcript.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <memory>

namespace {
// Lines are gathered into blocks of this size: a call per line would make a large transcript slow to save.
constexpr qsizetype kBlockSize = qsizetype(1) << 20;
constexpr QByteArrayView kLineEnd("\r\n");

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

[[noreturn]] void throwCannotCreate(const QString &path, const QString &reason)
{
    throw PlatformError(QObject::tr("Cannot create file \"%1\". %2").arg(shownPath(path), reason));
}

[[noreturn]] void throwCannotWrite(const QString &path, const QString &reason)
{
    throw PlatformError(QObject::tr("Cannot write file \"%1\". %2").arg(shownPath(path), reason));
}

// A write that stops short (a full disk, a file size limit) sets no error; writing the rest then fails
// with the system's reason.
void writeBlock(QFileDevice &file, const QString &path, QByteArrayView block)
{
    while (!block.isEmpty()) {
        const qint64 written = file.write(block.data(), block.size());
        if (written <= 0)
            throwCannotWrite(path, file.errorString());
        block = block.sliced(written);
    }
}
} // namespace

void saveTranscript(const Transcript &transcript, const QString &path)
{
    const QFileInfo target(path);
    // QSaveFile renames its temporary file over the target. Over a device or a pipe (/dev/null, a printer
    // port) that would replace the node itself with a regular file, so those are written to directly.
    const bool direct = target.exists() && !target.isFile() && !target.isDir();
    std::unique_ptr<QFileDevice> file;
    if (direct)
        file = std::make_unique<QFile>(path);
    else
        file = std::make_unique<QSaveFile>(path);

    // Unbuffered: each block goes to the system at once, so a disk that fills up fails the write that met
    // it, with the system's reason. With a buffer, the last bytes would only be written by commit(), and
    // QSaveFile commits even when that write fails: a cut-off file would replace the older one.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // QSaveFile words a read-only target in its own way; the system calls it this.
        if (target.isFile() && !target.isWritable())
            throwCannotCreate(path, QObject::tr("Permission denied"));
        throwCannotCreate(path, file->errorString());
    }

    QByteArray block;
    block.reserve(kBlockSize + kLineEnd.size());
    for (qsizetype i = 0; i < transcript.lineCount(); ++i) {
        const QByteArrayView line = transcript.line(i);
        if (block.size() + line.size() > kBlockSize) {
            writeBlock(*file, path, block);
            block.clear();
        }
        // A line longer than a block goes out on its own instead of growing the block.
        if (line.size() > kBlockSize)
            writeBlock(*file, path, line);
        else
            block.append(line);
        block.append(kLineEnd);
    }
    writeBlock(*file, path, block);

    if (direct) {
        if (!file->flush())
            throwCannotWrite(path, file->errorString());
        file->close();
        if (file->error() != QFileDevice::NoError)
            throwCannotWrite(path, file->errorString());
    } else if (!static_cast<QSaveFile &>(*file).commit()) {
        throwCannotWrite(path, file->errorString());
    }
}
