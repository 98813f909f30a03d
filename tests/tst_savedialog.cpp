// "Save as Text..." as a user meets it, with the save dialog that the platform gives: Qt's own, or, run on
// a GNOME desktop (FUMO_PLATFORM_DIALOG=gtk, on an X display with a window manager), GTK's file chooser,
// typed into with the keyboard. Whatever the dialog, the file written is the name typed with ".csv"
// appended when it has none, and no existing file is replaced before somebody was asked about that very
// file.
#include "MainWindowTesting.h"
#include "Messages.h"
#include "ModalDriver.h"
#include "TestFiles.h"
#include "TranscriptSaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <memory>
#include <utility>
#include <vector>

namespace {

const QByteArray kRecord = "\x02"
                           "1,new\x04\r\n";
// The transcript of kRecord, saved.
const QByteArray kSaved = " 1,new \r\r\n\r\n";

// Whether the run is to meet GTK's file chooser instead of Qt's own dialog.
bool platformDialogWanted()
{
    return qEnvironmentVariable("FUMO_PLATFORM_DIALOG") == QLatin1String("gtk");
}

// Waits until the keyboard is in a dialog window of the platform's (a GTK window, which Qt does not know),
// then types the name ($1) as a user does and presses Return. GTK completes a typed name from the folder
// after a moment and may take a Return for that completion, so Return is pressed again while the same
// window keeps the keyboard. When the platform's dialog asks a question of its own next, $2 is the key
// pressed in it.
constexpr char kTypeIntoActiveDialog[] = R"sh(
active_dialog() {
    window=$(xdotool getactivewindow 2>/dev/null) &&
        xprop -id "$window" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG && echo "$window"
}
for i in $(seq 200); do
    chooser=$(active_dialog) && break
    sleep 0.05
done
[ -n "$chooser" ] || { echo "no dialog got the keyboard" >&2; exit 1; }
xdotool type --delay 20 "$1"
for i in 1 2 3 4 5; do
    sleep 0.6
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$chooser" ] || break
    xdotool key Return
done
[ -n "$2" ] || exit 0
for i in $(seq 100); do
    question=$(active_dialog) && [ "$question" != "$chooser" ] && break
    question=
    sleep 0.05
done
[ -n "$question" ] || { echo "the dialog asked no question" >&2; exit 1; }
sleep 0.3
xdotool key "$2"
)sh";

} // namespace

class TestSaveDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup() { m_fumo.reset(); }
    void savePathAppendsTheSuffix_data();
    void savePathAppendsTheSuffix();
    void savesUnderTheNameWritten_data();
    void savesUnderTheNameWritten();
    void onlyASaveThatWorkedLetsTheJournalGo_data();
    void onlyASaveThatWorkedLetsTheJournalGo();

private:
    // Answers the save dialog as a user does: types the name into it and presses Return; a question
    // that the platform's own dialog asks next is answered with dialogKey.
    ModalDriver::Answer typeName(const QString &name, const QString &dialogKey);
    // Waits for the typists that typeName started, each of which must have found what it typed into.
    void finishTypists();

    std::unique_ptr<ConnectedFumo> m_fumo;
    std::vector<std::unique_ptr<QProcess>> m_typists;
};

void TestSaveDialog::initTestCase()
{
    setUpApplication();
    // The dialog this run meets: no widgets of Qt's own inside it means the platform shows its own.
    QFileDialog dialog;
    configureSaveDialog(dialog);
    ModalDriver modals;
    bool platformDialog = false;
    modals.then([&](QWidget *shown) {
        platformDialog = !shown->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ModalDriver::pressEscape(shown);
    });
    dialog.exec();
    QCOMPARE(modals.seen().size(), 1);
    QVERIFY2(
        platformDialog == platformDialogWanted(),
        platformDialogWanted()
            ? "Qt shows its own save dialog, not GTK's: is qt6-gtk-platformtheme installed, and does the "
              "run have XDG_CURRENT_DESKTOP=GNOME and an X display?"
            : "the save dialog is not Qt's own");
}

void TestSaveDialog::init()
{
    m_fumo = std::make_unique<ConnectedFumo>();
    QVERIFY2(m_fumo->start(), qPrintable(m_fumo->error()));
    QVERIFY(m_fumo->pty().sendWhileReceiving(kRecord));
    QTRY_COMPARE(m_fumo->form().transcript().lineCount(), 2);
}

ModalDriver::Answer TestSaveDialog::typeName(const QString &name, const QString &dialogKey)
{
    // The platform's dialog runs inside this process's event loop: the keys come from outside.
    return typeFileName(m_fumo->config().filePath(name), [this, name, dialogKey](QWidget *dialog) {
        auto typist = std::make_unique<QProcess>();
        typist->setProcessChannelMode(QProcess::ForwardedChannels);
        // A typist that found no dialog to type into ends it, so that the test fails instead of waiting.
        connect(typist.get(), &QProcess::finished, dialog, [dialog = QPointer<QWidget>(dialog)](int status) {
            if (status != 0 && dialog)
                ModalDriver::pressEscape(dialog);
        });
        typist->start(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromLatin1(kTypeIntoActiveDialog),
                                             QStringLiteral("sh"), name, dialogKey});
        m_typists.push_back(std::move(typist));
    });
}

void TestSaveDialog::finishTypists()
{
    for (const std::unique_ptr<QProcess> &typist : std::exchange(m_typists, {})) {
        QVERIFY(typist->state() == QProcess::NotRunning || typist->waitForFinished(20000));
        QCOMPARE(typist->exitCode(), 0);
    }
}

