/*
 * Builds the box from its form once; OK only hides it, so the same object can be shown again.
 */
#include "About.h"

#include "WindowLook.h"
#include "ui_About.h"

TAboutBox::TAboutBox(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui::TAboutBox>())
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Has to follow setupUi, which gives the box the size that is fixed here.
    setFixedSize(size());
    setFont(windowFont());
    m_ui->ProgramIcon->setPixmap(programIcon().pixmap(m_ui->ProgramIcon->size() * 2));
    setModal(false);
    // The box never keeps the program alive once the main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    connect(m_ui->OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::OKButtonClick()
{
    hide();
}
