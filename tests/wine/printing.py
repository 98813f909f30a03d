#!/usr/bin/env python3
"""fumo.exe prints under Wine through its own Print dialog to a CUPS queue that writes a PDF.

A private CUPS scheduler (tests/support/cups-fixture.sh) offers two PDF queues, fumo-pdf (the default) and
fumo-second; a fresh Wine prefix takes both as printers when it starts. The instrument's lines arrive on
COM5 (a pseudo-terminal), with a form feed in one of them. Then, typed as a user would: Program > Printer
setup..., the second printer chosen, OK; Program > Print..., OK. The job must come out of fumo-second (the
setup's choice is used) and none out of fumo-pdf, and its text (pdftotext) must be the transcript's lines
in order, with the page breaks the text layout makes: a page takes lines while the next line's top is not
below the printable height less two line heights, and the form feed starts a new page. The line height
and the page's printable height come from the PDF and the queue's PPD, not from fumo.
fumo-printed.png in the build folder shows the window after printing.

usage: printing.py BUILD_FOLDER   (WINEPATH, WINEQT_PLUGIN_PATH and DISPLAY set as scripts/windows sets them)
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from endtoend import MAIN_WINDOW, key, new_line, send, start_fumo, wait_for, window_id, write_fumo_ini  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "support", "cups-fixture.sh")
PPD = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd"
FIRST, SECOND = "fumo-pdf", "fumo-second"
LINES, FORM_FEED_AT = 160, 100


def fail(message):
    raise SystemExit("printing: " + message)


def line_text(number):
    return "line %04d of the Fumolex transcript" % number


def transcript_stream():
    """Numbered lines; the line FORM_FEED_AT starts with a form feed."""
    stream = bytearray()
    for number in range(1, LINES + 1):
        stream += b"\x0c" if number == FORM_FEED_AT else b""
        stream += line_text(number).encode() + b"\r\n"
    return bytes(stream)


def run(*command, **options):
    return subprocess.run(list(command), check=True, capture_output=True, text=True, **options).stdout


def pdf_pages(pdf):
    """The non-empty text lines of every page."""
    pages = run("pdftotext", "-layout", pdf, "-").split("\f")[:-1]
    return [[line.strip() for line in page.splitlines() if line.strip()] for page in pages]


def line_pitch(pdf):
    """How far one printed line lies below the one before, in points, from the words' boxes: the mean over
    page 1, as the printer's driver rounds each line's place to its own units."""
    tops = [float(top) for top in re.findall(r'<word xMin="[^"]*" yMin="([^"]*)"[^>]*>line</word>',
                                               run("pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"))]
    if len(tops) < 10:
        fail("page 1 holds %d lines" % len(tops))
    pitch = (tops[-1] - tops[0]) / (len(tops) - 1)
    steps = [b - a for a, b in zip(tops, tops[1:])]
    if any(abs(step - pitch) > 0.5 for step in steps):
        fail("the lines of page 1 are not evenly spaced: %s" % steps)
    return pitch


def printable_height(pdf):
    """The printable height in points of the PDF's paper, as the queue's PPD gives it."""
    size = re.search(r"^Page size:\s+([\d.]+) x ([\d.]+) pts", run("pdfinfo", pdf), re.MULTILINE)
    paper = "%g %g" % (float(size.group(1)), float(size.group(2)))
    with open(PPD) as ppd:
        text = ppd.read()
    names = re.findall(r'^\*PaperDimension (\w+)/[^:]*: "%s"' % paper, text, re.MULTILINE)
    if not names:
        fail("no paper of %s points in %s" % (paper, PPD))
    area = re.search(r'^\*ImageableArea %s/[^:]*: "([\d.]+) ([\d.]+) ([\d.]+) ([\d.]+)"' % names[0], text,
                     re.MULTILINE)
    return float(area.group(4)) - float(area.group(2))


def lines_per_page(pdf):
    """Lines on a full page: y moves by the line height h; a new page starts once y passes H - 2h."""
    resolution = int(re.search(r"^\*DefaultResolution: (\d+)dpi", open(PPD).read(), re.MULTILINE).group(1))
    height = line_pitch(pdf) * resolution / 72
    page = printable_height(pdf) * resolution / 72
    return int(math.floor((page - 2 * height) / height)) + 1


def expected_pages(per_page):
    pages, page = [], []
    for number in range(1, LINES + 1):
        if number == FORM_FEED_AT or len(page) == per_page:
            pages.append(page)
            page = []
        page.append(line_text(number))
    pages.append(page)
    return pages


def choose_in_print_dialog(keys):
    """Waits for Wine's print dialog, types keys into it and confirms it."""
    wait_for(lambda: window_id("Print"), 60, "the print dialog")
    time.sleep(1)
    dialog = window_id("Print")
    key(dialog, *keys, "Return")
    wait_for(lambda: not window_id("Print"), 30, "the print dialog to close")


