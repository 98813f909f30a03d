#!/usr/bin/env python3
"""Runs a Windows program under Wine with a pseudo-terminal as its serial port COMn.

The slave of a fresh pseudo-terminal is linked as $WINEPREFIX/dosdevices/comN, so Win32 calls on COMn reach
it; the harness holds the master. The program (a test) hands requests over as files in a folder:
"<n>.send" (write the file's bytes to the master) and "<n>.close" (close the master: the line hangs up);
the harness answers each with "<n>.done". The program sees FUMO_TEST_PORT=COMn and FUMO_HARNESS_DIR (the
folder, as a Windows path).

usage: serial-harness.py N COMMAND... (WINEPREFIX must be set); exits with the command's exit code.
"""
import os
import pty
import subprocess
import sys
import tempfile
import time
import tty


def main():
    port = int(sys.argv[1])
    command = sys.argv[2:]
    prefix = os.environ["WINEPREFIX"]
    master, slave = pty.openpty()
    # Raw, so that every byte value reaches the reader unchanged.
    tty.setraw(slave)
    link = os.path.join(prefix, "dosdevices", "com%d" % port)
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(os.ttyname(slave), link)
    # Wine opens the slave by its name; the harness's own descriptor is not needed.
    os.close(slave)

    with tempfile.TemporaryDirectory(prefix="fumo-harness-") as folder:
        env = dict(os.environ, FUMO_TEST_PORT="COM%d" % port, FUMO_HARNESS_DIR="Z:" + folder.replace("/", "\\"))
        child = subprocess.Popen(command, env=env)
        try:
            while child.poll() is None:
                master = serve(folder, master)
                time.sleep(0.02)
        finally:
            if child.poll() is None:
                child.kill()
            os.remove(link)
            if master is not None:
                os.close(master)
        return child.returncode


def serve(folder, master):
    """Carries out the requests waiting in folder, oldest first; returns the master, None once closed."""
    requests = [name for name in os.listdir(folder) if name.endswith((".send", ".close"))]
    for name in sorted(requests, key=lambda n: int(n.split(".")[0])):
        path = os.path.join(folder, name)
        number, kind = name.split(".")
        if kind == "send" and master is not None:
            with open(path, "rb") as request:
                data = request.read()
            while data:
                data = data[os.write(master, data):]
        elif kind == "close" and master is not None:
            os.close(master)
            master = None
        os.remove(path)
        open(os.path.join(folder, number + ".done"), "wb").close()
    return master


if __name__ == "__main__":
    sys.exit(main())
