#include "TranscriptPrinting.h"

#include "PlatformError.h"
#include "PrintJobStatus.h"
#include "TextPrinter.h"
#include "Transcript.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFont>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>

namespace {
// Window font sizes are given in pixels of a 96 dpi screen; MS Sans Serif at 11 pixels is 8 points.
constexpr qreal kScreenDpi = 96;

QFont printerFont(const QFont &windowFont)
{
    QFont font(windowFont);
    if (windowFont.pointSizeF() <= 0 && windowFont.pixelSize() > 0)
        font.setPointSize(qMax(1, qRound(windowFont.pixelSize() * 72 / kScreenDpi)));
    return font;
}

// "the printer "X"" or "the PDF file "Y"", for the error texts.
QString printerLabel(const QPrinter &printer)
{
    if (printer.outputFormat() == QPrinter::PdfFormat)
        return QObject::tr("the PDF file \"%1\"").arg(QDir::toNativeSeparators(printer.outputFileName()));
    return QObject::tr("the printer \"%1\"").arg(printer.printerName());
}

void writeTranscript(TextPrinter &text, const Transcript &transcript)
{
    for (qsizetype i = 0; i < transcript.lineCount(); ++i)
        text.writeLine(transcript.line(i));
}

// Marks the dialog's "Pages" field once the printer follows it.
constexpr char kPagesFollowed[] = "fumoPagesFollowed";

QString pagesText(int pages)
{
    return pages == 1 ? QObject::tr("1 page") : QObject::tr("%1 pages").arg(pages);
}
} // namespace

void printTranscript(const Transcript &transcript, QPrinter &printer, const QFont &font)
{
    // With no printer installed, QPrinter quietly becomes a PDF writer without a file name. Beginning a
    // job on it fails, and leaves the QPrinter marked active so that it refuses every later change; so
    // the job is refused before that.
    if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty())
        throw PlatformError(
            QObject::tr("There is no printer to print on. Install a printer and choose it in Printer setup"));

    const QFont textFont = printerFont(font);
    const QFontMetricsF metrics(textFont, &printer);
    const QSizeF pageSize(printer.width(), printer.height());

    // Pages chosen as a range are left out here; pages chosen for the printing system to pick (their
    // ranges with all pages to print) come to it in the job.
    const QPageRanges ranges = printer.pageRanges();
    std::function<bool(int)> wanted;
    if (printer.printRange() == QPrinter::PageRange && !ranges.isEmpty())
        wanted = [ranges](int page) { return ranges.contains(page); };
    if (!ranges.isEmpty()) {
        // A range past the last page would print one empty sheet, or nothing: count the pages first.
        TextPrinter counter(nullptr, metrics, pageSize);
        writeTranscript(counter, transcript);
        if (ranges.firstPage() > counter.pageCount())
            throw PlatformError(QObject::tr("The transcript fills %1, so the chosen pages %2 are not in it")
                                    .arg(pagesText(counter.pageCount()), ranges.toString()));
    }

    const QString label = printerLabel(printer);
    QPainter painter;
    if (!painter.begin(&printer))
        throw PlatformError(QObject::tr("Cannot start printing on %1").arg(label));
    painter.setFont(textFont);

    TextPrinter text(&painter, metrics, pageSize, [&] {
        if (!printer.newPage())
            throw PlatformError(QObject::tr("Cannot start a new page on %1").arg(label));
    });
    text.setPageFilter(wanted);
    writeTranscript(text, transcript);

    if (!painter.end() || printer.printerState() == QPrinter::Error)
        throw PlatformError(QObject::tr("Cannot finish printing on %1").arg(label));
    if (printer.outputFormat() == QPrinter::NativeFormat) {
        const QString refusal = lastPrintJobRefusal();
        if (!refusal.isEmpty())
            throw PlatformError(QObject::tr("The print job was refused by %1. %2").arg(label, refusal));
    }
}

void requireInstalledPrinter()
{
    if (QPrinterInfo::availablePrinterNames().isEmpty())
        throw PlatformError(QObject::tr("No printer is installed. Install a printer, then try again"));
}

void configurePrintDialog(QPrintDialog &dialog)
{
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    // The printer keeps the range of the print before; a new print starts with all pages.
    dialog.setPrintRange(QAbstractPrintDialog::AllPages);
    // Qt 6.4's dialog on CUPS checks the ranges typed into its "Pages" field against the printer's page
    // ranges, which nothing sets, so it refuses every entry: the printer takes them as they are typed, and
    // the dialog then refuses only text that is no range. Qt hands these ranges to CUPS, which prints only
    // those pages of the job; so the job holds every page, and the ranges go back on the printer (Qt 6.8
    // clears them) for the check that they reach into the transcript.
    auto *pagesButton = dialog.findChild<QRadioButton *>(QStringLiteral("pagesRadioButton"));
    auto *pages = dialog.findChild<QLineEdit *>(QStringLiteral("pagesLineEdit"));
    if (pagesButton && pages && !pages->property(kPagesFollowed).toBool()) {
        pages->setProperty(kPagesFollowed, true);
        QPrinter *printer = dialog.printer();
        QObject::connect(pages, &QLineEdit::textChanged, &dialog, [printer](const QString &text) {
            printer->setPageRanges(QPageRanges::fromString(text));
        });
        QObject::connect(&dialog, &QDialog::accepted, &dialog, [printer, pagesButton, pages] {
            if (!pagesButton->isChecked())
                return;
            printer->setPrintRange(QPrinter::AllPages);
            printer->setPageRanges(QPageRanges::fromString(pages->text()));
        });
    }
}

void configurePrinterSetupDialog(QPrintDialog &dialog)
{
    dialog.setWindowTitle(QObject::tr("Printer Setup"));
    dialog.setOptions(QAbstractPrintDialog::PrintShowPageSize | QAbstractPrintDialog::PrintCollateCopies);
    // Without PrintPageRange, Qt's dialog on CUPS still takes a page range and hands it to the printer as
    // a CUPS option that would limit every later print. A range belongs to one print, so here it is all
    // pages, and its fields are hidden.
    dialog.setPrintRange(QAbstractPrintDialog::AllPages);
    if (auto *range = dialog.findChild<QWidget *>(QStringLiteral("gbPrintRange")))
        range->hide();
    // The dialog names its button after printing, which this use of it does not do.
    if (auto *buttons = dialog.findChild<QDialogButtonBox *>()) {
        if (QPushButton *ok = buttons->button(QDialogButtonBox::Ok))
            ok->setText(QObject::tr("OK"));
    }
}
