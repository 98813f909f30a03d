// What the windows' look takes from the system fumo is built for, one file per system
// (WindowLook_<system>.cpp); programIcon() of WindowLook.h is there too.
#pragma once

#include <QString>
#include <QStringList>

// The face the windows were designed with.
inline const QString kClassicFontFamily = QStringLiteral("MS Sans Serif");

// The families the window font asks for, the first choice first.
QStringList windowFontFamilies();
