// A fresh configuration folder for one test, with fumo.ini written as given.
#include "ConfigFolder.h"

#include <QFile>

ConfigFolder::ConfigFolder(const QByteArray &ini)
{
    if (!m_dir.isValid())
        qFatal("cannot create a configuration folder: %s", qPrintable(m_dir.errorString()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    if (!ini.isNull())
        write(ini);
}

QString ConfigFolder::path() const
{
    return m_dir.path();
}

QString ConfigFolder::filePath(const QString &name) const
{
    return m_dir.filePath(name);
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
