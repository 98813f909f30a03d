// JournalFile: one journal file on the disk, held by this process with the system's own lock, so that
// the lock ends with the process however it ends (a crash, SIGKILL, a power cut) and never outlives it
// the way a lock file naming a process id can. One implementation per system.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class JournalFile
{
public:
    enum class Open { Create, Existing };

    // Opens path for reading and appending and locks it: Create makes a new file only this user may read
    // (none may exist there yet), Existing opens one that is there. Null when it cannot, also when another
    // process holds the file; *error then says why.
    static std::unique_ptr<JournalFile> open(const QString &path, Open how, QString *error);
    // Where this system keeps a user's programs' state: the journals go in a folder of it.
    static QString stateFolder();
    // Creates folder and the folders above it as needed; a folder it creates only this user may enter.
    static bool makePrivateFolder(const QString &folder, QString *error);

    ~JournalFile(); // closes the file and so releases the lock
    JournalFile(const JournalFile &) = delete;
    JournalFile &operator=(const JournalFile &) = delete;

    // Appends all bytes in one write.
    bool append(const QByteArray &bytes, QString *error);
    // Puts what was written on the disk (its data; the times may follow later).
    bool sync(QString *error);
    // The whole file as it is on disk now, empty when it cannot be read.
    QByteArray readAll() const;
    // Removes the file while still holding it, so that no other fumo can take it meanwhile.
    bool remove();

private:
    struct Handle;
    explicit JournalFile(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};
