// TerminationSignals on Windows: there are no such signals; the session's end closes the main window
// through the window system, as its close box does.
#include "TerminationSignals.h"

struct TerminationSignals::Platform
{};

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() = default;
