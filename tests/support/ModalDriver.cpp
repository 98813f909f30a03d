// Answering modal dialogs and message boxes as they appear.
#include "ModalDriver.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

ModalDriver::ModalDriver()
{
    // The timer also fires inside the nested event loop of a dialog's exec(), so a dialog is
    // answered while the code that opened it is still blocked there.
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &ModalDriver::poll);
    m_timer.start();
}

void ModalDriver::poll()
{
    // A dialog answered stays answered while it shows: a question on top of it (a file dialog's own
    // question whether to replace a file) closes before it does, and it is not a new dialog then.
    m_answered.removeIf(
        [](const QPointer<QWidget> &answered) { return !answered || !answered->isVisible(); });
    QWidget *dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible() || m_answered.contains(dialog))
        return;
    m_answered.append(dialog);
    Seen seen{dialog->windowTitle(), {}, QString::fromLatin1(dialog->metaObject()->className())};
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        seen.text = box->text();
        if (!box->informativeText().isEmpty())
            seen.text += QLatin1Char('\n') + box->informativeText();
    }
    m_seen.append(seen);
    const Answer answer = m_answers.isEmpty() ? Answer(pressEscape) : m_answers.takeFirst();
    // Answer from a fresh event so that the dialog's own loop is running when it closes.
    QTimer::singleShot(0, dialog, [dialog, answer] { answer(dialog); });
}

void ModalDriver::pressOk(QWidget *dialog)
{
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        box->button(QMessageBox::Ok)->click();
        return;
    }
    QTest::keyClick(dialog, Qt::Key_Return);
}

ModalDriver::Answer ModalDriver::press(QMessageBox::StandardButton button)
{
    return [button](QWidget *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        // A dialog that is no message box and a box without this button both end up as null here.
        if (QAbstractButton *pressed = box ? box->button(button) : nullptr)
            pressed->click();
        else
            pressEscape(dialog);
    };
}

void ModalDriver::pressEscape(QWidget *dialog)
{
    QTest::keyClick(dialog, Qt::Key_Escape);
}
