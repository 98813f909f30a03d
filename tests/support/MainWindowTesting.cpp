// Driving fumo's main window in the tests of the whole program.
#include "MainWindowTesting.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <utility>

QString panelText(const TMainForm &form, const char *name)
{
    const auto *panel = form.findChild<QLabel *>(QLatin1String(name));
    // A missing label gives a placeholder carrying its name, so a failed comparison shows which
    // panel was absent.
    return panel ? panel->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

void clickPortItem(QWidget *dialog, const QString &item)
{
    for (QRadioButton *button : dialog->findChildren<QRadioButton *>()) {
        if (button->text() == item)
            button->click();
    }
}

ModalDriver::Answer choosePort(const QString &item)
{
    return [item](QWidget *dialog) {
        clickPortItem(dialog, item);
        // No OK button: Escape ends the dialog, and the test fails on what it expected of OK.
        if (auto *ok = dialog->findChild<QAbstractButton *>(QStringLiteral("bOk")))
            ok->click();
        else
            ModalDriver::pressEscape(dialog);
    };
}

ModalDriver::Answer typeFileName(const QString &path, ModalDriver::Answer otherDialog)
{
    return [path, otherDialog = std::move(otherDialog)](QWidget *dialog) {
        auto *fileDialog = qobject_cast<QFileDialog *>(dialog);
        if (!fileDialog) {
            ModalDriver::pressEscape(dialog);
            return;
        }
        // The name alone, in its folder: Qt's dialog would offer a completion for each folder of a whole
        // path as it is typed, and a Return could land in one of them.
        const QFileInfo file(path);
        fileDialog->setDirectory(file.absolutePath());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name) {
            otherDialog(dialog);
            return;
        }
        name->clear();
        QTest::keyClicks(name, file.fileName());
        QTest::keyClick(name, Qt::Key_Return);
    };
}

bool ConnectedFumo::start()
{
    if (m_pty.slavePath().isEmpty()) {
        m_error = m_pty.error();
        return false;
    }
    m_config = std::make_unique<ConfigFolder>(iniWithPorts("1", {m_pty.slavePath()}));
    m_program = std::make_unique<FumoProgram>();
    if (!m_program->start()) {
        m_error = QStringLiteral("fumo was asked to stop while it started");
        return false;
    }
    if (!QTest::qWaitForWindowExposed(&m_program->mainForm())) {
        m_error = QStringLiteral("the main window did not show");
        return false;
    }
    return true;
}
