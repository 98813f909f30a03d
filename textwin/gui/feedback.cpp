// TfrmFeedback: the form frmFeedback around the shared behaviour of RtfWindow.
#include "feedback.h"

#include "ui_feedback.h"

TfrmFeedback::TfrmFeedback(QWidget *parent)
    : RtfWindow(QStringLiteral("feedback.rtf"), parent), m_ui(std::make_unique<Ui::TfrmFeedback>())
{
    m_ui->setupUi(this);
    setUpForm(m_ui->RichEdit1);
}

TfrmFeedback::~TfrmFeedback() = default;
