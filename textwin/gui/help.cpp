// TfrmHelp: the form frmHelp around the shared behaviour of RtfWindow.
#include "help.h"

#include "ui_help.h"

TfrmHelp::TfrmHelp(QWidget *parent)
    : RtfWindow(QStringLiteral("help.rtf"), parent), m_ui(std::make_unique<Ui::TfrmHelp>())
{
    m_ui->setupUi(this);
    setUpForm(m_ui->RichEdit1);
}

TfrmHelp::~TfrmHelp() = default;
