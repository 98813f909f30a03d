// The look shared by fumo's windows: the window font, the program icon, centring on the screen.
#pragma once

#include <QFont>
#include <QIcon>

class QWidget;

// Maps the classic "MS Sans Serif" face, which the windows name, to the system's sans-serif face.
void installFontSubstitutions();
// "MS Sans Serif" at the given pixel height; on Windows "Microsoft Sans Serif" before it, and the faces of
// its widths for a system without it.
QFont windowFont(int pixelSize = 11);
QIcon programIcon();
void centerOnScreen(QWidget *window);
// Shows a window without making it modal, centred the first time, or brings it to the front when it is
// shown already.
void showModeless(QWidget *window);
