// On Linux Qt prints through CUPS, which keeps the status of the last request per thread; Qt hands over
// the job as its last request.
#include "PrintJobStatus.h"

#include <cups/cups.h>

QString lastPrintJobRefusal()
{
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        return QString::fromUtf8(cupsLastErrorString());
    return {};
}
