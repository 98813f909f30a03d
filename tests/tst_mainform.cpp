// The main window as the user meets it: start-up paths, the status bar, the menu commands, receiving
// through a real pseudo-terminal while dialogs are open, and the application's error box.
#include "About.h"
#include "Application.h"
#include "ConfigFolder.h"
#include "DesignedFont.h"
#include "FinalPeriod.h"
#include "MainWindowTesting.h"
#include "Messages.h"
#include "ModalDriver.h"
#include "PortSetting.h"
#include "PtyPair.h"
#include "SerialDrv.h"
#include "TestFiles.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPrinterInfo>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// The port in use as the window shows it: SelectedComPort, the port and connection panels, and the
// device the driver has open.
QStringList connectionShown(const TMainForm &form)
{
    // Callers compare the whole list at once, so the order here is the order of their expected
    // values, for example {"4", "COM4", "Connected", device path}. The device name comes from the
    // driver itself, which catches panels that claim a port the driver did not open.
    return {QString::number(SelectedComPort), panelText(form, "Panel2"), panelText(form, "Panel4"),
            form.serialDriver()->deviceName()};
}

// topLevelWidgets() also returns windows that were constructed but never shown, such as the help
// window and the about box held by FumoWindows, so the visibility test decides. Taken before and
// after a command, the difference of two such lists is what the command opened.
QWidgetList shownWindows()
{
    QWidgetList shown;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible())
            shown << window;
    }
    return shown;
}

// Formatted through the system locale, so the expected text follows the date style of the machine
// the test runs on instead of a fixed pattern.
QString today()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}

// The ways of leaving the settings dialog without OK, after picking the given item (none when empty).
void addLeavingWithoutOk()
{
    // Each row carries a function, which the test queues in its ModalDriver as the answer to the
    // settings dialog. The explicit ModalDriver::Answer(...) around it is needed because QtTest
    // checks that the type streamed into a row is exactly the type of the column.
    QTest::addColumn<ModalDriver::Answer>("leave");
    QTest::newRow("Escape, nothing chosen") << ModalDriver::Answer(ModalDriver::pressEscape);
    // Both tests that use these rows map COM2 to a working pseudo-terminal. If the dropped choice
    // were taken after all, the form would connect to it and the checks on port number and panels
    // would fail.
    QTest::newRow("Escape after choosing COM 2") << ModalDriver::Answer([](QWidget *dialog) {
        clickPortItem(dialog, QStringLiteral("COM 2"));
        ModalDriver::pressEscape(dialog);
    });
    // close() sends the dialog a close event, a different way in than the Escape key, and it must
    // have the same result.
    QTest::newRow("window manager's close after choosing COM 2") << ModalDriver::Answer([](QWidget *dialog) {
        clickPortItem(dialog, QStringLiteral("COM 2"));
        dialog->close();
    });
}

// Only the beginning of the error box's text. The reason for the failure follows on a new line, so
// tests compare with startsWith().
const QString kCheckSettings = QStringLiteral("Check COM port settings and try again");
const QString kCouldNotLoad =
    QStringLiteral("Could not load the COM port settings.\nSelect the COM port in the next screen.");

} // namespace

// Each test builds its own world in a fixed order: the pseudo-terminal first, because its path
// goes into the ini text, then the ConfigFolder, then the form, whose constructor already reads
// the setting and connects. Where start-up may open a box, the ModalDriver must exist before the
// form, since the constructor does not return until the box is answered. SelectedComPort is global
// and outlives a single test.
class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this slot once, before the first test function, so the application is set up
    // before any form is built.
    void initTestCase() { setUpApplication(); }

    void finalPeriod_data();
    void finalPeriod();

    void validSettingConnectsWithoutAsking();
    void missingSettingAsksThenConnects();
    void startupDialogLeftWithoutOkGoesOnUnconnected_data();
    void startupDialogLeftWithoutOkGoesOnUnconnected();
    void unusablePortIsReportedWithItsReason();

    void windowAndMenuAreAsDesigned();
    void eachMenuItemOpensItsCommand_data();
    void eachMenuItemOpensItsCommand();
    void transferSamplesOnlyReminds();
    void settingsChoosesAndReconnects();
    void settingsLeftWithoutOkChangesNothing_data();
    void settingsLeftWithoutOkChangesNothing();
    void exitStoresTheSetting();
    void exitKeepsRunningWhenStoringFails();
