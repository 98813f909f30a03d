// JournalFile on POSIX systems: the lock is flock() on the journal itself, which the kernel drops when the
// process ends; the data goes to the disk with fdatasync().
#include "JournalFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString reason(int number)
{
    return qt_error_string(number);
}
} // namespace

struct JournalFile::Handle
{
    // Handle has no destructor, so until a JournalFile owns it, each failing path in open() must
    // close this descriptor itself.
    int fd = -1;
    QByteArray path;
};

JournalFile::JournalFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

JournalFile::~JournalFile()
{
    ::close(m_handle->fd);
}

std::unique_ptr<JournalFile> JournalFile::open(const QString &path, Open how, QString *error)
{
    auto handle = std::make_unique<Handle>();
    handle->path = QFile::encodeName(path);
    // O_EXCL makes Create fail when the name is taken, O_NOFOLLOW refuses a symbolic link as the
    // last part of the path, and O_CLOEXEC keeps a program started from this process from
    // inheriting the descriptor and holding the lock on.
    const int flags =
        O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (how == Open::Create ? O_CREAT | O_EXCL : 0);
    handle->fd = ::open(handle->path.constData(), flags, S_IRUSR | S_IWUSR);
    if (handle->fd < 0) {
        *error = reason(errno);
        return nullptr;
    }
    // LOCK_NB makes a journal held elsewhere fail at once instead of waiting for its owner to end.
    // The reason is taken before close(), which may change errno.
    if (::flock(handle->fd, LOCK_EX | LOCK_NB) != 0) {
        *error = reason(errno);
        ::close(handle->fd);
        return nullptr;
    }
    struct stat status = {};
    if (::fstat(handle->fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = QStringLiteral("not a regular file");
        ::close(handle->fd);
        return nullptr;
    }
    // fdatasync() on the file does not put its name on the disk: syncing the folder does, once.
    if (how == Open::Create) {
        // This step is best effort: if the folder cannot be opened or synced, open() still
        // succeeds.
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
    }
    return std::unique_ptr<JournalFile>(new JournalFile(std::move(handle)));
}

// $XDG_STATE_HOME, by default ~/.local/state.
QString JournalFile::stateFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is ignored like an unset one, so the result does not depend on the working
    // directory.
    return QDir::isAbsolutePath(state) ? state : QDir::homePath() + QStringLiteral("/.local/state");
}

bool JournalFile::makePrivateFolder(const QString &folder, QString *error)
{
    // The search starts at 1 to pass over the root's slash: "/a/b" makes "/a", then, with no slash
    // left, "/a/b" itself.
    const QByteArray path = QFile::encodeName(folder);
    // Each missing folder on the way is made in turn, from the top.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? path : path.left(slash);
        // EEXIST also comes back when a plain file has the name, hence the check of the final path
        // below. A folder already there keeps its permissions.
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

bool JournalFile::append(const QByteArray &bytes, QString *error)
{
    // A short write goes on from where it stopped; after a failure, part of bytes may already be
    // in the file.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            ::write(m_handle->fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk rather than retried
        // forever.
        if (written <= 0) {
            *error = reason(written < 0 ? errno : ENOSPC);
            return false;
        }
        done += written;
    }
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
    // pread() takes its own offset and leaves the file position alone.
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(m_handle->fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        // What was read before the error is dropped, so a caller never gets a partial file as the
        // whole.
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
    // Only the name goes here; the descriptor and its lock last until the destructor.
    return ::unlink(m_handle->path.constData()) == 0;
}
