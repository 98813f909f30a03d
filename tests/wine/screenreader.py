#!/usr/bin/env python3
"""What a screen reader finds in fumo.exe under Wine, asked through UI Automation from another process.

fumo.exe runs in a Wine prefix of its own with COM1 on a pseudo-terminal (COM5 in the prefix) and COM4 on a
port that does not exist. Every window is reached from the keyboard alone, as a user without a mouse does,
and uiatree.exe (tests/wine/uiatree.cpp, built with the tests) prints the UI Automation tree of each:
- the main window: the menu bar's items Program and Help by name, the three status panels' texts (COM1,
  Connected, the date) and the transcript as a read-only Edit named "Transcript";
- Program > Settings...: the group "Select the COM port" holding the radio buttons COM 1 to COM 4, and OK;
  COM 4 chosen with the arrow keys and Space, and OK pressed with Enter;
- the error box that reports COM 4, with both its texts, and the information box of Program > Transfer
  samples, with its text;
- Help > About...: the product's name, the version and OK;
- Help > Using this program... and Help > Feedback...: the window and the text in it.
Then Program > Exit ends fumo. Wine 10 serves names, control types and the tree but not the text of the
Value and Text patterns: what the transcript holds is checked in-process (tst_transcriptview).

usage: screenreader.py BUILD_FOLDER   (WINEPATH, WINEQT_PLUGIN_PATH and DISPLAY set as scripts/windows sets them)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from endtoend import MAIN_WINDOW, key, new_line, send, start_fumo, wait_for, window_id, write_fumo_ini  # noqa: E402

DATE = re.compile(r"^\d+[./-]\d+[./-]\d+$")


def fail(message):
    raise SystemExit("screen reader: " + message)


class Element:
    def __init__(self, depth, kind, name, read_only):
        self.depth, self.kind, self.name, self.read_only = depth, kind, name, read_only
        self.children = []

    def all(self):
        yield self
        for child in self.children:
            yield from child.all()

    def find(self, kind, name):
        """The first element of that control type whose name is name (or matches it, a pattern)."""
        for element in self.all():
            if element.kind == kind and (name.match(element.name) if hasattr(name, "match") else element.name == name):
                return element
        return None


def unescaped(name):
    """A name as uiatree.exe prints it, with its escapes taken back."""
    return re.sub(r"\\(\\|n|r|x[0-9a-f]{2})",
                  lambda m: {"\\": "\\", "n": "\n", "r": "\r"}.get(m.group(1)) or chr(int(m.group(1)[1:], 16)),
                  name)


def tree(build, title):
    """The UI Automation tree of the window titled title, as uiatree.exe prints it."""
    found = subprocess.run(["wine", os.path.join(build, "uiatree.exe"), title, "30"], capture_output=True,
                           text=True, timeout=120)
    if found.returncode != 0:
        fail("%s: %s (uiatree.exe exit status %d)" % (title, found.stdout.strip(), found.returncode))
    root, stack = None, []
    for line in found.stdout.splitlines():
        match = re.match(r'^( *)(\w+) "(.*)"( read-only)?$', line)
        if not match:
            fail("%s: uiatree.exe printed %r" % (title, line))
        element = Element(len(match.group(1)) // 2, match.group(2), unescaped(match.group(3)),
                          bool(match.group(4)))
        while stack and stack[-1].depth >= element.depth:
            stack.pop()
        if stack:
            stack[-1].children.append(element)
        else:
            root = element
        stack.append(element)
    if root is None or root.kind != "Window" or root.name != title:
        fail("%s: the tree's root is not the window:\n%s" % (title, found.stdout))
    print("screen reader: %s\n%s" % (title, found.stdout.rstrip()))
    return root


def expect(root, kind, name, read_only=None):
    element = root.find(kind, name)
    shown = name.pattern if hasattr(name, "pattern") else name
    if element is None:
        fail('%s has no %s "%s"' % (root.name, kind, shown))
    if read_only is not None and element.read_only != read_only:
        fail('%s: %s "%s" is %sread-only' % (root.name, kind, shown, "" if element.read_only else "not "))
    return element


def shown(title):
    """The window titled title while it shows: the about box and the text windows only hide."""
    return window_id(title, visible_only=True)


def open_window(keys, title, via=MAIN_WINDOW):
    """Types keys into the window via and waits for the window titled title."""
    key(shown(via), *keys)
    wait_for(lambda: shown(title), 60, "%s after %s" % (title, " ".join(keys)))
    time.sleep(1)
    subprocess.run(["xdotool", "windowactivate", "--sync", shown(title)], check=False)


def closed(title, *keys):
    """Types keys into the window titled title and waits until it no longer shows."""
    subprocess.run(["xdotool", "key", "--delay", "100"] + list(keys), check=True)
    wait_for(lambda: not shown(title), 60, "%s to close after %s" % (title, " ".join(keys)))


def main():
    build = os.path.abspath(sys.argv[1])
    work = os.path.join(build, "screenreader-check")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = os.environ
    env["WINEPREFIX"] = os.path.join(work, "prefix")
    manager = fumo = master = None
    link = os.path.join(env["WINEPREFIX"], "dosdevices", "com5")
    scratch = tempfile.mkdtemp(prefix="fumo-screenreader-")
    try:
        subprocess.run(["wineboot", "-i"], check=True, capture_output=True)
        write_fumo_ini(b"[Application]\r\nComport=1\r\n[Ports]\r\nCOM1=COM5\r\nCOM4=COM9\r\n")
        master, slave_path = new_line(link)
        manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fumo, _ = start_fumo(build, scratch)
        send(master, slave_path, b"1,0001,12.34,7.1\r\n")

        main_window = tree(build, MAIN_WINDOW)
        for item in ("Program", "Help"):
            expect(main_window, "MenuItem", item)
        for text in ("COM1", "Connected", DATE):
            expect(main_window, "Text", text)
        expect(main_window, "Edit", "Transcript", read_only=True)

        open_window(["alt+p", "e"], "Settings")
        settings = tree(build, "Settings")
        group = expect(settings, "Group", "Select the COM port")
        for number in range(1, 5):
            expect(group, "RadioButton", "COM %d" % number)
        expect(settings, "Button", "OK")
        # From COM 1, which has the focus, to COM 4, chosen with Space; Enter presses OK, the default.
        subprocess.run(["xdotool", "key", "--delay", "200", "Down", "Down", "Down", "space"], check=True)
        open_window(["Return"], "Error", via="Settings")
        error = tree(build, "Error")
        expect(error, "Text", "Check COM port settings and try again")
        expect(error, "Text", "There is no serial device COM9.")
        expect(error, "Button", "OK")
        closed("Error", "Return")

        open_window(["alt+p", "t"], "Information")
        information = tree(build, "Information")
        expect(information, "Text", re.compile(r"^Select the transfer option on the Fumolex\.\n"))
        expect(information, "Button", "OK")
        closed("Information", "Return")

        open_window(["alt+h", "a"], "About")
        about = tree(build, "About")
        expect(about, "Text", "Fumolex Communication Software")
        expect(about, "Text", re.compile(r"^Version: "))
        expect(about, "Button", "OK")
        closed("About", "Return")

        # The text windows' browsers: a Text element, named after its window, that the Text pattern reads on
        # Windows.
        for keys, title in ((["alt+h", "u"], "Help using this program"), (["alt+h", "f"], "Feedback")):
            open_window(keys, title)
            expect(tree(build, title), "Text", title)
            closed(title, "alt+F4")

        key(shown(MAIN_WINDOW), "alt+p", "x")
        try:
            fumo.wait(60)
        except subprocess.TimeoutExpired:
            fail("Program > Exit, typed, did not end fumo.exe")
        fumo = None
        print("screen reader: every window reached from the keyboard and found through UI Automation")
    finally:
        for process in (fumo, manager):
            if process:
                process.kill()
                process.wait()
        if master is not None:
            os.close(master)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
