#include "Messages.h"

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
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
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

bool askConfirmation(QWidget *parent, const QString &text, Answer defaultAnswer)
{
    QMessageBox box(QMessageBox::Question, QObject::tr("Confirm"), boxText(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(defaultAnswer == Answer::No ? QMessageBox::No : QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

Answer askYesNoCancel(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, QObject::tr("Confirm"), boxText(text),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

void showApplicationError(QWidget *parent, const QString &text)
{
    showBox(parent, QMessageBox::Critical, kApplicationTitle, withFinalPeriod(text));
}
