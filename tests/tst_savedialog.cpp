// The dialog that asks where to save the transcript, at work on a real folder: the suffix it appends, and
// the question before a file is replaced.
#include "ModalDriver.h"
#include "TestFiles.h"
#include "TranscriptSaveDialog.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class TestSaveDialog : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }
    void saveDialogAppendsSuffix();
    void saveDialogAsksBeforeReplacing();

private:
    QTemporaryDir m_dir;
};

void TestSaveDialog::saveDialogAppendsSuffix()
{
    QFileDialog dialog;
    configureSaveDialog(dialog);
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog.nameFilters(), QStringList{"Fumolex (*.csv)"});

    dialog.setDirectory(m_dir.path());
    dialog.selectFile("result");
    QMetaObject::invokeMethod(&dialog, "accept"); // what its Save button does

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedFiles(), QStringList{m_dir.filePath("result.csv")});
}

void TestSaveDialog::saveDialogAsksBeforeReplacing()
{
    QVERIFY(writeFile(m_dir.filePath("old.csv"), "old"));
    QFileDialog dialog;
    configureSaveDialog(dialog);
    dialog.setDirectory(m_dir.path());
    dialog.selectFile("old");

    ModalDriver modals;
    modals.then(ModalDriver::press(QMessageBox::No));
    QMetaObject::invokeMethod(&dialog, "accept"); // what its Save button does

    QCOMPARE(modals.seen().size(), 1);
    const QString question = modals.seen()[0].text;
    QVERIFY2(question.contains("old.csv"), qPrintable(question));
    QVERIFY(dialog.result() != QDialog::Accepted);
    QCOMPARE(readFile(m_dir.filePath("old.csv")), QByteArray("old"));
}

QTEST_MAIN(TestSaveDialog)
#include "tst_savedialog.moc"
