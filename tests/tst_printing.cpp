// Printing through the real printing system: a private CUPS scheduler (tests/support/cups-fixture.sh,
// started by CTest) with a queue that writes what it prints to a PDF file, which pdfinfo and pdftotext
// then read back.
#include "DesignedFont.h"
#include "ModalDriver.h"
#include "PlatformError.h"
#include "TestMain.h"
#include "Transcript.h"
#include "TranscriptPrinting.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cups/cups.h>

namespace {
// Run by the test in a child process: "--require-printer" calls requireInstalledPrinter() and prints
// the error text if any.
constexpr char kRequirePrinterArgument[] = "--require-printer";

int requirePrinterInChild(const QStringList &)
{
    try {
        requireInstalledPrinter();
    } catch (const PlatformError &error) {
        fputs(error.message().toLocal8Bit().constData(), stdout);
        return 1;
    }
    return 0;
}

QString environment(const char *name)
{
    return qEnvironmentVariable(name);
}

Transcript transcriptOf(const QByteArray &bytes)
{
    Transcript transcript;
    transcript.append(bytes.constData(), bytes.size());
    return transcript;
}

QString numberedLine(int i)
{
    return QString("Line %1,12.5,mg/l").arg(i, 4, 10, QChar('0'));
}

QByteArray numberedLines(int count)
{
    QByteArray bytes;
    for (int i = 1; i <= count; ++i)
        bytes += numberedLine(i).toLatin1() + "\r\n";
    return bytes;
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

int pdfPageCount(const QString &pdf)
{
    const QRegularExpression pages("^Pages:\\s+(\\d+)$", QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pages.match(run("pdfinfo", {pdf}));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// The text lines of every page, without empty lines.
QList<QStringList> pdfPageLines(const QString &pdf)
{
    QStringList pages = run("pdftotext", {pdf, "-"}).split('\f');
    pages.removeLast(); // after the last page's form feed
    QList<QStringList> result;
    for (const QString &page : pages) {
        QStringList lines;
        for (const QString &line : page.split('\n')) {
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
        }
        result << lines;
    }
    return result;
}

// The top of each word that starts a line, in points from the top of its page.
QList<qreal> pdfLineTops(const QString &pdf)
{
    const QRegularExpression word("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"");
    QList<qreal> tops;
    auto it = word.globalMatch(run("pdftotext", {"-bbox", "-f", "1", "-l", "1", pdf, "-"}));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (tops.isEmpty() || match.captured(2).toDouble() > tops.last() + 0.1)
            tops << match.captured(2).toDouble();
    }
    return tops;
}

int jobCount(const QString &queue, const QString &which)
{
    return run("lpstat", {"-W", which, "-o", queue}).split('\n', Qt::SkipEmptyParts).size();
}

// A text attribute of the job as the scheduler holds it; empty if it has none.
QString jobText(int id, const char *name)
{
    ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr,
                 qPrintable(QStringLiteral("ipp://localhost/jobs/%1").arg(id)));
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name);
    ipp_t *response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    QStringList values;
    if (ipp_attribute_t *attribute = ippFindAttribute(response, name, IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(attribute); ++i)
            values << QString::fromUtf8(ippGetString(attribute, i, nullptr));
    }
    ippDelete(response);
    return values.join(QLatin1Char(','));
}

// The errors the scheduler logged for the job.
QString loggedErrors(int id)
{
    QFile log(environment("FUMO_CUPS_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return "(no scheduler log at \"" + log.fileName() + "\")";
    const QByteArray job = "[Job " + QByteArray::number(id) + "] ";
    QString errors;
    while (!log.atEnd()) {
        const QByteArray line = log.readLine();
        if (line.startsWith("E ") && line.contains(job))
            errors += QString::fromUtf8(line);
    }
    return errors;
}

// Why the newest job of the queue will not be printed, in the scheduler's words: it stopped, or was
// aborted or canceled, or the queue stopped. Empty while it may still print, and once it is printed.
QString jobTrouble(const QString &queue)
{
    cups_job_t *jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, qPrintable(queue), 0, CUPS_WHICHJOBS_ALL);
    const cups_job_t *newest =
        std::max_element(jobs, jobs + std::max(count, 0),
                         [](const cups_job_t &a, const cups_job_t &b) { return a.id < b.id; });
    const int id = count > 0 ? newest->id : 0;
    const ipp_jstate_t state = count > 0 ? newest->state : IPP_JSTATE_PENDING;
    cupsFreeJobs(count, jobs);
    const QString printer = run("lpstat", {"-p", queue});
    if (state != IPP_JSTATE_STOPPED && state != IPP_JSTATE_ABORTED && state != IPP_JSTATE_CANCELED &&
        !printer.contains(QLatin1String(" disabled since ")))
        return {};
    return QStringLiteral("job %1 is %2 (%3): %4\n%5%6")
        .arg(id)
        .arg(QString::fromUtf8(ippEnumString("job-state", state)), jobText(id, "job-state-reasons"),
             jobText(id, "job-printer-state-message"), printer, loggedErrors(id));
}
} // namespace

class TestPrinting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printsLinesOnPages();
    void cutsLinesWiderThanThePage();
    void emptyTranscriptPrintsOneEmptyPage();
    void pageRangeLimitsPrintedPages_data();
    void pageRangeLimitsPrintedPages();
    void pageRangePastTheEndPrintsNothing();
    void pdfPrinterFailuresThrow_data();
    void pdfPrinterFailuresThrow();
    void refusedJobThrows();
    void printDialogOffersPagesButNoFile_data();
    void printDialogOffersPagesButNoFile();
    void printerSetupChangesPrinterWithoutPrinting();
    void requireInstalledPrinter_data();
    void requireInstalledPrinter();

private:
    // Prints through the queue and waits for the job to come out as m_output.
    void printAndWait(const Transcript &transcript, QPrinter &printer);
    std::unique_ptr<QPrinter> queuePrinter() const;
    // Lines that fit on a page of the printer: lines of text move down by the text height plus 2 and a
    // page takes lines while the next line's top is not below the page height less two line heights.
    int linesPerPage(const QPrinter &printer) const;

    QString m_queue;
    QString m_output;
};

void TestPrinting::initTestCase()
{
    m_queue = environment("FUMO_CUPS_QUEUE");
    m_output = environment("FUMO_CUPS_OUTPUT");
    QVERIFY2(!environment("CUPS_SERVER").isEmpty() && !m_queue.isEmpty() && !m_output.isEmpty(),
             "run through ctest: it starts the private CUPS scheduler (tests/support/cups-fixture.sh) and "
             "sets CUPS_SERVER, FUMO_CUPS_QUEUE and FUMO_CUPS_OUTPUT");
    QVERIFY2(QPrinterInfo::availablePrinterNames().contains(m_queue),
             qPrintable("the queue " + m_queue + " is not offered by the CUPS scheduler at " +
                        environment("CUPS_SERVER")));
}

std::unique_ptr<QPrinter> TestPrinting::queuePrinter() const
{
    auto printer = std::make_unique<QPrinter>(QPrinterInfo::printerInfo(m_queue), QPrinter::HighResolution);
    printer->setPageSize(QPageSize(QPageSize::A4));
    return printer;
}

int TestPrinting::linesPerPage(const QPrinter &printer) const
{
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    const qreal lineHeight = QFontMetricsF(font, &printer).height() + 2;
    return int(std::floor((printer.height() - 2 * lineHeight) / lineHeight)) + 1;
}

void TestPrinting::printAndWait(const Transcript &transcript, QPrinter &printer)
{
    QFile::remove(m_output);
    const int completed = jobCount(m_queue, "completed");

    printTranscript(transcript, printer, designedFont());

    // A job that cannot be printed fails the test at once, with the scheduler's reason.
    const QDeadlineTimer deadline(60000);
    while (jobCount(m_queue, "completed") != completed + 1) {
        const QString trouble = jobTrouble(m_queue);
        QVERIFY2(trouble.isEmpty(), qPrintable(trouble));
        QVERIFY2(!deadline.hasExpired(), "the job was not printed within 60 s");
        QTest::qWait(50);
    }
    const QString trouble = jobTrouble(m_queue); // an aborted or canceled job counts as completed too
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble));
    QCOMPARE(jobCount(m_queue, "not-completed"), 0);
    QVERIFY2(QFileInfo(m_output).size() > 0, "the queue wrote no PDF; see the scheduler's log/error_log");
}

