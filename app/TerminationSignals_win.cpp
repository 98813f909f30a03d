// TerminationSignals on Windows: there are no such signals. Nor does the session's end close the windows:
// Qt 6 answers WM_QUERYENDSESSION with QGuiApplication::commitDataRequest and WM_ENDSESSION with quit(),
// and Windows may end the process before exec() returns and any window is destroyed. main therefore
// connects commitDataRequest and aboutToQuit to the main window, which syncs its journal, then ends it and
// closes the port.
#include "TerminationSignals.h"

struct TerminationSignals::Platform
{};

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() = default;
