// The dialog that asks where to save the transcript, and the file a confirmed name is saved to.
#pragma once

class QFileDialog;
class QString;

// Sets up the dialog that asks where to save: a save dialog for "Fumolex (*.csv)" files that asks before
// replacing a file. The dialog appends no suffix itself: a platform's own dialog (GTK's) asks about the
// name as typed, and Qt appends its default suffix only after that dialog has closed, so a question
// about "keep" would let "keep.csv" be replaced unasked. savePath() appends it instead, where the caller
// sees that the name changed.
void configureSaveDialog(QFileDialog &dialog);

// The file the transcript is saved to for the name the dialog confirmed: ".csv" is appended to a file name
// without a dot, as "keep" is saved as "keep.csv"; any other name, and a folder, stay as they are.
QString savePath(const QString &confirmed);
