// TAboutBox: the modeless about box with the program's icon, name and version.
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

    std::unique_ptr<Ui::TAboutBox> ui;
};
