// On Windows printing does not go through CUPS: there is no refusal of its to read back.
#include "PrintJobStatus.h"

QString lastPrintJobRefusal()
{
    return {};
}
