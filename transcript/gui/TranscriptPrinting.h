// Printing the transcript as plain text on the program's printer, and the dialogs that choose it.
#pragma once

class QFont;
class QPrintDialog;
class QPrinter;
class Transcript;

// Prints every line of the transcript as a line of text in the given font (the window's; a size in
// pixels is taken as pixels of a 96 dpi screen and printed at the same size in points). An empty
// transcript prints one empty page. When the printer's print range is PageRange, pages outside its page
// ranges are laid out but not printed; with all pages to print, page ranges on the printer are the ones
// the printing system picks from the job. Throws PlatformError when there is no printer to print on,
// when the ranges hold none of the transcript's pages, when the printing system fails, and when it
// refuses the job (a queue that takes no jobs or has gone).
void printTranscript(const Transcript &transcript, QPrinter &printer, const QFont &font);

// Throws PlatformError when no printer is installed. Call before showing the print or printer setup
// dialog, which would otherwise offer an empty list of printers.
void requireInstalledPrinter();

// Sets up the dialog of "Print...": page numbers can be entered, as "from … to" or as ranges ("1-2,5"),
// printing to a file is not offered, and the choice starts at all pages. Call it before every exec():
// the printer keeps the last print's range.
void configurePrintDialog(QPrintDialog &dialog);

// Sets up a print dialog as "Printer setup...": it chooses the printer and its settings (paper, copies,
// the driver's properties) for later printing and prints nothing. Its OK button reads "OK", and it takes
// no page range. Call it before every exec().
void configurePrinterSetupDialog(QPrintDialog &dialog);
