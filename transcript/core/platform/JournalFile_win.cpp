// JournalFile on Windows: the file is opened sharing reading and deleting but not writing, so no other
// process can open it to write while this one holds it, while any viewer can read it; the hold ends with
// the process. FlushFileBuffers puts the data on the disk.
#include "JournalFile.h"

#include <QDir>
#include <QStandardPaths>
#include <string>
#include <windows.h>

namespace {
QString lastError()
{
    return qt_error_string(int(::GetLastError()));
}
} // namespace

struct JournalFile::Handle
{
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring path;
};

JournalFile::JournalFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

JournalFile::~JournalFile()
{
    ::CloseHandle(m_handle->file);
}

std::unique_ptr<JournalFile> JournalFile::open(const QString &path, Open how, QString *error)
{
    auto handle = std::make_unique<Handle>();
    handle->path = QDir::toNativeSeparators(path).toStdWString();
    // Appending access alone makes every write go to the end of the file.
    handle->file = ::CreateFileW(handle->path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 how == Open::Create ? CREATE_NEW : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle->file == INVALID_HANDLE_VALUE) {
        *error = lastError();
        return nullptr;
    }
    if (::GetFileType(handle->file) != FILE_TYPE_DISK) {
        *error = QStringLiteral("not a regular file");
        ::CloseHandle(handle->file);
        return nullptr;
    }
    return std::unique_ptr<JournalFile>(new JournalFile(std::move(handle)));
}

// %LOCALAPPDATA%.
QString JournalFile::stateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// %LOCALAPPDATA% belongs to its user alone, and a folder made in it inherits that.
bool JournalFile::makePrivateFolder(const QString &folder, QString *error)
{
    if (QDir().mkpath(folder))
        return true;
    *error = lastError();
    return false;
}

bool JournalFile::append(const QByteArray &bytes, QString *error)
{
    DWORD written = 0;
    if (::WriteFile(m_handle->file, bytes.constData(), DWORD(bytes.size()), &written, nullptr) &&
        written == DWORD(bytes.size()))
        return true;
    *error = lastError();
    return false;
}

bool JournalFile::sync(QString *error)
{
    if (::FlushFileBuffers(m_handle->file))
        return true;
    *error = lastError();
    return false;
}

QByteArray JournalFile::readAll() const
{
    QByteArray content;
    char buffer[65536];
    for (quint64 offset = 0;;) {
        OVERLAPPED at = {};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        if (!::ReadFile(m_handle->file, buffer, sizeof buffer, &got, &at))
            return ::GetLastError() == ERROR_HANDLE_EOF ? content : QByteArray();
        if (got == 0)
            return content;
        content.append(buffer, got);
        offset += got;
    }
}

// The file goes once this handle closes; until then no one can open it again.
bool JournalFile::remove()
{
    return ::DeleteFileW(m_handle->path.c_str());
}
