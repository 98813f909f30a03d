// TfrmSetting: the settings dialog, where the user picks the COM port. It only edits the choice and
// hands it back; RunPortSettingsDialog's caller stores and applies it.
//
// The names are the dialog's given ones:
//   TfrmSetting, frmSetting  the dialog class and its form (setting.ui), captioned "Settings"
//   rgComport                the radio group "Select the COM port"; its items rbCom1 to rbCom4 ("COM 1" to
//                            "COM 4") sit in the button group rgComportItems, where an item's id is its
//                            index, so the chosen port number is the id plus one
//   bOk                      the OK button, disabled until a port is chosen
//   FormActivate             runs each time the dialog opens: no port chosen, OK disabled
//   rgComportClick           runs when an item is chosen: enables OK
//
// Adding a port to the dialog touches setting.ui alone: a radio button rbComN in rgComport (made taller
// to hold it, and the dialog with it), placed last in the button group rgComportItems, whose order gives
// each item its id. Which port numbers fumo.ini may hold (isValidComPort, PortSetting.h) does not change.
#pragma once

#include <QDialog>
#include <memory>
#include <optional>

namespace Ui {
class TfrmSetting;
}

class TfrmSetting : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmSetting(QWidget *parent = nullptr);
    ~TfrmSetting() override;

    // The chosen item of rgComport, from 0 for "COM 1"; -1 while none is chosen.
    int selectedIndex() const;

protected:
    // Runs FormActivate each time the dialog is opened, and centres it on the screen.
    void showEvent(QShowEvent *event) override;

private:
    void FormActivate();
    void rgComportClick();

    std::unique_ptr<Ui::TfrmSetting> m_ui;
};

// Shows the settings dialog modally and returns the chosen port number (selected index + 1) when it
// ended with OK. Leaving it any other way (Escape, the window manager's close button) chooses nothing.
std::optional<int> RunPortSettingsDialog(QWidget *parent);
