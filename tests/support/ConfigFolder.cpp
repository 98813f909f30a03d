// A fresh configuration folder for one test: what every system shares.
#include "ConfigFolder.h"

#include <QDir>
#include <QFile>

QByteArray iniWithPorts(const QByteArray &comport, const QStringList &devices)
{
    QByteArray ini = "[Application]\r\nComport=" + comport + "\r\n[Ports]\r\n";
    // Ports count from 1 while the list counts from 0: {"/dev/pts/3", ""} gives "COM1=/dev/pts/3"
    // and then "COM2=" with nothing after it.
    for (qsizetype i = 0; i < devices.size(); ++i)
        ini += "COM" + QByteArray::number(i + 1) + "=" + QFile::encodeName(devices[i]) + "\r\n";
    return ini;
}

QString ConfigFolder::path() const
{
    return m_path;
}

QString ConfigFolder::filePath(const QString &name) const
{
    // QDir joins a relative name to the folder but returns an absolute one unchanged, so such a
    // name leads out of the folder.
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
    // WriteOnly alone truncates, so nothing of a longer earlier ini remains.
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
        qFatal("cannot write %s", qPrintable(iniPath()));
}

QByteArray ConfigFolder::read() const
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
