// The settings dialog: a radio group of four ports and an OK button that stays disabled until a port
// is chosen.
#include "setting.h"

#include "WindowLook.h"
#include "ui_setting.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QShowEvent>

TfrmSetting::TfrmSetting(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_ui(std::make_unique<Ui::TfrmSetting>())
{
    m_ui->setupUi(this);
    // The .ui format has no pixel sizes; the form's font is given as 11 pixels high.
    setFont(windowFont(11));
    // A fixed dialog border: the items sit at fixed places in the client area that setting.ui gives,
    // which the user cannot resize.
    setFixedSize(size());

    // An item's id is its place in the button group, which setting.ui fills in the items' order: "COM 1"
    // is 0.
    const QList<QAbstractButton *> items = m_ui->rgComportItems->buttons();
    for (qsizetype index = 0; index < items.size(); ++index)
        m_ui->rgComportItems->setId(items[index], int(index));
    // Toggled rather than clicked, so that choosing with the arrow keys enables OK as well.
    connect(m_ui->rgComportItems, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            rgComportClick();
    });
}

TfrmSetting::~TfrmSetting() = default;

int TfrmSetting::selectedIndex() const
{
    return m_ui->rgComportItems->checkedId();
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
    m_ui->rgComportItems->setExclusive(false);
    const QList<QAbstractButton *> items = m_ui->rgComportItems->buttons();
    for (QAbstractButton *item : items)
        item->setChecked(false);
    m_ui->rgComportItems->setExclusive(true);
    m_ui->bOk->setEnabled(false);
}

void TfrmSetting::rgComportClick()
{
    if (selectedIndex() >= 0)
        m_ui->bOk->setEnabled(true);
}

std::optional<int> RunPortSettingsDialog(QWidget *parent)
{
    TfrmSetting dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedIndex() + 1;
}
