// A fresh configuration folder for one test: XDG_CONFIG_HOME (on Windows, the profile folder USERPROFILE)
// points at a temporary folder, so the program under test finds the fumo.ini written here (or none) and
// never the user's own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class ConfigFolder
{
public:
    // A null ini leaves the folder without fumo.ini; an empty one writes an empty file.
    explicit ConfigFolder(const QByteArray &ini = {});

    QString path() const;
    QString filePath(const QString &name) const;
    QString iniPath() const;
    bool iniExists() const;

    // A fumo.ini that cannot be written stops the test program: every later check would be meaningless.
    void write(const QByteArray &ini) const;
    // fumo.ini as it is now, empty when it cannot be read.
    QByteArray read() const;

private:
    QTemporaryDir m_dir;
};
