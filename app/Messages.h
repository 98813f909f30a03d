// The program's message boxes and its error box. Platform failures (PlatformError) raised inside a
// command end up in the error box through runCommand, the one place that catches them.
#pragma once

#include "PlatformError.h"

#include <QString>

class QWidget;

// The application's title: it names the program and captions the error box.
inline const QString kApplicationTitle = QStringLiteral("Fumolex Transfer Software");

// An information box (caption "Information", one OK). Lines of text are separated by carriage returns.
void showInformation(QWidget *parent, const QString &text);
// An error box (caption "Error", one OK), with an optional second text that says why in more detail.
void showError(QWidget *parent, const QString &text, const QString &detail = {});
// The answers to a question.
enum class Answer { Yes, No, Cancel };
// A confirmation box (caption "Confirm", the buttons Yes and No, No the default); true for Yes. Escape
// and the close box answer No.
bool askConfirmation(QWidget *parent, const QString &text);
// A confirmation box with the buttons Yes, No and Cancel, Yes the default. Escape and the close box
// answer Cancel: a reflex that puts the question off never decides it.
Answer askYesNoCancel(QWidget *parent, const QString &text);
// The application's error box: the text with a final period where the period rule asks for one,
// captioned with the application title.
void showApplicationError(QWidget *parent, const QString &text);

// Runs one command; a platform failure ends the command and is shown in the application's error box.
// Returns false when the command failed.
template <typename Command> bool runCommand(QWidget *parent, Command &&command)
{
    try {
        command();
        return true;
    } catch (const PlatformError &error) {
        showApplicationError(parent, error.message());
        return false;
    }
}