void TestPrinting::printsLinesOnPages()
{
    const std::unique_ptr<QPrinter> printer = queuePrinter();
    const int perPage = linesPerPage(*printer);
    QVERIFY(perPage > 10);
    // Two and a half pages; the transcript ends with its empty current line.
    const int lines = 2 * perPage + perPage / 2;
    printAndWait(transcriptOf(numberedLines(lines).replace("\r\n", "\n")), *printer);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(pdfPageCount(m_output), 3);
    const QList<QStringList> pages = pdfPageLines(m_output);
    QCOMPARE(pages.size(), 3);
    for (int page = 0; page < 3; ++page) {
        QStringList expected;
        for (int i = page * perPage + 1; i <= qMin((page + 1) * perPage, lines); ++i)
            expected << numberedLine(i);
        QCOMPARE(pages[page], expected);
    }

    // The window's 11 pixels print as 8 points: consecutive lines lie one line height apart on paper.
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    const qreal pitch = (QFontMetricsF(font, printer.get()).height() + 2) * 72 / printer->resolution();
    const QList<qreal> tops = pdfLineTops(m_output);
    QCOMPARE(tops.size(), perPage);
    for (qsizetype i = 1; i < tops.size(); ++i)
        QVERIFY2(qAbs(tops[i] - tops[i - 1] - pitch) < 0.05,
                 qPrintable(QString("line %1 is %2 pt below the one before, not %3 pt")
                                .arg(i + 1)
                                .arg(tops[i] - tops[i - 1])
                                .arg(pitch)));
}

