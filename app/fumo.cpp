#include "fumo.h"

#include "About.h"
#include "Messages.h"
#include "PortConnection.h"
#include "PortSetting.h"
#include "PortWatcher.h"
#include "ProfileFile.h"
#include "SerialDrv.h"
#include "TerminationSignals.h"
#include "TranscriptFile.h"
#include "TranscriptPrinting.h"
#include "TranscriptSaveDialog.h"
#include "TranscriptView.h"
#include "WindowLook.h"
#include "setting.h"
#include "ui_fumo.h"

#include <QCloseEvent>
#include <QDate>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QPrintDialog>

int SelectedComPort = 0;

namespace {
// The question about what earlier fumo processes left: what comes back, how much of it no save holds, and
// what each answer does. Every line comes back, the saved ones too: the transcript is what the user saw.
QString restoreQuestion(const QString &when, qsizetype lines, qsizetype unsaved)
{
    if (lines == 1)
        return TMainForm::tr("fumo ended on %1 with 1 received line that was never saved. Restore it?\r"
                             "Yes puts the line back at the top of the transcript.\r"
                             "No deletes it for good.\r"
                             "Cancel keeps it, and fumo asks again at its next start.")
            .arg(when);
    const QString what =
        unsaved == lines ? TMainForm::tr("fumo ended on %1 with %2 received lines that were never saved.")
                               .arg(when)
                               .arg(lines)
                         : TMainForm::tr("fumo ended on %1 with %2 received lines, %3 of them never saved.")
                               .arg(when)
                               .arg(lines)
                               .arg(unsaved);
    return what + TMainForm::tr(" Restore them?\r"
                                "Yes puts all %1 lines back at the top of the transcript.\r"
                                "No deletes them for good.\r"
                                "Cancel keeps them, and fumo asks again at its next start.")
                      .arg(lines);
}
} // namespace

