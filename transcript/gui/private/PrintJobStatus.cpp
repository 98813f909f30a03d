#include "PrintJobStatus.h"

#ifdef FUMO_HAVE_CUPS
#include <cups/cups.h>
#endif

QString lastPrintJobRefusal()
{
#ifdef FUMO_HAVE_CUPS
    // CUPS keeps the status of the last request per thread; Qt hands over the job as its last request.
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        return QString::fromUtf8(cupsLastErrorString());
#endif
    return {};
}
