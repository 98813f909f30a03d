// Whether the printing system took the last print job. Qt's CUPS print engine drops the answer of CUPS
// when it hands over a job, so a refused job would otherwise look printed.
#pragma once

#include <QString>

// The reason CUPS gave for refusing the job that the last QPainter::end() on a native QPrinter handed
// over from this thread; empty when the job was taken, or where printing does not go through CUPS.
QString lastPrintJobRefusal();
