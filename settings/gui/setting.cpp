// The settings dialog: a radio group of four ports and an OK button that stays disabled until a port
// is chosen.
#include "setting.h"

#include "WindowLook.h"
#include "ui_setting.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QShowEvent>

TfrmSetting::TfrmSetting(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(std::make_unique<Ui::TfrmSetting>())
{
    ui->setupUi(this);
    // The .ui format has no pixel sizes; the form's font is given as 11 pixels high.
    setFont(windowFont(11));
    // A fixed dialog border: the items sit at fixed places in a client area of this size, which the user
    // cannot resize.
    setFixedSize(131, 195);

    // An item's id is its index: "COM 1" is 0.
    QRadioButton *const items[] = {ui->rbCom1, ui->rbCom2, ui->rbCom3, ui->rbCom4};
    for (int index = 0; index < 4; ++index)
        ui->rgComportItems->setId(items[index], index);
    // Toggled rather than clicked, so that choosing with the arrow keys enables OK as well.
    connect(ui->rgComportItems, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            rgComportClick();
    });
}

TfrmSetting::~TfrmSetting() = default;

int TfrmSetting::selectedIndex() const
{
    return ui->rgComportItems->checkedId();
}

void TfrmSetting::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show is the window system restoring the window; only opening the dialog starts over.
    if (event->spontaneous())
        return;
    FormActivate();
    centerOnScreen(this);
}

// Every showing starts with no port chosen and OK disabled, whatever was chosen before.
void TfrmSetting::FormActivate()
{
    // An exclusive group never lets its last checked button go; lift that for the moment.
    ui->rgComportItems->setExclusive(false);
    const QList<QAbstractButton *> items = ui->rgComportItems->buttons();
    for (QAbstractButton *item : items)
        item->setChecked(false);
    ui->rgComportItems->setExclusive(true);
    ui->bOk->setEnabled(false);
}

void TfrmSetting::rgComportClick()
{
    if (selectedIndex() >= 0)
        ui->bOk->setEnabled(true);
}

std::optional<int> RunPortSettingsDialog(QWidget *parent)
{
    TfrmSetting dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedIndex() + 1;
}