#ifdef Q_OS_WIN
    void legacyIniKeepsThePort_data();
    void legacyIniKeepsThePort();
#endif
    void closeBoxDoesNotStore();
    void closingTheMainWindowClosesTheOthers_data();
    void closingTheMainWindowClosesTheOthers();

    void receivingContinuesDuringModalBoxes();
    void aboutBoxIsModelessAndReceivingGoesOn();
};

// The rows pin down a rule on the last character's code: a period is added only when that code is
// greater than the period's own, 46. A comma (44) or a quote (34) therefore ends the text as it
// is, while a slash (47), the nearest code above, gets a period, as do digits and letters.
void TestMainForm::finalPeriod_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Unable to write to /x/fumo.ini"
                            << "Unable to write to /x/fumo.ini.";
    QTest::newRow("period") << "Done."
                            << "Done.";
    QTest::newRow("exclamation sorts before") << "Stop!"
                                              << "Stop!";
    QTest::newRow("closing parenthesis sorts before") << "(busy)"
                                                      << "(busy)";
    QTest::newRow("comma sorts before") << "a,"
                                        << "a,";
    QTest::newRow("slash sorts after") << "see /dev/"
                                       << "see /dev/.";
    QTest::newRow("digit") << "error 5"
                           << "error 5.";
    QTest::newRow("quote sorts before") << "Cannot create file \"x\""
                                        << "Cannot create file \"x\"";
    // The last letter is U+00FC, 252, which is above 46 and so gets a period. A comparison in
    // signed 8-bit characters would see its bytes as negative and leave the period out.
    QTest::newRow("non-ASCII letter")
        << QString::fromUtf8("Fehler: Datei äöü") << QString::fromUtf8("Fehler: Datei äöü.");
    // There is no last character to look at, and the result must stay empty rather than become a
    // lone period.
    QTest::newRow("empty") << ""
                           << "";
}

void TestMainForm::finalPeriod()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(withFinalPeriod(text), shown);
}

void TestMainForm::validSettingConnectsWithoutAsking()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    // The place in the list gives the port number: the first path becomes COM1, and an empty
    // string leaves its number unmapped. The first argument is the stored Comport value.
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    // Created before the form although no answer is queued: a box opened during construction would
    // be recorded, and the check for an empty list would then fail.
    ModalDriver modals;
    TMainForm form;
    QVERIFY(modals.seen().isEmpty());
    QCOMPARE(SelectedComPort, 1);
    QCOMPARE(panelText(form, "Panel2"), QStringLiteral("COM1"));
    QCOMPARE(panelText(form, "Panel4"), QStringLiteral("Connected"));
    QCOMPARE(panelText(form, "Panel3"), today());
    QVERIFY(form.serialDriver()->IsPortOpen());
    QCOMPARE(form.serialDriver()->pollInterval(), TSerialDriver::kMinimumPollInterval);
}

void TestMainForm::missingSettingAsksThenConnects()
{
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    // There is no [Application] section and so no stored port, which is what makes the form ask.
    // COM2 is mapped all the same, so that the choice made in the dialog can connect.
    const ConfigFolder config("[Ports]\nCOM2=" + pty.slavePath().toLocal8Bit() + "\n");
    const QByteArray before = config.read();
    // Answers are used in the order they are queued, one for each box: first the notice that the
    // settings could not be loaded, then the settings dialog. Both are needed before the
    // constructor below can return.
    ModalDriver modals;
    modals.then(ModalDriver::pressOk);
    // Sent while the dialog is up and the port not yet open: the port is opened once, and so the
    // record waits in it until the first read.
    modals.then([&](QWidget *dialog) {
        QVERIFY(pty.send("queued\n"));
        choosePort(QStringLiteral("COM 2"))(dialog);
    });
    TMainForm form;

    QCOMPARE(modals.seen().size(), 2);
    QCOMPARE(modals.seen()[0].caption, QStringLiteral("Information"));
    QCOMPARE(modals.seen()[0].text, kCouldNotLoad);
    QCOMPARE(modals.seen()[1].caption, QStringLiteral("Settings"));
    QCOMPARE(SelectedComPort, 2);
    // The dialog's item is written "COM 2" with a space, the panel shows "COM2" without one.
    QCOMPARE(panelText(form, "Panel2"), QStringLiteral("COM2"));
    QCOMPARE(panelText(form, "Panel4"), QStringLiteral("Connected"));
    QCOMPARE(config.read(), before); // stored only by Exit
    // Windows reads the line through Win32, which keeps what the port holds when it opens.
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0) && !defined(Q_OS_WIN)
    QEXPECT_FAIL("", "Qt 6.8's QSerialPort::open() discards what the line received before it", Abort);
