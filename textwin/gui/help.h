// TfrmHelp: the window that explains how to use fumo, read from help.rtf.
//
// Its parts keep the names the window was designed with (help.ui): the form frmHelp, and RichEdit1, the
// read-only viewer that fills it. Loading, scaling and the text for a missing file are RtfWindow's.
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
