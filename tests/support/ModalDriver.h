// Answers the modal dialogs and message boxes that code under test opens: each one that appears is
// recorded (caption and text) and handed to the next scripted answer, or to Escape when none is left.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

class ModalDriver : public QObject
{
public:
    struct Seen
    {
        QString caption;
        QString text; // a message box's text and informative text, joined by a newline
        QString className;
    };
    using Answer = std::function<void(QWidget *dialog)>;

    ModalDriver();

    // The next dialog to appear gets this answer; answers are used in the order given.
    void then(Answer answer) { m_answers.append(std::move(answer)); }
    const QList<Seen> &seen() const { return m_seen; }

    // A message box's OK, a dialog's Escape.
    static void pressOk(QWidget *dialog);
    static void pressEscape(QWidget *dialog);
    // Presses the given button of a message box; anything else gets Escape, so the test fails on what
    // it expected of the button instead of waiting for ever.
    static Answer press(QMessageBox::StandardButton button);

private:
    void poll();

    QTimer m_timer;
    QList<Answer> m_answers;
    QList<Seen> m_seen;
    QList<QPointer<QWidget>> m_answered; // the dialogs answered that still show
};
