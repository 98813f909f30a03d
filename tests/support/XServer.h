// An X server of a test's own (Xvfb), for the programs a test runs on the xcb platform.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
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

    // base, for a Qt program that shows its windows here. The libraries under Qt's X11 platform and its
    // GTK theme (D-Bus, GLib, GTK, fontconfig, Mesa) keep what they set up until the process ends, and so
    // do the Qt objects hung on them: a sanitizer's leak report of such a program would be theirs, so it
    // looks for none.
    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        base.insert(QStringLiteral("DISPLAY"), display);
        const QString sanitizer = base.value(QStringLiteral("ASAN_OPTIONS"));
        base.insert(QStringLiteral("ASAN_OPTIONS"),
                    sanitizer + (sanitizer.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
        return base;
    }

    QProcess process;
    QString display; // empty when Xvfb did not start
};