#endif
    QTRY_COMPARE(form.transcript().lineCount(), qsizetype(2));
    QCOMPARE(form.transcript().line(0), QByteArrayView("queued"));
}

void TestMainForm::startupDialogLeftWithoutOkGoesOnUnconnected_data()
{
    addLeavingWithoutOk();
}

// With no setting to keep, leaving the dialog goes on as an invalid port does: one connection
// attempt, one report, and the choice made in the dialog is not taken.
void TestMainForm::startupDialogLeftWithoutOkGoesOnUnconnected()
{
    QFETCH(ModalDriver::Answer, leave);
    PtyPair pty;
    // As in the test above there is no stored port, but COM2 leads to a device that opens. Staying
    // unconnected therefore shows that the choice was dropped, not that the port was unusable.
    const ConfigFolder config("[Ports]\nCOM2=" + pty.slavePath().toLocal8Bit() + "\n");
    const QByteArray before = config.read();
    ModalDriver modals;
    // Two answers for three boxes: OK for the notice, the row's way of leaving for the settings
    // dialog. The error box that follows has none queued and gets the driver's default, Escape.
    modals.then(ModalDriver::pressOk);
    modals.then(leave);
    TMainForm form;

    QCOMPARE(modals.seen().size(), 3);
    QCOMPARE(modals.seen()[1].caption, QStringLiteral("Settings"));
    QCOMPARE(modals.seen()[2].caption, QStringLiteral("Error"));
    QVERIFY(modals.seen()[2].text.startsWith(kCheckSettings));
    QVERIFY(!form.serialDriver()->IsPortOpen());
    // Zero is the value for no port chosen. It is passed on like any other number, which is why
    // the panel reads "COM0" and the connection attempt fails with the usual report.
    QCOMPARE(SelectedComPort, 0);
    QCOMPARE(panelText(form, "Panel2"), QStringLiteral("COM0"));
    QCOMPARE(panelText(form, "Panel4"), QStringLiteral("Not Connected!"));
    QCOMPARE(config.read(), before);
}

void TestMainForm::unusablePortIsReportedWithItsReason()
{
    // The stored port is a valid number with a mapping, so the form does not open the settings
    // dialog. Only opening the device fails, hence exactly one box.
    const ConfigFolder config("[Application]\nComport=3\n[Ports]\nCOM3=/dev/fumo-no-such-device\n");
    ModalDriver modals;
    TMainForm form;
    QCOMPARE(modals.seen().size(), 1);
    QCOMPARE(modals.seen()[0].caption, QStringLiteral("Error"));
    QVERIFY2(modals.seen()[0].text.startsWith(kCheckSettings + QLatin1Char('\n')),
             qPrintable(modals.seen()[0].text));
    QVERIFY2(modals.seen()[0].text.contains(QLatin1String("/dev/fumo-no-such-device")),
             qPrintable(modals.seen()[0].text));
    QCOMPARE(panelText(form, "Panel4"), QStringLiteral("Not Connected!"));
    // The panel has room for the short state only, so the reason stays available in its tooltip
    // after the error box is gone.
    QVERIFY(form.findChild<QLabel *>(QStringLiteral("Panel4"))
                ->toolTip()
                .contains(QLatin1String("/dev/fumo-no-such-device")));
}

