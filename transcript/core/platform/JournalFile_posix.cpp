// JournalFile on POSIX systems: the lock is flock() on the journal itself, which the kernel drops when the
// process ends; the data goes to the disk with fdatasync().
//
// Appending copies the bytes into a shared mapping of the file, room for which is reserved on the disk
// ahead (fallocate) a mebibyte at a time: the bytes are in the system's page cache as soon as they are
// copied, so that they outlive a crash of this process just as written ones do, without a system call and
// a change of the file's times for every block. Closing cuts the reserved room off again; a journal left
// by a crash ends in zeros, where reading it stops. Where no room can be reserved (a file system without
// fallocate, a full disk, a size limit), the bytes are written.
#include "JournalFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The room reserved at a time: a few seconds of the fastest line, a fraction of a second of a full disk.
constexpr off_t kRoom = 1 << 20;

QString reason(int number)
{
    return qt_error_string(number);
}
} // namespace

struct JournalFile::Handle
{
    int fd = -1;
    QByteArray path;
    off_t size = 0;      // where the journal ends: the next byte goes there
    char *map = nullptr; // the file's first `mapped` bytes, shared with it
    off_t mapped = 0;    // reserved on the disk as well

    // Makes the file's first end bytes writable in place: reserved on the disk and mapped.
    bool reserve(off_t end);
};

JournalFile::JournalFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

JournalFile::~JournalFile()
{
    if (m_handle->map) {
        ::munmap(m_handle->map, std::size_t(m_handle->mapped));
        // The reserved room goes; a file removed already has nothing to keep.
        if (::ftruncate(m_handle->fd, m_handle->size) != 0)
            qWarning("The journal keeps %lld reserved bytes: %s",
                     qlonglong(m_handle->mapped - m_handle->size), qPrintable(reason(errno)));
    }
    ::close(m_handle->fd);
}

std::unique_ptr<JournalFile> JournalFile::open(const QString &path, Open how, QString *error, bool *held)
{
    if (held)
        *held = false;
    auto handle = std::make_unique<Handle>();
    handle->path = QFile::encodeName(path);
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (how == Open::Create ? O_CREAT | O_EXCL : 0);
    handle->fd = ::open(handle->path.constData(), flags, S_IRUSR | S_IWUSR);
    if (handle->fd < 0) {
        *error = reason(errno);
        return nullptr;
    }
    if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
        const int number = errno;
        *error = reason(number);
        if (held)
            *held = number == EWOULDBLOCK;
        ::close(handle->fd);
        return nullptr;
    }
    struct stat status = {};
    if (::fstat(handle->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = QStringLiteral("not a regular file");
        ::close(handle->fd);
        return nullptr;
    }
    handle->size = status.st_size;
    // fdatasync() on the file does not put its name on the disk: syncing the folder does, once.
    if (how == Open::Create) {
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
    }
    return std::unique_ptr<JournalFile>(new JournalFile(std::move(handle)));
}

bool JournalFile::makePrivateFolder(const QString &folder, QString *error)
{
    const QByteArray path = QFile::encodeName(folder);
    // Each missing folder on the way is made in turn, from the top.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        if (::mkdir(part.constData(), S_IRWXU) != 0 && errno != EEXIST) {
            *error = reason(errno);
            return false;
        }
        if (slash < 0)
            break;
    }
    struct stat status = {};
    if (::stat(path.constData(), &status) != 0) {
        *error = reason(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = reason(ENOTDIR);
        return false;
    }
    return true;
}

bool JournalFile::Handle::reserve(off_t end)
{
    if (end <= mapped)
        return true;
    const off_t room = (end / kRoom + 1) * kRoom;
    if (::fallocate(fd, 0, mapped, room - mapped) != 0)
        return false;
    void *grown = map ? ::mremap(map, std::size_t(mapped), std::size_t(room), MREMAP_MAYMOVE)
                      : ::mmap(nullptr, std::size_t(room), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (grown == MAP_FAILED)
        return false; // the room stays reserved, and the old mapping as it was
    map = static_cast<char *>(grown);
    mapped = room;
    return true;
}

bool JournalFile::append(const QByteArray &bytes, QString *error)
{
    Handle &file = *m_handle;
    if (file.reserve(file.size + bytes.size())) {
        std::memcpy(file.map + file.size, bytes.constData(), std::size_t(bytes.size()));
        file.size += bytes.size();
        return true;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::pwrite(file.fd, bytes.constData() + done, std::size_t(bytes.size() - done), file.size + done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = reason(written < 0 ? errno : ENOSPC);
            return false;
        }
        done += written;
    }
    file.size += done;
    return true;
}

bool JournalFile::sync(QString *error)
{
    if (::fdatasync(m_handle->fd) == 0)
        return true;
    *error = reason(errno);
    return false;
}

QByteArray JournalFile::readAll() const
{
    QByteArray content;
    char buffer[65536];
    // Up to the journal's end: the room reserved after it holds nothing yet.
    for (off_t offset = 0;;) {
        const std::size_t wanted = std::size_t(std::min<off_t>(sizeof buffer, m_handle->size - offset));
        const ssize_t got = wanted == 0 ? 0 : ::pread(m_handle->fd, buffer, wanted, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            return content;
        content.append(buffer, got);
        offset += got;
    }
}

bool JournalFile::remove()
{
    return ::unlink(m_handle->path.constData()) == 0;
}
