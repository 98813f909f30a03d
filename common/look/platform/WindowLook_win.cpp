// The look on Windows, where Qt draws no SVG icon and "MS Sans Serif" is a bitmap font.
#include "SystemLook.h"
#include "WindowLook.h"

// "MS Sans Serif" is a bitmap font here that neither scales nor smooths; its TrueType successor with the
// same metrics, "Microsoft Sans Serif", comes first. A system without it (Wine) must not fall back to the
// bitmap face: it comes in fixed sizes only, and asked for 11 px Wine's draws 13 px, too wide for the
// designed captions ("Select the COM po"). Arial, whose widths are close to Microsoft Sans Serif's, comes
// next, then Liberation Sans, Arial's metric twin, which Wine takes from the Linux system's fonts; the old
// name stays last.
QStringList windowFontFamilies()
{
    return {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
            QStringLiteral("Liberation Sans"), kClassicFontFamily};
}

// Without an SVG icon engine, the build made renditions at the sizes windows and Explorer ask for.
QIcon programIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/fumo/fumo-%1.png").arg(size), QSize(size, size));
    return icon;
}