void TestMainForm::windowAndMenuAreAsDesigned()
{
    PtyPair pty;
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    TMainForm form;
    form.show();
    // Sizes are read only once the window is really on screen, because before that the layout may
    // not have been applied.
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QStringLiteral("Fumolex Transfer Program"));
    // The height of 334 is made up of 306 for the text area, a gap of 3 and 25 for the status bar.
    QCOMPARE(form.centralWidget()->size(), QSize(482, 334));
    QCOMPARE(form.minimumSize(), form.maximumSize()); // a fixed border: not resizable
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(form.font().families(), kDesignedFontFamilies);
    // pixelSize() returns -1 for a font set in points, so this also proves that the size is given
    // in pixels and does not grow with the screen's resolution.
    QCOMPARE(form.font().pixelSize(), 11);

    struct Place
    {
        const char *name;
        QRect geometry;
    };
    // geometry() is relative to the parent widget. The status panels leave a margin of 3: Panel2
    // starts at 3, and Panel3 ends at 415 + 64 = 479 in a width of 482.
    for (const Place &place : {Place{"Panel5", {0, 0, 482, 306}}, Place{"Panel2", {3, 3, 65, 19}},
                               Place{"Panel4", {72, 3, 94, 19}}, Place{"Panel3", {415, 3, 64, 19}}}) {
        const auto *widget = form.findChild<QWidget *>(QLatin1String(place.name));
        QVERIFY2(widget, place.name);
        QCOMPARE(widget->geometry(), place.geometry);
    }
    const auto *memo = form.findChild<QWidget *>(QStringLiteral("Memo"));
    QVERIFY(memo && !memo->isEnabled());
    QCOMPARE(memo->geometry(), QRect(0, 0, 482, 306));
    const auto *statusBar = form.findChild<QWidget *>(QStringLiteral("Panel1"));
    QCOMPARE(statusBar->height(), 25);
    // QRect::bottom() is top + height - 1, so in a central widget 334 high the last row is 333,
    // and the bar, 25 high, starts at 309.
    QCOMPARE(statusBar->geometry().bottom(), form.centralWidget()->height() - 1);

    const QList<QAction *> menus = form.menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QStringLiteral("&Program"));
    QCOMPARE(menus[1]->text(), QStringLiteral("&Help"));
    QStringList program;
    for (const QAction *action : menus[0]->menu()->actions()) {
        // Separators are written as "-" so that one comparison covers the items, their order and
        // their grouping.
        program << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QVERIFY(action->shortcut().isEmpty());
    }
    QCOMPARE(program, (QStringList{"&Transfer samples", "&Save as Text...", "-", "Printer set&up...",
                                   "&Print...", "-", "S&ettings...", "-", "E&xit"}));
    QStringList help;
    for (const QAction *action : menus[1]->menu()->actions())
        help << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(help, (QStringList{"&Using this program...", "&Feedback...", "-", "&About..."}));
}

void TestMainForm::eachMenuItemOpensItsCommand_data()
{
    // The object name of the QAction, by which the test finds it; the row's own name is the label
    // for the reader.
    QTest::addColumn<QString>("item");
    // The modal box or dialog that opens first, if any: its class, caption (not checked when null) and text.
    QTest::addColumn<QString>("modal");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("window"); // the title of the window shown beside the main window, if any
    QTest::addColumn<bool>("closes");    // the main window

    QTest::newRow("Transfer samples")
        << u"Downloading1"_s << u"QMessageBox"_s << u"Information"_s
        << u"Select the transfer option on the Fumolex.\nYou can do this any time, as long as this program "
           "is running\nand the settings are OK!"_s
        << QString() << false;
    // Qt names the file dialog.
    QTest::newRow("Save as Text") << u"Save1"_s << u"QFileDialog"_s << QString() << QString() << QString()
                                  << false;
    // ctest gives the test the queue of the printing test's private CUPS scheduler where there is one;
    // elsewhere the test sees no printer, and the printer items say so instead of opening their dialogs.
    if (qEnvironmentVariableIsEmpty("FUMO_CUPS_QUEUE")) {
        const QString noPrinter = u"No printer is installed. Install a printer, then try again."_s;
        QTest::newRow("Printer setup, no printer")
            << u"Printer1"_s << u"QMessageBox"_s << kApplicationTitle << noPrinter << QString() << false;
        QTest::newRow("Print, no printer")
            << u"Print1"_s << u"QMessageBox"_s << kApplicationTitle << noPrinter << QString() << false;
    } else {
        QTest::newRow("Printer setup")
            << u"Printer1"_s << u"QPrintDialog"_s << u"Printer Setup"_s << QString() << QString() << false;
        QTest::newRow("Print") << u"Print1"_s << u"QPrintDialog"_s << u"Print"_s << QString() << QString()
                               << false;
    }
    QTest::newRow("Settings") << u"Settings1"_s << u"TfrmSetting"_s << u"Settings"_s << QString() << QString()
                              << false;
    // Exit opens no box here because the stored setting can be written. The only expected effect
    // is that the main window goes away.
    QTest::newRow("Exit") << u"Exit1"_s << QString() << QString() << QString() << QString() << true;
    QTest::newRow("Using this program") << u"Usingthisprogram1"_s << QString() << QString() << QString()
                                        << u"Help using this program"_s << false;
    QTest::newRow("Feedback") << u"Feedback1"_s << QString() << QString() << QString() << u"Feedback"_s
                              << false;
    QTest::newRow("About") << u"About1"_s << QString() << QString() << QString() << u"About"_s << false;
}

