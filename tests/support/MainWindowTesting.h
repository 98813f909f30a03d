// Driving fumo's main window in the tests of the whole program: the status panels, the answers to the
// settings dialog and the save dialog, and fumo's windows connected to a fresh pseudo-terminal.
#pragma once

#include "Application.h"
#include "ConfigFolder.h"
#include "ModalDriver.h"
#include "PtyPair.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

// The text of a status panel of the main window (Panel2, Panel4 …), or "<no NAME>".
QString panelText(const TMainForm &form, const char *name);

// Clicks the given item of the settings dialog ("COM 1" …).
void clickPortItem(QWidget *dialog, const QString &item);
// Picks the given item of the settings dialog, then presses OK.
ModalDriver::Answer choosePort(const QString &item);
// Answers the save dialog as a user does: opens the path's folder, types its name into the file name field
// of Qt's own dialog and presses Return. A file dialog without that field, the platform's own, gets
// otherDialog once its folder is open; any other dialog gets Escape.
ModalDriver::Answer typeFileName(const QString &path,
                                 ModalDriver::Answer otherDialog = ModalDriver::pressEscape);

// fumo started as main starts it, with COM1 on a pseudo-terminal of its own, the main window shown: what
// a test of the whole road of a record starts from.
class ConnectedFumo
{
public:
    // Makes the pseudo-terminal, fumo.ini and the windows; false, with the reason in error(), when one of
    // them fails. A helper cannot stop its test, so the test does: QVERIFY2(fumo.start(), …).
    [[nodiscard]] bool start();
    QString error() const { return m_error; }

    PtyPair &pty() { return m_pty; }
    const ConfigFolder &config() const { return *m_config; }
    TMainForm &form() { return m_program->mainForm(); }

private:
    PtyPair m_pty;
    std::unique_ptr<ConfigFolder> m_config;
    std::unique_ptr<FumoProgram> m_program;
    QString m_error;
};