void TestSaveDialog::savePathAppendsTheSuffix_data()
{
    QTest::addColumn<QString>("confirmed");
    QTest::addColumn<QString>("written");
    QTest::newRow("no suffix") << "/data/keep"
                               << "/data/keep.csv";
    QTest::newRow("csv") << "/data/keep.csv"
                         << "/data/keep.csv";
    QTest::newRow("another suffix") << "/data/keep.txt"
                                    << "/data/keep.txt";
    QTest::newRow("a dot in the folder only") << "/data.d/keep"
                                              << "/data.d/keep.csv";
    QTest::newRow("ends in a dot") << "/data/keep."
                                   << "/data/keep.";
}

void TestSaveDialog::savePathAppendsTheSuffix()
{
    QFETCH(QString, confirmed);
    QFETCH(QString, written);
    QCOMPARE(savePath(confirmed), written);
}

void TestSaveDialog::savesUnderTheNameWritten_data()
{
    QTest::addColumn<QByteArray>("existing"); // keep.csv before, or nothing
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("answer");      // to the question after the dialog, when one comes
    QTest::addColumn<QStringList>("seen");    // the windows that came up in fumo, in order
    QTest::addColumn<QByteArray>("expected"); // keep.csv after

    const QByteArray earlier("earlier transfer");
    const QStringList askedAgain{"QFileDialog", "Confirm", "QFileDialog"};
    QTest::newRow("a new file") << QByteArray() << "keep"
                                << "" << QStringList{"QFileDialog"} << kSaved;
    // The dialog confirms "keep", which does not exist; keep.csv is written, so fumo asks about it itself.
    // No, like the dialog's own No, goes back to the dialog, and cancelling that saves nothing.
    QTest::newRow("suffix added: Yes replaces") << earlier << "keep"
                                                << "Yes" << QStringList{"QFileDialog", "Confirm"} << kSaved;
    QTest::newRow("suffix added: No keeps") << earlier << "keep"
                                            << "No" << askedAgain << earlier;
    QTest::newRow("suffix added: Escape keeps") << earlier << "keep"
                                                << "Escape" << askedAgain << earlier;
    // A name typed with its suffix is the name written: the dialog asks about it, and fumo not again.
    // GTK's question is a window of GTK's own, which fumo does not see.
    QTest::newRow("typed with its suffix: the dialog asks")
        << earlier << "keep.csv"
        << "Yes"
        << (platformDialogWanted() ? QStringList{"QFileDialog"} : QStringList{"QFileDialog", "QMessageBox"})
        << kSaved;
}

void TestSaveDialog::savesUnderTheNameWritten()
{
    QFETCH(QByteArray, existing);
    QFETCH(QString, typed);
    QFETCH(QString, answer);
    QFETCH(QStringList, seen);
    QFETCH(QByteArray, expected);

    const QString keep = m_fumo->config().filePath(QStringLiteral("keep.csv"));
    if (!existing.isNull())
        QVERIFY(writeFile(keep, existing));
    const bool dialogAsks = typed.endsWith(QLatin1String(".csv"));

    ModalDriver modals;
    // GTK's own question takes Return for its default, Replace.
    modals.then(
        typeName(typed, dialogAsks && answer == QLatin1String("Yes") ? QStringLiteral("Return") : QString()));
    if (answer == QLatin1String("Yes"))
        modals.then(ModalDriver::press(QMessageBox::Yes));
    else if (answer == QLatin1String("No"))
        modals.then(ModalDriver::press(QMessageBox::No));
    m_fumo->form().Save1Click();
    finishTypists();
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(readFile(keep), expected);
    QStringList windows;
    for (const ModalDriver::Seen &window : modals.seen()) {
        const bool fumoAsked =
            window.className == QLatin1String("QMessageBox") && window.caption == QLatin1String("Confirm");
        windows << (fumoAsked ? window.caption : window.className);
    }
    QCOMPARE(windows, seen);
    if (windows.contains(QStringLiteral("Confirm")))
        QCOMPARE(modals.seen()[1].text,
                 QStringLiteral("keep.csv already exists.\nDo you want to replace it?"));
    QVERIFY(!QFileInfo::exists(m_fumo->config().filePath(QStringLiteral("keep"))));
}

void TestSaveDialog::onlyASaveThatWorkedLetsTheJournalGo_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("saved") << false;
    QTest::newRow("the save failed") << true;
}

// A save marks the journal saved only when the file was written: were a failed save marked too, a crash
// after it would lose the lines. A normal end then removes the journal of a saved run, and keeps it else.
void TestSaveDialog::onlyASaveThatWorkedLetsTheJournalGo()
{
    QFETCH(bool, fails);
    // A folder where keep.csv would go cannot be replaced by a file.
    const QString keep = m_fumo->config().filePath(QStringLiteral("keep.csv"));
    if (fails)
        QVERIFY(QDir().mkdir(keep));
    const QString journal = m_fumo->form().journal().path();
    QVERIFY(QFile::exists(journal));

    ModalDriver modals;
    modals.then(typeName(QStringLiteral("keep"), QString()));
    if (fails)
        modals.then(ModalDriver::press(QMessageBox::Yes));
    modals.then(ModalDriver::pressOk);
    m_fumo->form().Save1Click();
    finishTypists();
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(modals.seen().size(), fails ? 3 : 1);
    if (fails) {
        QCOMPARE(modals.seen()[2].caption, kApplicationTitle);
        QVERIFY2(modals.seen()[2].text.startsWith(QStringLiteral("Cannot create file")),
                 qPrintable(modals.seen()[2].text));
    } else {
        QCOMPARE(readFile(keep), kSaved);
    }
    m_fumo->form().endSession();
    QCOMPARE(QFile::exists(journal), fails);
}

QTEST_MAIN(TestSaveDialog)
#include "tst_savedialog.moc"
