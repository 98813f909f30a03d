// The dialog that asks where to save the transcript.
#pragma once

class QFileDialog;

// Sets up the dialog that asks where to save: a save dialog for "Fumolex (*.csv)" files that appends
// ".csv" to a name typed without a suffix and asks before replacing a file.
void configureSaveDialog(QFileDialog &dialog);
