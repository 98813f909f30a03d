// Running a command as an unprivileged user. Root passes file permissions and a serial port's exclusive
// open, so tests run as root see "permission denied" and "port busy" by running a command as another
// user. Only root can become another user: run by anyone else, such a case is skipped.
#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

class QProcess;

constexpr uid_t kNobody = 65534;

bool runningAsRoot();

// Skips the current test function unless it runs as root; why is a string literal.
#define SKIP_UNLESS_ROOT(why)                                                                                \
    do {                                                                                                     \
        if (!runningAsRoot())                                                                                \
            QSKIP("needs root: " why);                                                                       \
    } while (false)

// The command line that runs command as the given user (same group id, no supplementary groups).
QStringList asUser(uid_t uid, const QStringList &command);
QStringList asNobody(const QStringList &command);
// The command line that runs command without root's privileges: as user nobody when root, as it is
// otherwise, since every other user is held to file permissions and exclusive opens already. For cases
// where only the files' owner must be kept out; where anyone but the owner must be, use asNobody.
QStringList unprivileged(const QStringList &command);

// Starts the command line: its first item is the program, the rest its arguments.
void startCommand(QProcess &process, QStringList command);

// A copy of program (by default the running test program) in a folder every user may enter, made once
// per program and test run, so that another user can run it wherever the build folder lies (a build
// under /root is closed to everyone else). A copy that cannot be made stops the test program.
QString programForEveryone(const QString &program = {});