// Each item of the menu, triggered as the menu does, opens what its command opens first: a modal box or
// dialog (answered with Escape), a window beside the main window, or the end of the main window.
void TestMainForm::eachMenuItemOpensItsCommand()
{
    QFETCH(QString, item);
    QFETCH(QString, modal);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(QString, window);
    QFETCH(bool, closes);

    // The printers are the ones the rows expect: the test's own queue, or none at all.
    const QString queue = qEnvironmentVariable("FUMO_CUPS_QUEUE");
    QCOMPARE(QPrinterInfo::availablePrinterNames(), queue.isEmpty() ? QStringList() : QStringList{queue});
    PtyPair pty;
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    // The full set of windows is needed instead of a lone form, since the help, feedback and about
    // commands show windows that live beside it.
    FumoWindows windows;
    TMainForm &form = windows.mainForm;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *action = form.findChild<QAction *>(item);
    QVERIFY2(action, qPrintable(item));
    // Taken after the main window is on screen, so that it does not count as opened by the
    // command.
    const QWidgetList shownBefore = shownWindows();

    // Created after start-up, so that seen() holds only what the command opens. No answer is
    // queued, so a box is left with Escape, and a printer or file dialog ends without doing its
    // work.
    ModalDriver modals;
    // The checks below need no waiting: a command that opens a modal box returns here only when
    // that box has been answered.
    action->trigger();

    QStringList seen;
    for (const ModalDriver::Seen &box : modals.seen())
        seen << box.className;
    QCOMPARE(seen, modal.isEmpty() ? QStringList() : QStringList{modal});
    if (!modal.isEmpty()) {
        // The test is for null, not empty: a row with QString() leaves the caption open, as for
        // the file dialog, whose title comes from Qt.
        if (!caption.isNull())
            QCOMPARE(modals.seen()[0].caption, caption);
        // Compared in rows without a text too. A null QString equals an empty one, so for those
        // dialogs the driver must have recorded no message.
        QCOMPARE(modals.seen()[0].text, text);
    }
    QStringList opened;
    for (const QWidget *shown : shownWindows()) {
        if (!shownBefore.contains(shown))
            opened << shown->windowTitle();
    }
    QCOMPARE(opened, window.isEmpty() ? QStringList() : QStringList{window});
    QCOMPARE(form.isVisible(), !closes);
}

void TestMainForm::transferSamplesOnlyReminds()
{
    PtyPair pty;
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    TMainForm form;
    ModalDriver modals;
    modals.then(ModalDriver::pressOk);
    form.Downloading1Click();
    QCOMPARE(modals.seen().size(), 1);
    QCOMPARE(modals.seen()[0].caption, QStringLiteral("Information"));
    QCOMPARE(modals.seen()[0].text,
             QStringLiteral("Select the transfer option on the Fumolex.\n"
                            "You can do this any time, as long as this program is running\n"
                            "and the settings are OK!"));
}

void TestMainForm::settingsChoosesAndReconnects()
{
    PtyPair first;
    PtyPair second;
    const ConfigFolder config("[Application]\nComport=1\n[Ports]\nCOM1=" + first.slavePath().toLocal8Bit() +
                              "\nCOM4=" + second.slavePath().toLocal8Bit() + "\n");
    TMainForm form;
    ModalDriver modals;
    modals.then(choosePort(QStringLiteral("COM 4")));
    form.Settings1Click();
    // The device path is the telling part: it shows that the driver left the first terminal and
    // opened the second, not just that the panels changed.
    QCOMPARE(connectionShown(form), (QStringList{"4", "COM4", "Connected", second.slavePath()}));

    QVERIFY(second.send("abc\n"));
    QTRY_COMPARE(form.transcript().lineCount(), qsizetype(2));
    QCOMPARE(form.transcript().line(0), QByteArrayView("abc"));
}

