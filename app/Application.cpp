#include "Application.h"

#include "Messages.h"
#include "WindowLook.h"

#include <QApplication>

FumoWindows::FumoWindows()
{
    mainForm.setSecondaryWindows(&aboutBox, &helpWindow, &feedbackWindow);
}

void setUpApplication()
{
    // Only the application name: a display name would be appended to every window title on Linux.
    QApplication::setApplicationName(kApplicationTitle);
    QApplication::setWindowIcon(programIcon());
    // Lets the desktop match the windows to fumo.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("fumo"));
    installFontSubstitutions();
}

FumoProgram::FumoProgram()
{
    setUpApplication();
    QObject::connect(&m_termination, &TerminationSignals::terminationRequested, qApp,
                     &QApplication::closeAllWindows);
}

FumoProgram::~FumoProgram() = default;

bool FumoProgram::start()
{
    m_windows = std::make_unique<FumoWindows>();
    // Asked to stop while start-up was still asking for the port.
    if (TerminationSignals::received())
        return false;
    TMainForm &form = m_windows->mainForm;
    // Windows may end the process at logoff or shutdown without returning from exec(): the journal goes
    // to the disk when the session asks to save, and ends with the port closed when the loop quits.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form, &TMainForm::syncJournal);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &form, &TMainForm::endSession);
    form.show();
    form.offerEarlierJournals();
    // Asked to stop while asking about earlier journals: the windows are closed, and no loop would end.
    return !TerminationSignals::received();
}
