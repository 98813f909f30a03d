#include "Application.h"

#include "Messages.h"
#include "WindowLook.h"

#include <QApplication>

FumoWindows::FumoWindows()
{
    mainForm.setSecondaryWindows(&aboutBox, &helpWindow, &feedbackWindow);
}

void setUpApplication()
{
    // Only the application name: a display name would be appended to every window title on Linux.
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setWindowIcon(programIcon());
    // Lets the desktop match the windows to fumo.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("fumo"));
    installFontSubstitutions();
}