void TestPrinting::cutsLinesWiderThanThePage()
{
    const std::unique_ptr<QPrinter> printer = queuePrinter();
    QFont font("MS Sans Serif");
    font.setPointSize(8);
    const QFontMetricsF metrics(font, printer.get());
    // Digits all have the same advance: a printed line takes as many as fit in the page width.
    const int perLine = int(printer->width() / metrics.horizontalAdvance('0'));
    QString digits;
    while (digits.size() < 2 * perLine + 7)
        digits += "0123456789";
    printAndWait(transcriptOf(digits.toLatin1()), *printer);
    if (QTest::currentTestFailed())
        return;

    const QList<QStringList> pages = pdfPageLines(m_output);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages[0].join(QString()), digits);
    QCOMPARE(pages[0].size(), 3);
    const QString first = pages[0][0];
    QVERIFY(metrics.horizontalAdvance(first) <= printer->width());
    QVERIFY(metrics.horizontalAdvance(first + digits[first.size()]) > printer->width());
}

void TestPrinting::emptyTranscriptPrintsOneEmptyPage()
{
    const std::unique_ptr<QPrinter> printer = queuePrinter();
    printAndWait(Transcript(), *printer);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(pdfPageCount(m_output), 1);
    QCOMPARE(pdfPageLines(m_output), QList<QStringList>{QStringList()});
}

void TestPrinting::pageRangeLimitsPrintedPages_data()
{
    QTest::addColumn<QString>("ranges");
    QTest::addColumn<QList<int>>("printedPages");

    QTest::newRow("from 2 to 3") << "2-3" << QList<int>{2, 3};
    QTest::newRow("first and last two") << "1,4-5" << QList<int>{1, 4, 5};
    QTest::newRow("reaching past the end") << "5-9" << QList<int>{5};
}

void TestPrinting::pageRangeLimitsPrintedPages()
{
    QFETCH(QString, ranges);
    QFETCH(QList<int>, printedPages);

    const std::unique_ptr<QPrinter> printer = queuePrinter();
    const int perPage = linesPerPage(*printer);
    const int lines = 4 * perPage + perPage / 2; // five pages
    printer->setPrintRange(QPrinter::PageRange);
    printer->setPageRanges(QPageRanges::fromString(ranges));
    printAndWait(transcriptOf(numberedLines(lines)), *printer);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(pdfPageCount(m_output), printedPages.size());
    const QList<QStringList> pages = pdfPageLines(m_output);
    QCOMPARE(pages.size(), printedPages.size());
    for (qsizetype i = 0; i < printedPages.size(); ++i) {
        const int page = printedPages[i];
        QCOMPARE(pages[i].first(), numberedLine((page - 1) * perPage + 1));
        QCOMPARE(pages[i].last(), numberedLine(qMin(page * perPage, lines)));
    }
}

void TestPrinting::pageRangePastTheEndPrintsNothing()
{
    const std::unique_ptr<QPrinter> printer = queuePrinter();
    printer->setPrintRange(QPrinter::PageRange);
    printer->setFromTo(3, 4);
    const int completed = jobCount(m_queue, "completed");

    QString error;
    try {
        printTranscript(transcriptOf(numberedLines(linesPerPage(*printer) + 1)), *printer, designedFont());
    } catch (const PlatformError &e) {
        error = e.message();
    }

    QCOMPARE(error, QString("The transcript fills 2 pages, so the chosen pages 3-4 are not in it"));
    QCOMPARE(jobCount(m_queue, "not-completed"), 0);
    QCOMPARE(jobCount(m_queue, "completed"), completed);
    QCOMPARE(printer->printerState(), QPrinter::Idle);
}

