// TfrmSetting: the settings dialog, where the user picks the COM port. It only edits the choice and
// hands it back; RunPortSettingsDialog's caller stores and applies it.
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

    std::unique_ptr<Ui::TfrmSetting> ui;
};

// Shows the settings dialog modally and returns the chosen port number (selected index + 1) when it
// ended with OK. Leaving it any other way (Escape, the window manager's close button) chooses nothing.
std::optional<int> RunPortSettingsDialog(QWidget *parent);
