// fumo's start-up, the one that main, the end-to-end tests and the benchmarks take; a test of one window
// may build FumoWindows alone. FumoWindows holds every window of the program, created in start-up order;
// FumoProgram starts them as a user's start does.
#pragma once

#include "About.h"
#include "TerminationSignals.h"
#include "feedback.h"
#include "fumo.h"
#include "help.h"

#include <memory>

struct FumoWindows
{
    // Creating the main window loads the port setting and connects the port; the other windows start hidden.
    FumoWindows();

    TMainForm mainForm;
    TAboutBox aboutBox;
    TfrmHelp helpWindow;
    TfrmFeedback feedbackWindow;
};

// The application-wide settings made before any window exists: title, icon, fonts.
void setUpApplication();

// fumo, started: under a QApplication that runs its event loop once start() returned true.
class FumoProgram
{
public:
    // The application's settings, and the system's requests to stop, which close every window as the
    // close box does: open dialogs end, and the main window takes the others with it.
    FumoProgram();
    ~FumoProgram();
    FumoProgram(const FumoProgram &) = delete;
    FumoProgram &operator=(const FumoProgram &) = delete;

    // Creates the windows (the port setting is loaded, asked for when it is missing, and the port
    // connected), ends the session with the journal on the disk and the port closed whenever the
    // application quits, shows the main window and asks about what earlier runs left unsaved. False when
    // a request to stop came meanwhile: the windows are closed, and no event loop should run.
    [[nodiscard]] bool start();

    // The main window, once start() has made it.
    TMainForm &mainForm() { return m_windows->mainForm; }

private:
    TerminationSignals m_termination;
    std::unique_ptr<FumoWindows> m_windows;
};
