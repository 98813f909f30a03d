// The settings dialog under the offscreen platform: how it looks, and what it hands back.
#include "DesignedFont.h"
#include "ModalDriver.h"
#include "setting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <memory>

// Makes the callback type usable as a QTest data column, which run_data() fills and run() fetches.
// The macro specialises a Qt template, so it stands outside the namespace below.
Q_DECLARE_METATYPE(std::function<void(TfrmSetting *)>)

namespace {

// Finds a radio button by its id in the button group, not by name or position, and skips buttons
// without a group. An unknown id gives null, which form() uses to show that id 4 does not exist.
QRadioButton *item(TfrmSetting &dialog, int index)
{
    const QList<QRadioButton *> items = dialog.findChildren<QRadioButton *>();
    for (QRadioButton *button : items) {
        if (button->group() && button->group()->id(button) == index)
            return button;
    }
    return nullptr;
}

QPushButton *okButton(QWidget &dialog)
{
    return dialog.findChild<QPushButton *>(QStringLiteral("bOk"));
}

// Runs RunPortSettingsDialog while act plays the user on the dialog once it is up: the port number
// handed back, 0 when none.
int runDialogWith(QWidget *parent, const std::function<void(TfrmSetting *)> &act)
{
    // Tells a dialog that ended without a port (0) from one that never appeared (-100). No data
    // row expects -100, so a run in which act was never called fails.
    bool acted = false;
    ModalDriver modals;
    // Registered before the dialog is run, because the call below returns only with the dialog's
    // result. Any other dialog gets Escape, so that it does not keep the test waiting.
    modals.then([&](QWidget *dialog) {
        if (auto *setting = qobject_cast<TfrmSetting *>(dialog)) {
            acted = true;
            act(setting);
        } else {
            ModalDriver::pressEscape(dialog);
        }
    });
    const std::optional<int> comPort = RunPortSettingsDialog(parent);
    return acted ? comPort.value_or(0) : -100;
}

} // namespace

