/*
 * Sets options on the caller's dialog; it neither shows the dialog nor writes a file.
 */
#include "TranscriptSaveDialog.h"

#include <QFileDialog>

void configureSaveDialog(QFileDialog &dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QObject::tr("Fumolex (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
}
