// TfrmHelp: the window that explains how to use fumo, read from help.rtf.
#pragma once

#include "RtfWindow.h"

#include <memory>

namespace Ui {
class TfrmHelp;
}

class TfrmHelp : public RtfWindow
{
    Q_OBJECT

public:
    explicit TfrmHelp(QWidget *parent = nullptr);
    ~TfrmHelp() override;

private:
    std::unique_ptr<Ui::TfrmHelp> m_ui;
};
