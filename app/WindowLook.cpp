/*
 * Supplies the windows' common font and icon, and brings a window to the front without blocking
 * the caller.
 */
#include "WindowLook.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {
const QString kWindowFontFamily = QStringLiteral("MS Sans Serif");
}

void installFontSubstitutions()
{
    QFont::insertSubstitutions(
        kWindowFontFamily,
        {QStringLiteral("Sans Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
}

QFont windowFont(int pixelSize)
{
    QFont font(kWindowFontFamily);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

QIcon programIcon()
{
    return QIcon(QStringLiteral(":/fumo/fumo.svg"));
}

void centerOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // move() places the frame, not the client area, so the frame is what gets centred: 400 pixels
    // wide on an available 1920 starts at 760.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void showModeless(QWidget *window)
{
    if (!window)
        return;
    // Only a hidden window is centred; one already open stays where the user moved it and just
    // comes forward.
    if (!window->isVisible())
        centerOnScreen(window);
    window->show();
    window->raise();
    window->activateWindow();
}