void TestMainForm::settingsLeftWithoutOkChangesNothing_data()
{
    addLeavingWithoutOk();
}

// The port stays open without a break: a record sent while the dialog is up arrives, and Exit stores
// the port that was in use.
void TestMainForm::settingsLeftWithoutOkChangesNothing()
{
    QFETCH(ModalDriver::Answer, leave);
    PtyPair first;
    PtyPair second;
    const ConfigFolder config("[Application]\nComport=1\n[Ports]\nCOM1=" + first.slavePath().toLocal8Bit() +
                              "\nCOM2=" + second.slavePath().toLocal8Bit() + "\n");
    TMainForm form;
    form.show();
    ModalDriver modals;
    // The dialog is left whatever happens, so that a failure cannot keep it open.
    modals.then([&](QWidget *dialog) {
        // qWaitFor() runs the event loop inside the dialog's own, which lets the form read the
        // port meanwhile. Its result is ignored because the same count is checked once the dialog
        // is gone.
        if (first.send("during\n"))
            (void)QTest::qWaitFor([&] { return form.transcript().lineCount() == 2; });
        leave(dialog);
    });
    form.Settings1Click();

    // Compared at once, without QTRY_COMPARE: the record must have arrived while the dialog was
    // up, so a late arrival counts as a failure.
    QCOMPARE(form.transcript().lineCount(), qsizetype(2));
    QCOMPARE(form.transcript().line(0), QByteArrayView("during"));
    QCOMPARE(modals.seen().size(), 1);
    QCOMPARE(connectionShown(form), (QStringList{"1", "COM1", "Connected", first.slavePath()}));
    QVERIFY(first.send("after\n"));
    QTRY_COMPARE(form.transcript().lineCount(), qsizetype(3));
    QCOMPARE(form.transcript().line(1), QByteArrayView("after"));

    // Exit is what writes the setting, so this shows that the choice of COM 2 did not linger in
    // anything it stores.
    form.Exit1Click();
    QVERIFY(config.read().contains("Comport=1\n"));
}

void TestMainForm::exitStoresTheSetting()
{
    PtyPair pty;
    // The comment, the CRLF line ends and the hexadecimal number are there to be preserved or
    // normalised: 0x01 is read as port 1, and storing writes it back as plain "1".
    const QByteArray ini = "; written by hand\r\n[Application]\r\nComport=0x01\r\n[Ports]\r\nCOM1=" +
                           pty.slavePath().toLocal8Bit() + "\r\n";
    const ConfigFolder config(ini);
    TMainForm form;
    // Shown first, because a form that was never visible would pass the check after Exit without
    // proving anything.
    form.show();
    form.Exit1Click();
    QVERIFY(!form.isVisible());
    // Expected is the original text with only the number changed, so the comparison covers the
    // comment, the line ends and the [Ports] section byte for byte.
    QByteArray expected = ini;
    expected.replace("0x01", "1");
    QCOMPARE(config.read(), expected);
}

#ifdef Q_OS_WIN
void TestMainForm::legacyIniKeepsThePort_data()
{
    QTest::addColumn<bool>("inVirtualStore");
    QTest::addColumn<bool>("inWindowsFolder");
    QTest::newRow("Windows folder") << false << true;
    QTest::newRow("VirtualStore") << true << false;
    QTest::newRow("VirtualStore before the Windows folder") << true << true;
}

