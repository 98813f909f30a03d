// The families the windows' font asks for: the classic "MS Sans Serif" they were designed with, and on
// Windows before it "Microsoft Sans Serif", its TrueType successor, as the old name is a bitmap font there,
// and the scalable faces of its widths for a system that lacks it.
#pragma once

#include <QFont>
#include <QStringList>

inline const QStringList kDesignedFontFamilies{
#ifdef Q_OS_WIN
    QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
#endif
    QStringLiteral("MS Sans Serif")};

// The font the tests draw the transcript and its printout in: the designed one at its 11 pixels, a size no
// system setting changes.
inline QFont designedFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    return font;
}
