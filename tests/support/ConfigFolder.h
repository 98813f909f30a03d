// A fresh configuration folder for one test, so the program under test finds the fumo.ini written here (or
// none) and never the user's own. On Linux XDG_CONFIG_HOME points at a temporary folder, which child
// processes see too, and XDG_STATE_HOME, where the journals go, at a folder "state" in it. Windows takes
// %LOCALAPPDATA% from the shell, not from the environment, so there Qt's test mode moves the configuration
// folder (and the journals') to its "qttest" subfolder, which this class empties; only one ConfigFolder
// lives at a time there. Each system's way is in ConfigFolder_<system>.cpp.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// fumo.ini with "Comport" and a [Ports] section that maps COM1, COM2 … to the devices in this order; an
// empty device leaves its port's entry empty.
QByteArray iniWithPorts(const QByteArray &comport, const QStringList &devices);

class ConfigFolder
{
public:
    // A null ini leaves the folder without fumo.ini; an empty one writes an empty file.
    explicit ConfigFolder(const QByteArray &ini = {});
    ~ConfigFolder();
    ConfigFolder(const ConfigFolder &) = delete;
    ConfigFolder &operator=(const ConfigFolder &) = delete;

    QString path() const;
    QString filePath(const QString &name) const;
    QString iniPath() const;
    bool iniExists() const;

    // A fumo.ini that cannot be written stops the test program: every later check would be meaningless.
    void write(const QByteArray &ini) const;
    // fumo.ini as it is now, empty when it cannot be read.
    QByteArray read() const;

private:
    QString m_path;
    std::unique_ptr<QTemporaryDir> m_temporary; // the folder itself where it is a temporary one
};
