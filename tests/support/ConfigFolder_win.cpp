// Windows: the configuration folder of Qt's test mode, emptied before and after each test.
#include "ConfigFolder.h"

#include <QDir>
#include <QFile>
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
