// TMainForm: fumo's main window.
//
// Data flow: the serial driver polls the port on a timer and hands each received block to
// SerialDriverReceiveData, which gives it to the Reception: it extends the byte Transcript and goes, as it
// came, to the Journal, which keeps it on the disk until the transcript is saved; the Memo view repaints
// its tail. Save and print read the same Transcript. The port number (SelectedComPort) comes from fumo.ini
// or the settings dialog and is stored back only by Exit. When the open port is lost, the PortWatcher
// reopens it as soon as its device is back, and the transcript simply goes on. Once the window shows, it
// asks whether to restore what an earlier fumo left unsaved. The window itself is wiring and dialogs.
//
// The window's parts keep the names the program was designed with (fumo.ui):
//   ClientArea     the client area, 482 x 334, of a fixed size; the menu bar sits above it
//   Panel5         the frame that holds Memo, above the status bar
//   Memo           the transcript view, filling Panel5
//   Panel1         the status bar, holding three panels, left to right:
//     Panel2         the port: "COM" and SelectedComPort
//     Panel4         the connection: "Connected" or "Not Connected!", the reason in its tooltip
//     Panel3         the date, set again whenever the window becomes active
//   MainMenu1      the menu bar: P1 "Program" and Help1 "Help"; N1 to N4 are its separators
//   Downloading1   "Transfer samples": the reminder to start the transfer on the instrument
//   Save1, Printer1, Print1   save the transcript, choose the printer, print the transcript
//   Settings1, Exit1          choose the port; store the port and end
//   Usingthisprogram1, Feedback1, About1   the help window, the feedback window, the about box
// A menu item's handler is its name followed by Click (Save1Click). The members SerialDriver,
// SaveFileDialog, PrintDialog and PrinterSetupDialog are named as designed too; the window's other
// members are fumo's own and begin with m_.
#pragma once

#include "Reception.h"

#include <QMainWindow>
#include <QPrinter>
#include <memory>

class QFileDialog;
class QPrintDialog;
class TAboutBox;
class TSerialDriver;
class PortWatcher;
class ProfileFile;

namespace Ui {
class TMainForm;
}

// The COM port number counted from 1; valid from 1 to 12, 0 until loaded.
extern int SelectedComPort;

class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    // Creating the window loads the port setting (asking for it when it is not valid) and connects
    // the port, before the window is shown.
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // The windows that the Help menu shows; they belong to the application, not to this window.
    void setSecondaryWindows(TAboutBox *aboutBox, QWidget *helpWindow, QWidget *feedbackWindow);

    const Transcript &transcript() const { return m_reception.transcript(); }
    const Journal &journal() const { return m_reception.journal(); }
    TSerialDriver *serialDriver() const { return SerialDriver; }
    PortWatcher *portWatcher() const { return m_portWatcher; }
    QPrinter &printer() { return m_printer; }

    void LoadPortSetting();
    void StorePortSetting();
    void ConnectSelectedPort();
    // Asks whether to restore what earlier fumo processes received and did not save, when there is any;
    // asked once the window shows.
    void offerEarlierJournals();
    // The session ends, perhaps without this window being destroyed (Windows ends the process at logoff):
    // the journal ends as at a normal end and the port closes.
    void endSession();
    // Puts the journal on the disk now, when the session may be about to end.
    void syncJournal();

    // The menu commands, public so that the program's tests can drive them as the menu does.
    void Downloading1Click();
    void Save1Click();
    void Printer1Click();
    void Print1Click();
    void Settings1Click();
    void Exit1Click();
    void Usingthisprogram1Click();
    void Feedback1Click();
    void About1Click();

protected:
    void changeEvent(QEvent *event) override;
    // The program ends with this window: the secondary windows close with it.
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormActivate();
    void SerialDriverReceiveData(TSerialDriver *Sender, const char *DataPtr, qint32 DataSize);
    void showDate();
    void showConnection(bool connected, const QString &reason);
    void showJournalFailure(const QString &reason);
    int runPrintDialog(QPrintDialog *&dialog, const QString &name, void (*configure)(QPrintDialog &));

    std::unique_ptr<Ui::TMainForm> m_ui;
    std::unique_ptr<ProfileFile> m_settings;
    Reception m_reception; // the transcript and the journal of what this run received
    bool m_connected = false;
    QString m_connectionReason;
    QString m_journalFailure; // "Not kept on disk: ..." once the journal has stopped
    TSerialDriver *SerialDriver;
    PortWatcher *m_portWatcher; // reopens the port after it was lost
    QPrinter m_printer;
    QFileDialog *SaveFileDialog = nullptr;
    QPrintDialog *PrintDialog = nullptr;
    QPrintDialog *PrinterSetupDialog = nullptr;
    TAboutBox *m_aboutBox = nullptr;
    QWidget *m_helpWindow = nullptr;
    QWidget *m_feedbackWindow = nullptr;
};
