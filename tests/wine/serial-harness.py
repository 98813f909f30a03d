#!/usr/bin/env python3
"""Runs a Windows program under Wine with pseudo-terminals as its serial ports COM5 to COM8.

The slave of a pseudo-terminal is linked as $WINEPREFIX/dosdevices/comN, so Win32 calls on COMn reach it;
the harness holds the master. The program (a test, through tests/support/PtyPair_win.cpp) hands requests
over as files "<serial>.<port>.<kind>" in a folder, and the harness answers each with "<serial>.done":
  open   a fresh pseudo-terminal for the port (the old one's master is closed)
  send   write the file's bytes to the port's master, as the instrument would
  close  close the port's master: the line hangs up, as when a USB adapter is pulled
The program sees FUMO_TEST_PORTS (COM5,COM6,...) and FUMO_HARNESS_DIR (the folder, as a Windows path).

usage: serial-harness.py COMMAND... (WINEPREFIX must be set); exits with the command's exit code.
"""
import os
import pty
import subprocess
import sys
import tempfile
import time
import tty

PORTS = [5, 6, 7, 8]


class Line:
    """One port: a pseudo-terminal whose slave Wine knows as COMn."""

    def __init__(self, prefix, number):
        self.link = os.path.join(prefix, "dosdevices", "com%d" % number)
        self.master = None

    def open(self):
        self.close()
        self.master, slave = pty.openpty()
        # Raw, so that every byte value reaches the reader unchanged.
        tty.setraw(slave)
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(os.ttyname(slave), self.link)
        # Wine opens the slave by its name; the harness's own descriptor is not needed.
        os.close(slave)

    def send(self, data):
        while data and self.master is not None:
            data = data[os.write(self.master, data):]

    def close(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def remove(self):
        self.close()
        if os.path.lexists(self.link):
            os.remove(self.link)


def serve(folder, lines):
    """Carries out the requests waiting in folder, oldest first."""
    requests = [name for name in os.listdir(folder) if name.endswith((".open", ".send", ".close"))]
    for name in sorted(requests, key=lambda n: int(n.split(".")[0])):
        path = os.path.join(folder, name)
        serial, port, kind = name.split(".")
        line = lines[port.upper()]
        if kind == "open":
            line.open()
        elif kind == "send":
            with open(path, "rb") as request:
                line.send(request.read())
        else:
            line.close()
        os.remove(path)
        open(os.path.join(folder, serial + ".done"), "wb").close()


def main():
    prefix = os.environ["WINEPREFIX"]
    lines = {"COM%d" % n: Line(prefix, n) for n in PORTS}
    with tempfile.TemporaryDirectory(prefix="fumo-harness-") as folder:
        env = dict(os.environ, FUMO_TEST_PORTS=",".join(lines),
                   FUMO_HARNESS_DIR="Z:" + folder.replace("/", "\\"))
        child = subprocess.Popen(sys.argv[1:], env=env)
        try:
            while child.poll() is None:
                serve(folder, lines)
                time.sleep(0.01)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            for line in lines.values():
                line.remove()
    return child.returncode


if __name__ == "__main__":
    sys.exit(main())
