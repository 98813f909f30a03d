// Where the text windows look for their files on Linux: in the share folder beside the program's.
#include "RtfWindow.h"

#include <QCoreApplication>

QStringList RtfWindow::defaultSearchFolders()
{
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/../share/fumo")};
}