// fumo.ini as an earlier installation left it keeps the port and its [Ports] until fumo has its own, which
// starts as a copy; the old files stay as they were.
void TestMainForm::legacyIniKeepsThePort()
{
    QFETCH(bool, inVirtualStore);
    QFETCH(bool, inWindowsFolder);
    PtyPair pty;
    QVERIFY2(!pty.slavePath().isEmpty(), qPrintable(pty.error()));
    const ConfigFolder config;
    // The order matters: index 0 is the VirtualStore file and index 1 the one in the Windows
    // folder. The arrays contents and present below follow it.
    const QStringList legacy = legacyFumoIniPaths();
    QCOMPARE(legacy.size(), 2);
    const QByteArray kept = "; old installation\r\n" + iniWithPorts("2", {QString(), pty.slavePath()});
    const QByteArray older = "[Application]\r\nComport=3\r\n[Ports]\r\nCOM3=COM99\r\n";
    // The file that should win always holds kept. With both present, the VirtualStore gets kept
    // (port 2) and the Windows folder older (port 3), so reading the wrong one shows up as port 3.
    // With only the Windows folder, that file gets kept.
    const QByteArray contents[] = {kept, inVirtualStore ? older : kept};
    const bool present[] = {inVirtualStore, inWindowsFolder};
    // Set up before any file is written, so the files also go when a failing check returns early
    // from the test.
    const auto removeLegacy = qScopeGuard([&] {
        for (const QString &path : legacy)
            QFile::remove(path);
    });
    for (int i = 0; i < 2; ++i) {
        // A file left from an earlier run would turn an "absent" row into a "present" one, so both
        // paths are cleared first.
        QFile::remove(legacy[i]);
        if (!present[i])
            continue;
        QVERIFY(QDir().mkpath(QFileInfo(legacy[i]).path()));
        QVERIFY(writeFile(legacy[i], contents[i]));
    }

    ModalDriver modals;
    TMainForm form;
    form.show();
    QVERIFY(modals.seen().isEmpty());
    QCOMPARE(connectionShown(form), (QStringList{"2", "COM2", "Connected", pty.slavePath()}));
    // Starting up only reads the old file; fumo's own ini must not appear before Exit.
    QVERIFY(!config.iniExists());

    form.Exit1Click();
    // The port in use is still 2, the number already in the text, so the new file comes out
    // identical to the old one, its comment included.
    QCOMPARE(config.read(), kept);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(QFile::exists(legacy[i]), present[i]);
        if (present[i])
            QCOMPARE(readFile(legacy[i]), contents[i]);
    }
}
#endif

void TestMainForm::exitKeepsRunningWhenStoringFails()
{
    PtyPair pty;
    auto config = std::make_unique<ConfigFolder>(iniWithPorts("1", {pty.slavePath()}));
    const QString folder = config->path();
    TMainForm form;
    form.show();
    // The configuration folder turns into a plain file: nothing can be written below it, not even by root.
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    // Guards run in reverse order of declaration, so the file is removed before blocker is
    // destroyed. That works on Windows too because blocker is closed below, where an open file
    // could not be deleted.
    const auto removeBlocker = qScopeGuard([&folder] { QFile::remove(folder); });
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    ModalDriver modals;
    modals.then(ModalDriver::pressOk);
    form.Exit1Click();
    QCOMPARE(modals.seen().size(), 1);
    QCOMPARE(modals.seen()[0].caption, QStringLiteral("Fumolex Transfer Software"));
    // The message shows the path with the platform's separators, backslashes on Windows, so the
    // expected text has to be converted the same way.
    QCOMPARE(modals.seen()[0].text,
             QStringLiteral("Unable to write to %1.").arg(QDir::toNativeSeparators(config->iniPath())));
    // A failed store cancels the exit: the box is answered and the program goes on with its window
    // open.
    QVERIFY(form.isVisible());
}

void TestMainForm::closeBoxDoesNotStore()
{
    PtyPair pty;
    const QByteArray ini = "[Application]\nComport=2\n[Ports]\nCOM2=" + pty.slavePath().toLocal8Bit() + "\n";
    const ConfigFolder config(ini);
    TMainForm form;
    form.show();
    ModalDriver modals;
    // COM1 has no entry in [Ports]. Whether it connects is not checked here; what counts is that
    // the port in use now differs from the stored one.
    modals.then(choosePort(QStringLiteral("COM 1")));
    form.Settings1Click();
    // Without this the final comparison could pass simply because nothing had changed.
    QCOMPARE(SelectedComPort, 1);
    QVERIFY(form.close());
    QCOMPARE(config.read(), ini);
}

void TestMainForm::closingTheMainWindowClosesTheOthers_data()
{
    QTest::addColumn<int>("window"); // 0 help, 1 feedback, 2 about box
    QTest::addColumn<bool>("byExit");
    // The index is shared: names here and the arrays secondary and open in the test must keep the
    // same order of help, feedback, about box.
    const char *names[] = {"help", "feedback", "about box"};
    for (int window = 0; window < 3; ++window) {
        QTest::addRow("%s open, close box", names[window]) << window << false;
        QTest::addRow("%s open, Exit", names[window]) << window << true;
    }
}

