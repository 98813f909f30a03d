// The look on Windows, where Qt draws no SVG icon and "MS Sans Serif" is a bitmap font.
#include "SystemLook.h"
#include "WindowLook.h"

// "MS Sans Serif" neither scales nor smooths here; its TrueType successor with the same metrics, "Microsoft
// Sans Serif", comes first, and the old name stays behind it for a system without the new one (Wine).
QStringList windowFontFamilies()
{
    return {QStringLiteral("Microsoft Sans Serif"), kClassicFontFamily};
}

// Without an SVG icon engine, the build made renditions at the sizes windows and Explorer ask for.
QIcon programIcon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/fumo/fumo-%1.png").arg(size), QSize(size, size));
    return icon;
}
