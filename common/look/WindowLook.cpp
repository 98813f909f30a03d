#include "WindowLook.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// The face the windows were designed with. On Windows "MS Sans Serif" is still there, but as a bitmap
// font that neither scales nor smooths; its TrueType successor with the same metrics, "Microsoft Sans
// Serif", comes first. A system without it (Wine) must not fall back to the bitmap face: it comes in
// fixed sizes only, and asked for 11 px Wine's draws 13 px, too wide for the designed captions ("Select
// the COM po"). Arial, whose widths are close to Microsoft Sans Serif's, comes next, then Liberation Sans,
// Arial's metric twin, which Wine takes from the Linux system's fonts; the old name stays last.
const QString kClassicFamily = QStringLiteral("MS Sans Serif");
#ifdef Q_OS_WIN
const QStringList kWindowFontFamilies{QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                      QStringLiteral("Liberation Sans"), kClassicFamily};
#else
const QStringList kWindowFontFamilies{kClassicFamily};
#endif

} // namespace

// Liberation Sans comes first: its widths match the classic face closely enough for the fixed layouts of
// the windows, where the wider DejaVu Sans would clip captions.
void installFontSubstitutions()
{
    QFont::insertSubstitutions(kClassicFamily, {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                                QStringLiteral("DejaVu Sans")});
}

QFont windowFont(int pixelSize)
{
    QFont font;
    font.setFamilies(kWindowFontFamilies);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

QIcon programIcon()
{
#ifdef Q_OS_WIN
    // Without an SVG icon engine, the build made renditions at the sizes windows and Explorer ask for.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/fumo/fumo-%1.png").arg(size), QSize(size, size));
    return icon;
#else
    return QIcon(QStringLiteral(":/fumo/fumo.svg"));
#endif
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
