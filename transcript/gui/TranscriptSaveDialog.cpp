/*
 * Prepares the save dialog and, once a name is confirmed, completes it.
 */
#include "TranscriptSaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>

void configureSaveDialog(QFileDialog &dialog)
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QObject::tr("Fumolex (*.csv)"));
}

QString savePath(const QString &confirmed)
{
    const QFileInfo info(confirmed);
    // Only the last path part is searched for a dot: "a.b/keep" gains the suffix, "v1.2" does not.
    if (confirmed.isEmpty() || info.isDir() || info.fileName().contains(QLatin1Char('.')))
        return confirmed;
    return confirmed + QStringLiteral(".csv");
}
