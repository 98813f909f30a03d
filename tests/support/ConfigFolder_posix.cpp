// Linux: a temporary folder, named to the program under test and its children by XDG_CONFIG_HOME.
#include "ConfigFolder.h"

#include <QFile>

ConfigFolder::ConfigFolder(const QByteArray &ini) : m_temporary(std::make_unique<QTemporaryDir>())
{
    if (!m_temporary->isValid())
        qFatal("cannot create a configuration folder: %s", qPrintable(m_temporary->errorString()));
    m_path = m_temporary->path();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_path));
    if (!ini.isNull())
        write(ini);
}

ConfigFolder::~ConfigFolder() = default;
