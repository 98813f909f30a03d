// An X server of a test's own (Xvfb), for the programs a test runs on the xcb platform.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

struct XServer
{
    XServer()
    {
        process.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        if (process.waitForStarted() && process.waitForReadyRead(10000))
            display = QLatin1Char(':') + QString::fromLatin1(process.readLine().trimmed());
    }
    ~XServer()
    {
        process.terminate();
        process.waitForFinished();
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    QProcess process;
    QString display; // empty when Xvfb did not start
};
