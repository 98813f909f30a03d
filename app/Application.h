// FumoWindows: every window of the program, created in start-up order and owned by the application.
#pragma once

#include "About.h"
#include "feedback.h"
#include "fumo.h"
#include "help.h"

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
