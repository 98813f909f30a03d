// TfrmFeedback: the window that says how to report a problem, read from feedback.rtf.
//
// Its parts keep the names the window was designed with (feedback.ui): the form frmFeedback, and
// RichEdit1, the read-only viewer that fills it. Loading, scaling and the text for a missing file are
// RtfWindow's.
#pragma once

#include "RtfWindow.h"

#include <memory>

namespace Ui {
class TfrmFeedback;
}

class TfrmFeedback : public RtfWindow
{
    Q_OBJECT

public:
    explicit TfrmFeedback(QWidget *parent = nullptr);
    ~TfrmFeedback() override;

private:
    std::unique_ptr<Ui::TfrmFeedback> m_ui;
};