TMainForm::TMainForm(QWidget *parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::TMainForm>()),
      m_settings(std::make_unique<ProfileFile>(fumoIni())), SerialDriver(new TSerialDriver(this)),
      m_portWatcher(new PortWatcher(*SerialDriver, this)), m_printer(QPrinter::HighResolution)
{
    m_ui->setupUi(this);
    setWindowIcon(programIcon());
    setFont(windowFont());
    for (QLabel *panel : {m_ui->Panel2, m_ui->Panel4, m_ui->Panel3})
        panel->setFont(windowFont(9));
    // A single fixed border: the window keeps the size of its client area and menu.
    setFixedSize(sizeHint());
    m_ui->Memo->setTranscript(&m_reception.transcript());

    // Delay 0 asks for the shortest poll the driver allows (it raises it to kMinimumPollInterval, 10 ms):
    // the window wants each block as soon as it is read, and the driver never spins below that floor.
    SerialDriver->setComPortPollingDelay(0);
    SerialDriver->setDeviceNameLookup(deviceLookup(*m_settings));
    connect(SerialDriver, &TSerialDriver::OnReceiveData, this, &TMainForm::SerialDriverReceiveData);
    connect(m_portWatcher, &PortWatcher::statusChanged, this, &TMainForm::showConnection);
    connect(&m_reception, &Reception::received, m_ui->Memo, &TranscriptView::transcriptChanged);
    connect(&m_reception, &Reception::restored, this,
            [this] { m_ui->Memo->setTranscript(&m_reception.transcript()); });
    connect(&m_reception, &Reception::journalFailed, this, &TMainForm::showJournalFailure);

    connect(m_ui->Downloading1, &QAction::triggered, this, &TMainForm::Downloading1Click);
    connect(m_ui->Save1, &QAction::triggered, this, &TMainForm::Save1Click);
    connect(m_ui->Printer1, &QAction::triggered, this, &TMainForm::Printer1Click);
    connect(m_ui->Print1, &QAction::triggered, this, &TMainForm::Print1Click);
    connect(m_ui->Settings1, &QAction::triggered, this, &TMainForm::Settings1Click);
    connect(m_ui->Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
    connect(m_ui->Usingthisprogram1, &QAction::triggered, this, &TMainForm::Usingthisprogram1Click);
    connect(m_ui->Feedback1, &QAction::triggered, this, &TMainForm::Feedback1Click);
    connect(m_ui->About1, &QAction::triggered, this, &TMainForm::About1Click);

    FormCreate();
    centerOnScreen(this);
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate()
{
    LoadPortSetting();
    // Asked to stop while start-up asked for the port: connecting would only raise another box.
    if (TerminationSignals::received())
        return;
    ConnectSelectedPort();
    showDate();
    m_reception.start(Journal::defaultFolder(), QStringLiteral("COM%1").arg(SelectedComPort));
}

void TMainForm::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    QMainWindow::changeEvent(event);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    // The program runs until its last window closes; a help window left open would keep it running
    // and holding the port.
    for (QWidget *window : {static_cast<QWidget *>(m_aboutBox), m_helpWindow, m_feedbackWindow}) {
        if (window)
            window->close();
    }
}

void TMainForm::FormActivate()
{
    showDate();
}

void TMainForm::showDate()
{
    m_ui->Panel3->setText(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
}

void TMainForm::LoadPortSetting()
{
    SelectedComPort = loadComPort(*m_settings);
    if (isValidComPort(SelectedComPort))
        return;
    showInformation(nullptr, tr("Could not load the COM port settings.\r"
                                "Select the COM port in the next screen."));
    if (TerminationSignals::received())
        return;
    // Left without OK, no port is chosen; either way FormCreate then connects once.
    SelectedComPort = RunPortSettingsDialog(nullptr).value_or(0);
}

void TMainForm::StorePortSetting()
{
    storeComPort(*m_settings, SelectedComPort);
}

void TMainForm::ConnectSelectedPort()
{
    // The user's choice replaces a lost port being waited for; a chosen port that fails is not retried.
    m_portWatcher->stop();
    const ConnectionOutcome outcome = connectPort(*SerialDriver, SelectedComPort);
    m_ui->Panel2->setText(outcome.portText);
    showConnection(outcome.connected, outcome.reason);
    if (!outcome.connected)
        showError(isVisible() ? this : nullptr, tr("Check COM port settings and try again"), outcome.reason);
}

void TMainForm::showConnection(bool connected, const QString &reason)
{
    m_ui->Panel4->setText(connected ? tr("Connected") : tr("Not Connected!"));
    m_connected = connected;
    m_connectionReason = reason;
    QStringList tip{reason, m_journalFailure};
    tip.removeAll(QString());
    m_ui->Panel4->setToolTip(tip.join(QLatin1Char('\n')));
}

void TMainForm::showJournalFailure(const QString &reason)
{
    m_journalFailure = tr("Not kept on disk: %1").arg(reason);
    showConnection(m_connected, m_connectionReason);
}

void TMainForm::SerialDriverReceiveData(TSerialDriver *, const char *DataPtr, qint32 DataSize)
{
    m_reception.receive(DataPtr, DataSize);
}

void TMainForm::offerEarlierJournals()
{
    EarlierJournals earlier(Journal::defaultFolder());
    if (earlier.isEmpty())
        return;
    const QString when = QLocale::system().toString(earlier.ended().toLocalTime(), QLocale::ShortFormat);
    const Answer answer =
        askYesNoCancel(this, restoreQuestion(when, earlier.lineCount(), earlier.unsavedLineCount()));
    // Told to stop while asking: nobody answered, and the journals stay for the next start.
    if (TerminationSignals::received())
        return;
    switch (answer) {
    case Answer::Cancel:
        return;
    case Answer::No:
        earlier.remove();
        return;
    case Answer::Yes:
        break;
    }
    // Only what this fumo's own journal holds on the disk may leave the earlier ones.
    if (m_reception.restore(earlier.bytes()))
        earlier.remove();
}

void TMainForm::endSession()
{
    m_reception.finish();
    m_portWatcher->stop();
    SerialDriver->ClosePort();
}

void TMainForm::syncJournal()
{
    m_reception.sync();
}

void TMainForm::Downloading1Click()
{
    showInformation(this, tr("Select the transfer option on the Fumolex.\r"
                             "You can do this any time, as long as this program is running\r"
                             "and the settings are OK!"));
}

void TMainForm::Save1Click()
{
    if (!SaveFileDialog) {
        SaveFileDialog = new QFileDialog(this);
        SaveFileDialog->setObjectName(QStringLiteral("SaveFileDialog"));
        configureSaveDialog(*SaveFileDialog);
    }
    QString path;
    for (;;) {
        if (SaveFileDialog->exec() != QDialog::Accepted)
            return;
        const QString confirmed = SaveFileDialog->selectedFiles().value(0);
        path = savePath(confirmed);
        // The dialog asked about the name it confirmed; a file under the name written instead is asked
        // about here, and No goes back to the dialog as the dialog's own question does.
        if (path == confirmed || !QFileInfo::exists(path))
            break;
        const QString question = tr("%1 already exists.\rDo you want to replace it?");
        if (askConfirmation(this, question.arg(QFileInfo(path).fileName())))
            break;
    }
    if (runCommand(this, [&] { saveTranscript(m_reception.transcript(), path); }))
        m_reception.markSaved();
}

// Both print dialogs work on the one printer; each is made once and set up again before every use.
int TMainForm::runPrintDialog(QPrintDialog *&dialog, const QString &name, void (*configure)(QPrintDialog &))
{
    if (!dialog) {
        dialog = new QPrintDialog(&m_printer, this);
        dialog->setObjectName(name);
    }
    configure(*dialog);
    return dialog->exec();
}

void TMainForm::Printer1Click()
{
    if (runCommand(this, requireInstalledPrinter))
        runPrintDialog(PrinterSetupDialog, QStringLiteral("PrinterSetupDialog"), configurePrinterSetupDialog);
}

void TMainForm::Print1Click()
{
    if (!runCommand(this, requireInstalledPrinter))
        return;
    if (runPrintDialog(PrintDialog, QStringLiteral("PrintDialog"), configurePrintDialog) == QDialog::Accepted)
        runCommand(this, [&] { printTranscript(m_reception.transcript(), m_printer, m_ui->Memo->font()); });
}

void TMainForm::Settings1Click()
{
    const PortWatcher::Pause pause(*m_portWatcher);
    // Left without OK, the dialog changes nothing: the port stays open and keeps receiving.
    const std::optional<int> chosen = RunPortSettingsDialog(this);
    if (!chosen)
        return;
    SelectedComPort = *chosen;
    ConnectSelectedPort();
}

void TMainForm::Exit1Click()
{
    if (runCommand(this, [&] { StorePortSetting(); }))
        close();
}

void TMainForm::setSecondaryWindows(TAboutBox *aboutBox, QWidget *helpWindow, QWidget *feedbackWindow)
{
    m_aboutBox = aboutBox;
    m_helpWindow = helpWindow;
    m_feedbackWindow = feedbackWindow;
}

void TMainForm::Usingthisprogram1Click()
{
    showModeless(m_helpWindow);
}

void TMainForm::Feedback1Click()
{
    showModeless(m_feedbackWindow);
}

void TMainForm::About1Click()
{
    showModeless(m_aboutBox);
}
