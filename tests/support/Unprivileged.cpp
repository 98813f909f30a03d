// Running a command as an unprivileged user, from a copy of the program that such a user may run.
#include "Unprivileged.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <unistd.h>

bool runningAsRoot()
{
    return geteuid() == 0;
}

QStringList asUser(uid_t uid, const QStringList &command)
{
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
                       QStringLiteral("--regid=%1").arg(uid), QStringLiteral("--clear-groups")} +
           command;
}

QStringList asNobody(const QStringList &command)
{
    return asUser(kNobody, command);
}

QStringList unprivileged(const QStringList &command)
{
    return runningAsRoot() ? asNobody(command) : command;
}

void startCommand(QProcess &process, QStringList command)
{
    const QString program = command.takeFirst();
    process.start(program, command);
}

QString programForEveryone(const QString &program)
{
    // One folder per test run, removed when the test program ends; the copies in it live as long.
    static QTemporaryDir dir;
    static QHash<QString, QString> copies;
    const QString source = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    if (const auto found = copies.constFind(source); found != copies.constEnd())
        return *found;

    const QFile::Permissions enterOnly =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    const QFile::Permissions runOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther;
    const QString copy = dir.filePath(QFileInfo(source).fileName());
    if (!dir.isValid() || !QFile::setPermissions(dir.path(), enterOnly) || !QFile::copy(source, copy) ||
        !QFile::setPermissions(copy, runOnly))
        qFatal("cannot copy %s to %s where every user may run it", qPrintable(source), qPrintable(copy));
    copies.insert(source, copy);
    return copy;
}