// The program ends when its last window closes, so a secondary window left open would keep it running,
// and holding the port.
void TestMainForm::closingTheMainWindowClosesTheOthers()
{
    QFETCH(int, window);
    QFETCH(bool, byExit);
    PtyPair pty;
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    FumoWindows windows;
    TMainForm &form = windows.mainForm;
    form.show();
    QWidget *const secondary[] = {&windows.helpWindow, &windows.feedbackWindow, &windows.aboutBox};
    const std::function<void()> open[] = {[&] { form.Usingthisprogram1Click(); },
                                          [&] { form.Feedback1Click(); }, [&] { form.About1Click(); }};
    // Opened through the same command the menu uses, then checked, so that being hidden at the end
    // really means it was closed.
    open[window]();
    QVERIFY(secondary[window]->isVisible());

    // The application's own loop, as main runs it: it must end when the main window closes. The guard
    // only stops a loop that would otherwise never end.
    QTimer::singleShot(0, &form, [&] { byExit ? form.Exit1Click() : void(form.close()); });
    QTimer guard;
    guard.setSingleShot(true);
    // Exit code 1 tells a forced stop from a normal end: when the last window closes, exec()
    // returns 0, which is what the comparison expects. The guard waits 10 seconds.
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!form.isVisible());
    QVERIFY(!secondary[window]->isVisible());
}

void TestMainForm::receivingContinuesDuringModalBoxes()
{
    PtyPair pty;
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    TMainForm form;
    form.show();
    ModalDriver modals;
    // While the reminder is open, a record arrives; the box is answered only once it is in the transcript.
    modals.then([&](QWidget *box) {
        // The literal is split after \x02 because a hexadecimal escape takes in every hex digit
        // that follows; written in one piece it would swallow the 1.
        QVERIFY(pty.send(QByteArray("\x02"
                                    "1,2\x04\r\n",
                                    8)));
        QTRY_COMPARE(form.transcript().lineCount(), qsizetype(2));
        ModalDriver::pressOk(box);
    });
    form.Downloading1Click();
    // The control bytes 0x02 and 0x04 each become a space, the carriage return is kept, and the
    // line feed ends the line without being part of it.
    QCOMPARE(form.transcript().line(0), QByteArrayView(" 1,2 \r"));
}

void TestMainForm::aboutBoxIsModelessAndReceivingGoesOn()
{
    PtyPair pty;
    const ConfigFolder config(iniWithPorts("1", {pty.slavePath()}));
    FumoWindows windows;
    windows.mainForm.show();
    windows.mainForm.About1Click();
    TAboutBox &about = windows.aboutBox;
    QVERIFY(about.isVisible());
    // A modal box would block the main window; this one leaves it usable while it is open.
    QVERIFY(!about.isModal());
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.size(), QSize(261, 110));
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("ProductName"))->text(),
             QStringLiteral("Fumolex Communication Software"));
    QCOMPARE(about.findChild<QLabel *>(QStringLiteral("Version"))->text(), QStringLiteral("Version: 1.1"));
    QVERIFY(!about.findChild<QLabel *>(QStringLiteral("ProgramIcon"))->pixmap().isNull());

    // Twenty records sent while the box is open give 21 lines, the last one empty and waiting for
    // more.
    for (int record = 0; record < 20; ++record)
        QVERIFY(pty.send("record " + QByteArray::number(record) + "\r\n"));
    QTRY_COMPARE(windows.mainForm.transcript().lineCount(), qsizetype(21));

    windows.mainForm.About1Click(); // shown again: the same box, still shown
    QVERIFY(about.isVisible());
    // OK hides the about box only; unlike closing the main window, it must not take other windows
    // with it.
    QTest::mouseClick(about.findChild<QAbstractButton *>(QStringLiteral("OKButton")), Qt::LeftButton);
    QVERIFY(!about.isVisible());
    QVERIFY(windows.mainForm.isVisible());
}

// QTEST_MAIN creates a QApplication, which widgets need. The moc output is included below because
// the Q_OBJECT class is declared in this .cpp file and not in a header.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
