#include "WindowLook.h"

#include "SystemLook.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

// Liberation Sans comes first: its widths match the classic face closely enough for the fixed layouts of
// the windows, where the wider DejaVu Sans would clip captions.
void installFontSubstitutions()
{
    QFont::insertSubstitutions(kClassicFontFamily, {QStringLiteral("Liberation Sans"),
                                                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
}

QFont windowFont(int pixelSize)
{
    QFont font;
    font.setFamilies(windowFontFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

void centerOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void showModeless(QWidget *window)
{
    if (!window)
        return;
    if (!window->isVisible())
        centerOnScreen(window);
    window->show();
    window->raise();
    window->activateWindow();
}
