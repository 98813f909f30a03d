// Where the text windows look for their files on Windows: a Windows program often keeps its files beside
// the .exe (an unpacked zip, the build tree), else in the share folder beside the program's.
#include "RtfWindow.h"

#include <QCoreApplication>

QStringList RtfWindow::defaultSearchFolders()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder, programFolder + QStringLiteral("/../share/fumo")};
}
