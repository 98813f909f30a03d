// Windows: where an earlier installation kept fumo.ini, in the Windows folder or the user's copy of it.
#include "PortSetting.h"

#include <QDir>
#include <QStandardPaths>
#include <windows.h>

QStringList legacyFumoIniPaths()
{
    wchar_t buffer[MAX_PATH];
    const UINT size = GetWindowsDirectoryW(buffer, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return {};
    const QString windowsFolder = QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(size)));
    // Windows redirects a program without a manifest that writes below the Windows folder to the same
    // path, without its drive, in the user's VirtualStore (in %LOCALAPPDATA%, the configuration folder).
    const QString virtualStore = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                 QStringLiteral("/VirtualStore") + windowsFolder.mid(2);
    return {QDir(virtualStore).filePath(QStringLiteral("fumo.ini")),
            QDir(windowsFolder).filePath(QStringLiteral("fumo.ini"))};
}
