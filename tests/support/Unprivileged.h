// Running a command as an unprivileged user. Tests run as root, and root passes file permissions and a
// serial port's exclusive open, so "permission denied" and "port busy" can only be seen as another user.
#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

class QProcess;

constexpr uid_t kNobody = 65534;

// The command line that runs command as the given user (same group id, no supplementary groups).
QStringList asUser(uid_t uid, const QStringList &command);
QStringList asNobody(const QStringList &command);

// Starts the command line: its first item is the program, the rest its arguments.
void startCommand(QProcess &process, QStringList command);

// A copy of program (by default the running test program) in a folder every user may enter, made once
// per program and test run, so that another user can run it wherever the build folder lies (a build
// under /root is closed to everyone else). A copy that cannot be made stops the test program.
QString programForEveryone(const QString &program = {});