void TestPrinting::pdfPrinterFailuresThrow_data()
{
    QTest::addColumn<QString>("fileName"); // in a temporary folder
    QTest::addColumn<QString>("expectedError");

    // Without a printer installed, QPrinter becomes a PDF writer without a file name.
    QTest::newRow("no file name") << QString()
                                  << "There is no printer to print on. Install a printer and choose it in "
                                     "Printer setup";
    QTest::newRow("file in a missing folder") << "missing/out.pdf"
                                              << "Cannot start printing on the PDF file \"%1\"";
}

// Printing says what failed and leaves the QPrinter usable for the next print.
void TestPrinting::pdfPrinterFailuresThrow()
{
    QFETCH(QString, fileName);
    QFETCH(QString, expectedError);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = fileName.isEmpty() ? QString() : dir.filePath(fileName);
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    // (Setting an empty file name would turn a PDF writer back into the default printer.)
    if (!path.isEmpty())
        printer.setOutputFileName(path);
    QCOMPARE(printer.outputFormat(), QPrinter::PdfFormat);
    const Transcript transcript = transcriptOf("sample\n");

    QString error;
    try {
        printTranscript(transcript, printer, designedFont());
    } catch (const PlatformError &e) {
        error = e.message();
    }
    QCOMPARE(error, QString(expectedError).replace("%1", path));

    printer.setOutputFileName(dir.filePath("out.pdf"));
    QCOMPARE(printer.outputFileName(), dir.filePath("out.pdf"));
    printTranscript(transcript, printer, designedFont());
    QCOMPARE(pdfPageLines(dir.filePath("out.pdf")), QList<QStringList>{QStringList{"sample"}});
}

// Qt reports a job that CUPS refuses as printed; printing must not.
void TestPrinting::refusedJobThrows()
{
    const auto acceptAgain = qScopeGuard([&] { QProcess::execute("cupsaccept", {m_queue}); });
    QCOMPARE(QProcess::execute("cupsreject", {m_queue}), 0);
    const std::unique_ptr<QPrinter> printer = queuePrinter();

    QString error;
    try {
        printTranscript(transcriptOf("sample\n"), *printer, designedFont());
    } catch (const PlatformError &e) {
        error = e.message();
    }

    const QString expected = "The print job was refused by the printer \"" + m_queue + "\". ";
    QVERIFY2(error.startsWith(expected) && error.size() > expected.size(), qPrintable(error));
}

void TestPrinting::printDialogOffersPagesButNoFile_data()
{
    QTest::addColumn<QString>("pages");      // typed into the "Pages" field; empty: "Pages from 2 to 2"
    QTest::addColumn<bool>("refused");       // the dialog refuses the entry and stays open
    QTest::addColumn<QList<int>>("printed"); // empty: no page chosen is in the transcript
    QTest::newRow("from 2 to 2") << "" << false << QList<int>{2};
    QTest::newRow("Pages 2") << "2" << false << QList<int>{2};
    QTest::newRow("Pages 2-3") << "2-3" << false << QList<int>{2, 3};
    QTest::newRow("Pages 1,3") << "1,3" << false << QList<int>{1, 3};
    QTest::newRow("Pages that are no range") << "two" << true << QList<int>{};
    QTest::newRow("Pages past the end") << "4-5" << false << QList<int>{};
}

