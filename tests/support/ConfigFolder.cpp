// A fresh configuration folder for one test, with fumo.ini written as given.
#include "ConfigFolder.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A test may have left a plain file where the folder belongs, to make writing fail.
bool clear(const QString &path)
{
    return QFileInfo(path).isDir() ? QDir(path).removeRecursively()
                                   : !QFileInfo::exists(path) || QFile::remove(path);
}

} // namespace

ConfigFolder::ConfigFolder(const QByteArray &ini)
{
    QStandardPaths::setTestModeEnabled(true);
    m_path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!clear(m_path) || !QDir(m_path).mkpath(QStringLiteral(".")))
        qFatal("cannot empty the configuration folder %s", qPrintable(m_path));
    if (!ini.isNull())
        write(ini);
}

ConfigFolder::~ConfigFolder()
{
    clear(m_path);
}

QString ConfigFolder::path() const
{
    return m_path;
}
#else
ConfigFolder::ConfigFolder(const QByteArray &ini)
{
    if (!m_dir.isValid())
        qFatal("cannot create a configuration folder: %s", qPrintable(m_dir.errorString()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));
    // The journals of received bytes go to a folder of the test too, never to the user's own.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("state"))));
    if (!ini.isNull())
        write(ini);
}

ConfigFolder::~ConfigFolder() = default;

QString ConfigFolder::path() const
{
    return m_dir.path();
}
#endif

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
