// The look on Linux: the designed face, by its substitutes, and the icon drawn from its SVG.
#include "SystemLook.h"
#include "WindowLook.h"

QStringList windowFontFamilies()
{
    return {kClassicFontFamily};
}

QIcon programIcon()
{
    return QIcon(QStringLiteral(":/fumo/fumo.svg"));
}
