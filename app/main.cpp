// fumo: receives the sample records of a Fumolex instrument over a serial port, shows, saves and prints them.
#include "Application.h"
#include "ProcessTuning.h"
#include "TerminationSignals.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    ProcessTuning::tuneMemoryAllocator();
    QApplication app(argc, argv);
    setUpApplication();
    // Closing every window ends fumo as the close box does: open dialogs end, the main window takes
    // the others with it, and leaving main destroys the windows, which closes the port.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app,
                     &QApplication::closeAllWindows);
    FumoWindows windows;
    // Asked to stop while start-up was still asking for the port.
    if (TerminationSignals::received())
        return 0;
    TMainForm &form = windows.mainForm;
    // Windows may end the process at logoff or shutdown without returning from exec(): the journal goes
    // to the disk when the session asks to save, and ends with the port closed when the loop quits.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, &TMainForm::syncJournal);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, &TMainForm::endSession);
    form.show();
    form.offerEarlierJournals();
    // Asked to stop while asking about earlier journals: the windows are closed, and no loop would end.
    if (TerminationSignals::received())
        return 0;
    return app.exec();
}
