// TAboutBox: the modeless about box with the program's icon, name and version.
//
// Its parts keep the names the box was designed with (About.ui):
//   Panel1         the framed panel that holds the next three
//   ProgramIcon    the program's icon
//   ProductName    "Fumolex Communication Software"
//   Version        "Version: 1.1"
//   OKButton       closes the box (OKButtonClick); the default button
// The box's other members are fumo's own and begin with m_.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TAboutBox;
}

class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutBox(QWidget *parent = nullptr);
    ~TAboutBox() override;

private:
    void OKButtonClick();

    std::unique_ptr<Ui::TAboutBox> m_ui;
};
