// A fresh configuration folder for one test, with fumo.ini written as given.
#include "ConfigFolder.h"

#include <QDir>
#include <QFile>

namespace {
#ifdef Q_OS_WIN
// Windows derives the user's configuration folder, %LOCALAPPDATA%, from the profile folder.
const QString kConfigSubfolder = QStringLiteral("AppData/Local");
#else
const QString kConfigSubfolder = QStringLiteral(".");
#endif
} // namespace

ConfigFolder::ConfigFolder(const QByteArray &ini)
{
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(kConfigSubfolder))
        qFatal("cannot create a configuration folder: %s", qPrintable(m_dir.errorString()));
#ifdef Q_OS_WIN
    qputenv("USERPROFILE", QDir::toNativeSeparators(m_dir.path()).toLocal8Bit());
#else
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
#endif
    if (!ini.isNull())
        write(ini);
}

QString ConfigFolder::path() const
{
    return QDir::cleanPath(m_dir.filePath(kConfigSubfolder));
}

QString ConfigFolder::filePath(const QString &name) const
{
    return QDir(path()).filePath(name);
}

QString ConfigFolder::iniPath() const
{
    return filePath(QStringLiteral("fumo.ini"));
}

bool ConfigFolder::iniExists() const
{
    return QFile::exists(iniPath());
}

void ConfigFolder::write(const QByteArray &ini) const
{
    QFile file(iniPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
        qFatal("cannot write %s", qPrintable(iniPath()));
}

QByteArray ConfigFolder::read() const
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
