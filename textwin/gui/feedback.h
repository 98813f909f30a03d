// TfrmFeedback: the window that says how to report a problem, read from feedback.rtf.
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