// The dialog of "Print...": the queue is offered, printing to a file is not, and a page range entered
// either way reaches the printing; the dialog refuses only what is no range, and says so.
void TestPrinting::printDialogOffersPagesButNoFile()
{
    QFETCH(QString, pages);
    QFETCH(bool, refused);
    QFETCH(QList<int>, printed);
    const std::unique_ptr<QPrinter> printer = queuePrinter();
    printer->setPrintRange(QPrinter::PageRange); // as left by the print before
    printer->setFromTo(3, 3);
    QPrintDialog dialog(printer.get());
    // Set up before every use, as "Print..." does: the second time must not change how it works.
    configurePrintDialog(dialog);
    configurePrintDialog(dialog);
    QVERIFY(dialog.testOption(QAbstractPrintDialog::PrintPageRange));
    QVERIFY(!dialog.testOption(QAbstractPrintDialog::PrintToFile));
    dialog.show();

    auto *printers = dialog.findChild<QComboBox *>("printers");
    auto *all = dialog.findChild<QRadioButton *>("printAll");
    auto *pagesFrom = dialog.findChild<QRadioButton *>("printRange");
    auto *from = dialog.findChild<QSpinBox *>("from");
    auto *to = dialog.findChild<QSpinBox *>("to");
    auto *pagesField = dialog.findChild<QRadioButton *>("pagesRadioButton");
    auto *pagesText = dialog.findChild<QLineEdit *>("pagesLineEdit");
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY2(printers && all && pagesFrom && from && to && pagesField && pagesText && buttons,
             "the layout of Qt's print dialog has changed");
    QStringList offered;
    for (int i = 0; i < printers->count(); ++i)
        offered << printers->itemText(i);
    QCOMPARE(offered, QStringList{m_queue});
    QVERIFY(all->isChecked());
    QVERIFY(pagesFrom->isEnabled());
    QVERIFY(pagesField->isEnabled());

    if (pages.isEmpty()) {
        pagesFrom->setChecked(true);
        from->setValue(2);
        to->setValue(2);
    } else {
        pagesField->setChecked(true);
        QTest::keyClicks(pagesText, pages);
    }
    ModalDriver modals;
    buttons->button(QDialogButtonBox::Ok)->click();
    const Transcript threePages = transcriptOf(numberedLines(3 * linesPerPage(*printer)));
    if (refused) {
        QCOMPARE(modals.seen().size(), 1);
        QVERIFY2(modals.seen()[0].text.contains(pages), qPrintable(modals.seen()[0].text));
        QVERIFY(dialog.isVisible());
        return;
    }
    QCOMPARE(modals.seen().size(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    if (printed.isEmpty()) {
        QString error;
        try {
            printTranscript(threePages, *printer, designedFont());
        } catch (const PlatformError &e) {
            error = e.message();
        }
        QCOMPARE(error, "The transcript fills 3 pages, so the chosen pages " + pages + " are not in it");
        return;
    }
    printAndWait(threePages, *printer);
    if (QTest::currentTestFailed())
        return;
    const QList<QStringList> pdf = pdfPageLines(m_output);
    QCOMPARE(pdf.size(), printed.size());
    for (qsizetype i = 0; i < printed.size(); ++i)
        QCOMPARE(pdf[i].first(), numberedLine((printed[i] - 1) * linesPerPage(*printer) + 1));

    // The next print starts again at all pages, and prints them all.
    configurePrintDialog(dialog);
    dialog.show();
    QVERIFY(all->isChecked());
    buttons->button(QDialogButtonBox::Ok)->click();
    printAndWait(threePages, *printer);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(pdfPageCount(m_output), 3);
}

// The dialog of "Printer setup...": it changes the printer's settings and prints nothing. A page range
// left from the print before must not stick to the printer.
void TestPrinting::printerSetupChangesPrinterWithoutPrinting()
{
    const std::unique_ptr<QPrinter> printer = queuePrinter();
    printer->setPrintRange(QPrinter::PageRange);
    printer->setFromTo(2, 2);
    QPrintDialog dialog(printer.get());
    configurePrinterSetupDialog(dialog);
    dialog.show();

    auto *copies = dialog.findChild<QSpinBox *>("copies");
    auto *range = dialog.findChild<QRadioButton *>("printRange");
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY2(copies && range && buttons, "the layout of Qt's print dialog has changed");
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    QCOMPARE(ok->text(), QString("OK"));
    QVERIFY(!range->isVisible());

    const int completed = jobCount(m_queue, "completed");
    copies->setValue(3);
    ok->click();

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(printer->copyCount(), 3);
    QCOMPARE(printer->printerName(), m_queue);
    QCOMPARE(jobCount(m_queue, "not-completed"), 0);
    QCOMPARE(jobCount(m_queue, "completed"), completed);

    printer->setCopyCount(1);
    const int perPage = linesPerPage(*printer);
    printAndWait(transcriptOf(numberedLines(2 * perPage + 1)), *printer);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(pdfPageCount(m_output), 3);
}

void TestPrinting::requireInstalledPrinter_data()
{
    QTest::addColumn<QString>("cupsServer");
    QTest::addColumn<QString>("expectedError");

    QTest::newRow("queue installed") << environment("CUPS_SERVER") << QString();
    QTest::newRow("no printing system")
        << QDir::temp().filePath("fumo-no-cups-here.sock")
        << QString("No printer is installed. Install a printer, then try again");
}

// In a child, since the printing system is chosen once per process.
void TestPrinting::requireInstalledPrinter()
{
    QFETCH(QString, cupsServer);
    QFETCH(QString, expectedError);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CUPS_SERVER", cupsServer);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {kRequirePrinterArgument});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()), expectedError);
    QCOMPARE(child.exitCode(), expectedError.isEmpty() ? 0 : 1);
}

int main(int argc, char **argv)
{
    return runTestsOrHelper<QApplication, TestPrinting>(argc, argv,
                                                        {kRequirePrinterArgument, 0, requirePrinterInChild});
}

#include "tst_printing.moc"