def main():
    build = os.path.abspath(sys.argv[1])
    work = os.path.join(build, "print-check")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    cups = os.path.join(work, "cups")
    subprocess.run(["sh", FIXTURE, "setup", cups], check=True)
    env = os.environ
    env["CUPS_SERVER"] = os.path.join(cups, "cups.sock")
    out = os.path.join(os.path.realpath(cups), "out")
    run("/usr/sbin/lpadmin", "-p", SECOND, "-E", "-v", "file://%s/second.pdf" % out, "-P", PPD)
    run("/usr/sbin/lpadmin", "-d", FIRST)

    # A fresh prefix, which takes the scheduler's queues as its printers when it starts.
    env["WINEPREFIX"] = os.path.join(work, "prefix")
    manager = fumo = master = None
    link = os.path.join(env["WINEPREFIX"], "dosdevices", "com5")
    scratch = tempfile.mkdtemp(prefix="fumo-print-")
    try:
        # fumo's print face is the windows' font: a Windows PC has "Microsoft Sans Serif"; under Wine it is
        # Liberation Sans, which pdftotext reads (Wine's bitmap "MS Sans Serif" would print as outlines).
        run("wineboot", "-i")
        write_fumo_ini(b"[Application]\r\nComport=1\r\n[Ports]\r\nCOM1=COM5\r\n")
        master, slave_path = new_line(link)

        manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fumo, _ = start_fumo(build, scratch)
        send(master, slave_path, transcript_stream())
        time.sleep(1)

        # Program > Printer setup... (U), the printer below the default chosen; then Program > Print... (P).
        key(window_id(MAIN_WINDOW), "alt+p")
        time.sleep(1)
        subprocess.run(["xdotool", "key", "u"], check=True)
        choose_in_print_dialog(["Down"])
        key(window_id(MAIN_WINDOW), "alt+p")
        time.sleep(1)
        subprocess.run(["xdotool", "key", "p"], check=True)
        choose_in_print_dialog([])

        printed = os.path.join(out, "second.pdf")
        wait_for(lambda: os.path.exists(printed) and
                 "fumo-second" not in run("lpstat", "-o", SECOND), 120, "the job to come out of " + SECOND)
        subprocess.run(["import", "-window", "root", os.path.join(build, "fumo-printed.png")], check=True)
        if os.path.exists(os.path.join(out, "printed.pdf")):
            fail("the job came out of the default printer %s as well" % FIRST)

        per_page = lines_per_page(printed)
        got = pdf_pages(printed)
        wanted = expected_pages(per_page)
        if got != wanted:
            fail("the pages hold %s lines, %s expected (%d a page); first lines %s, expected %s" % (
                [len(page) for page in got], [len(page) for page in wanted], per_page,
                [page[:1] for page in got], [page[:1] for page in wanted]))
        print("printing: %d lines on %d pages (%d a page, a form feed before line %d) through Wine's print "
              "dialog to the printer chosen in Printer setup" % (LINES, len(got), per_page, FORM_FEED_AT))
    finally:
        if fumo:
            fumo.kill()
        subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if manager:
            manager.kill()
        if master is not None:
            os.close(master)
        if os.path.lexists(link):
            os.remove(link)
        subprocess.run(["sh", FIXTURE, "cleanup", cups], check=False)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