// The data-driven run() goes through RunPortSettingsDialog by way of runDialogWith() and checks
// the port handed back; the other tests build a TfrmSetting themselves and inspect it directly.
// Both ways reach the buttons through item() and okButton().
class TestSetting : public QObject
{
    Q_OBJECT

private slots:
    void form()
    {
        TfrmSetting dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("frmSetting"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
        // A fixed border: the user cannot resize it.
        QCOMPARE(dialog.minimumSize(), dialog.size());
        QCOMPARE(dialog.maximumSize(), dialog.size());
        const Qt::WindowFlags flags = dialog.windowFlags();
        // The window type shares its bits with the hints, so the mask must cut the hints off
        // before comparing.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        for (Qt::WindowType absent :
             {Qt::WindowCloseButtonHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
              Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
            QVERIFY2(!flags.testFlag(absent), qPrintable(QString::number(absent, 16)));
        QCOMPARE(dialog.font().families(), kDesignedFontFamilies);
        // pixelSize() is -1 for a font set in points, so this also checks that the size was given
        // in pixels.
        QCOMPARE(dialog.font().pixelSize(), 11);

        auto *group = dialog.findChild<QGroupBox *>(QStringLiteral("rgComport"));
        QVERIFY(group);
        QCOMPARE(group->title(), QStringLiteral("Select the COM port"));
        // Ids count from 0 and captions from 1: id 2 is "COM 3".
        for (int index = 0; index < 4; ++index) {
            QRadioButton *button = item(dialog, index);
            QVERIFY(button);
            QCOMPARE(button->parentWidget(), group);
            QCOMPARE(button->text(), QStringLiteral("COM %1").arg(index + 1));
            QVERIFY(button->group()->exclusive());
        }
        QVERIFY(!item(dialog, 4));

        QPushButton *ok = okButton(dialog);
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->isDefault());
    }

    void tabOrderAndPlace()
    {
        // A main window in a corner: the dialog still opens in the middle of the screen.
        QWidget parent;
        parent.setGeometry(0, 0, 320, 200);
        parent.show();
        TfrmSetting dialog(&parent);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The focus chain from the form: bOk first, then the radio group and its items.
        QStringList order;
        // The focus chain is a ring, so the walk is complete when it comes back to the dialog.
        for (QWidget *widget = dialog.nextInFocusChain(); widget != &dialog;
             widget = widget->nextInFocusChain())
            order << widget->objectName();
        QCOMPARE(order,
                 QStringList({QStringLiteral("bOk"), QStringLiteral("rgComport"), QStringLiteral("rbCom1"),
                              QStringLiteral("rbCom2"), QStringLiteral("rbCom3"), QStringLiteral("rbCom4")}));
        QPushButton *ok = okButton(dialog);
        // Chosen before focusing OK, which is disabled until there is a choice and could not take
        // the focus. The second item is used because Tab landing on the first would not show that
        // the chosen one is preferred.
        QTest::mouseClick(item(dialog, 1), Qt::LeftButton);
        ok->setFocus();
        QTest::keyClick(ok, Qt::Key_Tab);
        QCOMPARE(dialog.focusWidget(), item(dialog, 1)); // the group's chosen item

        const QPoint screenCentre = dialog.screen()->availableGeometry().center();
        // Allows for rounding when sizes are halved: one pixel off in both directions gives a
        // length of 2.
        QVERIFY2((dialog.frameGeometry().center() - screenCentre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("dialog centre %1,%2")
                                .arg(dialog.frameGeometry().center().x())
                                .arg(dialog.frameGeometry().center().y())));
    }

    void opensWithNothingChosen()
    {
        TfrmSetting dialog;
        QPushButton *ok = okButton(dialog);
        // The first round ends with id 0 chosen, so the second one checks that showing the same
        // dialog again clears the choice and disables OK.
        for (int round = 0; round < 2; ++round) {
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QCOMPARE(dialog.selectedIndex(), -1);
            QVERIFY(!ok->isEnabled());
            for (int index = 0; index < 4; ++index)
                QVERIFY(!item(dialog, index)->isChecked());

            QTest::mouseClick(item(dialog, 2), Qt::LeftButton);
            QCOMPARE(dialog.selectedIndex(), 2);
            QVERIFY(ok->isEnabled());
            QTest::mouseClick(item(dialog, 0), Qt::LeftButton);
            QCOMPARE(dialog.selectedIndex(), 0);
            QVERIFY(ok->isEnabled());
            dialog.hide();
        }
    }

    void chooseWithKeyboard()
    {
        TfrmSetting dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QRadioButton *first = item(dialog, 0);
        first->setFocus();
        QTest::keyClick(first, Qt::Key_Space);
        QCOMPARE(dialog.selectedIndex(), 0);
        // An arrow key moves both the focus and the choice within the group, so no Space is needed
        // after it.
        QTest::keyClick(first, Qt::Key_Down);
        QCOMPARE(dialog.selectedIndex(), 1);
        QVERIFY(okButton(dialog)->isEnabled());
    }

    // Each row pairs what the user does with the port number expected, 0 meaning none. The lambdas
    // are wrapped in Act because the streamed value must have exactly the column's type.
    void run_data()
    {
        QTest::addColumn<std::function<void(TfrmSetting *)>>("act");
        QTest::addColumn<int>("expected");

        using Act = std::function<void(TfrmSetting *)>;
        // The button with id 2 gives port 3.
        QTest::newRow("OK after choosing COM 3") << Act([](TfrmSetting *dialog) {
            QTest::mouseClick(item(*dialog, 2), Qt::LeftButton);
            QTest::mouseClick(okButton(*dialog), Qt::LeftButton);
        }) << 3;
        QTest::newRow("Enter after choosing COM 4") << Act([](TfrmSetting *dialog) {
            QTest::mouseClick(item(*dialog, 3), Qt::LeftButton);
            // The key goes to the radio button, which leaves Return to the dialog and so to its
            // default button, OK.
            QTest::keyClick(item(*dialog, 3), Qt::Key_Return);
        }) << 4;
        QTest::newRow("Escape with nothing chosen")
            << Act([](TfrmSetting *dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }) << 0;
        QTest::newRow("Enter does nothing while nothing is chosen") << Act([](TfrmSetting *dialog) {
            QTest::keyClick(dialog, Qt::Key_Return);
            QVERIFY(dialog->isVisible());
            // The dialog is still open here and has to be ended, or the modal call would not
            // return.
            QTest::keyClick(dialog, Qt::Key_Escape);
        }) << 0;
        // Only OK hands a choice back.
        QTest::newRow("Escape after choosing COM 2") << Act([](TfrmSetting *dialog) {
            QTest::mouseClick(item(*dialog, 1), Qt::LeftButton);
            QTest::keyClick(dialog, Qt::Key_Escape);
        }) << 0;
        QTest::newRow("closed by the window manager after choosing COM 1") << Act([](TfrmSetting *dialog) {
            QTest::mouseClick(item(*dialog, 0), Qt::LeftButton);
            dialog->close();
        }) << 0;
    }
    void run()
    {
        QFETCH(std::function<void(TfrmSetting *)>, act);
        QFETCH(int, expected);
        QWidget parent;
        parent.show();
        QCOMPARE(runDialogWith(&parent, act), expected);
        // The dialog is released once it has ended.
        QVERIFY(parent.findChildren<TfrmSetting *>().isEmpty());
        // The list includes hidden widgets, so a count of 1, the parent itself, also rules out a
        // dialog that was merely hidden or had no parent.
        QVERIFY(QApplication::topLevelWidgets().count() == 1);
    }
};

QTEST_MAIN(TestSetting)
#include "tst_setting.moc"
