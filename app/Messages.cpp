/*
 * Shows modal message boxes: each public function picks the icon or buttons and hands the text to
 * showBox or ask, which block in exec() until the user answers. Both turn the carriage returns of
 * the main text into line breaks.
 */
#include "Messages.h"

#include "FinalPeriod.h"

#include <QMessageBox>

namespace {

// Message texts keep the carriage returns that separate their lines; the box shows them as line breaks.
QString boxText(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
             const QString &detail = {})
{
    QMessageBox box(icon, caption, boxText(text), QMessageBox::Ok, parent);
    // Detail does not pass through boxText, so its line breaks must already be newlines.
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
}

// A question (caption "Confirm") with the given buttons; Escape and the close box give escapeButton.
int ask(QWidget *parent, const QString &text, QMessageBox::StandardButtons buttons,
        QMessageBox::StandardButton defaultButton, QMessageBox::StandardButton escapeButton)
{
    QMessageBox box(QMessageBox::Question, QObject::tr("Confirm"), boxText(text), buttons, parent);
    box.setDefaultButton(defaultButton);
    box.setEscapeButton(escapeButton);
    // The result is the value of the button pressed, which callers compare with QMessageBox::Yes
    // and the like.
    return box.exec();
}

} // namespace

void showInformation(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::Information, QObject::tr("Information"), text);
}

void showError(QWidget *parent, const QString &text, const QString &detail)
{
    showBox(parent, QMessageBox::Critical, QObject::tr("Error"), text, detail);
}

bool askConfirmation(QWidget *parent, const QString &text)
{
    return ask(parent, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

Answer askYesNoCancel(QWidget *parent, const QString &text)
{
    switch (ask(parent, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
                QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Cancel, Escape and the close box all arrive here, since Cancel is passed as the escape
    // button.
    default:
        return Answer::Cancel;
    }
}

void showApplicationError(QWidget *parent, const QString &text)
{
    // The period is settled before showBox converts carriage returns, so withFinalPeriod gets the
    // text as the caller wrote it.
    showBox(parent, QMessageBox::Critical, kApplicationTitle, withFinalPeriod(text));
}
