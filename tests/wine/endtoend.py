#!/usr/bin/env python3
"""fumo.exe end to end under Wine: the instrument's bytes in on COM1, "Save as Text..." out.

fumo.ini maps COM1 to COM5, which the Wine prefix links to a pseudo-terminal. The script sends transfers
on the master, takes a screenshot of the running window (fumo-window.png in the build folder, for a look),
saves through the menu and the Windows file dialog (typed into with xdotool), and checks the saved file byte
for byte against the byte rules. Then it closes the master: fumo must close the port,
show "Not Connected!" and use next to no CPU time afterwards (fumo-lost.png shows the status bar).
Last, COM5 comes back as a new pseudo-terminal, as a replugged adapter does: fumo must open it again by
itself, and a second transfer, saved to a second file, must follow the first in the same transcript
(fumo-reconnected.png shows the status bar reading "Connected" again).
Then a third transfer arrives and fumo.exe is killed from the Linux side a second and a bit after it read
the last byte: started again, fumo asks ("Confirm", Yes the default) whether to restore the lines that were
not saved, and with Yes the saved file holds all three transfers (fumo-restore.png shows the question). After
that save and Exit, the next start asks nothing. Last, Windows ends the session (wineboot --end-session,
as at logoff or shutdown) while a fourth transfer is unsaved: fumo ends, and its journal holds that transfer.

usage: endtoend.py BUILD_FOLDER   (WINEPREFIX, WINEPATH and DISPLAY set as scripts/windows sets them)
"""
import getpass
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import time
import tty

STX, EOT, DC4, LF = 0x02, 0x04, 0x14, 0x0A
DIALOG_CAPTION = "Fumolex Transfer Software"
MAIN_WINDOW = "Fumolex Transfer Program"


def saved_file_for(stream):
    """The transcript the byte rules make of stream, saved: every line followed by CR LF."""
    lines = []
    current = None
    for byte in stream:
        if current is None:
            current = bytearray(lines.pop()) if lines else bytearray()
        if byte == STX:
            current = bytearray(b" ")
        elif byte in (EOT, DC4):
            current.append(0x20)
        elif byte == LF:
            lines.append(bytes(current))
            lines.append(b"")
            current = None
        else:
            current.append(byte)
    if current:
        lines.append(bytes(current))
    return b"".join(line + b"\r\n" for line in lines)


def instrument_stream(transfers):
    """Transfers of records as the instrument sends them, then every byte value once."""
    records = bytearray()
    for transfer in transfers:
        for sample in range(40):
            records += bytes([STX]) + b"%d,%04d,12.%02d,7.1" % (transfer, sample, sample % 100)
            records += bytes([DC4]) + b"ok" + bytes([EOT]) + b"\r\n"
    return bytes(records) + bytes(range(256)) + b"\r\n"


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise SystemExit("end-to-end: timed out waiting for " + what)


def window_id(title, visible_only=False):
    """The window titled title; with visible_only, only while it shows (a hidden window keeps its title)."""
    search = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", "^%s$" % title]
    found = subprocess.run(search, capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def fumo_pid():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                    if b"fumo.exe" in cmdline.read():
                        return int(entry)
            except OSError:
                pass
    return None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def queued(slave_path):
    import fcntl
    import termios
    import array
    fd = os.open(slave_path, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        count = array.array("i", [0])
        fcntl.ioctl(fd, termios.FIONREAD, count)
        return count[0]
    finally:
        os.close(fd)


def key(window, *keys):
    """Keys typed into window as a user would: Wine takes no synthetic events sent to a window."""
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False)
    subprocess.run(["xdotool", "key", "--delay", "100"] + list(keys), check=True)


def holds(pid, path):
    """Whether process pid has path open."""
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                return True
        except OSError:
            pass
    return False


def new_line(link):
    """A new pseudo-terminal, raw, behind link (COM5's name in the prefix); returns its master and the
    slave's path. The slave is closed again: the pseudo-terminal lasts as long as its master."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    slave_path = os.ttyname(slave)
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(slave_path, link)
    os.close(slave)
    return master, slave_path


def send(master, slave_path, stream):
    """Writes stream on the line and returns once fumo has read every byte of it."""
    for at in range(0, len(stream), 700):
        os.write(master, stream[at:at + 700])
    wait_for(lambda: queued(slave_path) == 0, 60, "fumo to read every byte")


def save_as_text(window, saved):
    """Program > Save as Text... into the file saved, typed as a user would; returns what the file holds."""
    # Alt+P opens the Program menu; S, typed into the open menu, is "Save as Text...". The Windows
    # file dialog carries the program's name as its caption.
    key(window, "alt+p")
    time.sleep(1)
    subprocess.run(["xdotool", "key", "s"], check=True)
    wait_for(lambda: window_id(DIALOG_CAPTION), 60, "the save dialog")
    time.sleep(1)
    dialog = window_id(DIALOG_CAPTION)
    subprocess.run(["xdotool", "windowactivate", "--sync", dialog], check=False)
    # The name field offers the last file saved; the typed name replaces it.
    subprocess.run(["xdotool", "key", "--delay", "100", "Home", "shift+End"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", "Z:" + saved.replace("/", "\\")], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)
    wait_for(lambda: os.path.exists(saved), 60, "the saved file " + os.path.basename(saved))
    time.sleep(1)
    with open(saved, "rb") as result:
        return result.read()


def check_saved(got, stream, name):
    expected = saved_file_for(stream)
    if got != expected:
        raise SystemExit("end-to-end: %s differs (%d bytes, %d expected)" % (name, len(got), len(expected)))
    print("end-to-end: %s equals the byte rules' transcript, %d bytes" % (name, len(got)))


def journals(folder):
    return sorted(name for name in os.listdir(folder) if name.endswith(".journal")) if os.path.isdir(folder) else []


def journal_bytes(path):
    """The received bytes of a journal's whole records: after the header's blank line, records of a type
    letter, a 32-bit little-endian length, the bytes and a CRC-32 over all of it."""
    import struct
    import zlib
    with open(path, "rb") as journal:
        content = journal.read()
    at = content.index(b"\n\n") + 2
    received = b""
    while at + 9 <= len(content):
        kind, length = content[at:at + 1], struct.unpack("<I", content[at + 1:at + 5])[0]
        end = at + 5 + length
        if end + 4 > len(content) or struct.unpack("<I", content[end:end + 4])[0] != zlib.crc32(content[at:end]):
            break
        if kind == b"D":
            received += content[at + 5:end]
        at = end + 4
    return received


def journaled(folder):
    """The bytes in the folder's one journal; None unless there is exactly one."""
    names = journals(folder)
    return journal_bytes(os.path.join(folder, names[0])) if len(names) == 1 else None


def write_fumo_ini(content):
    """Writes fumo.ini where fumo.exe reads it, %LOCALAPPDATA%\\fumo.ini of the prefix's user, and returns
    that folder."""
    config = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", getpass.getuser(), "AppData", "Local")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "fumo.ini"), "wb") as ini:
        ini.write(content)
    return config


def start_fumo(build, work):
    fumo = subprocess.Popen(["wine", os.path.join(build, "fumo.exe")], cwd=work,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: window_id(MAIN_WINDOW), 120, "the main window")
    return fumo, window_id(MAIN_WINDOW)


def exit_fumo(window, fumo):
    """Program > Exit, as a user ends fumo normally."""
    key(window, "alt+p")
    time.sleep(1)
    subprocess.run(["xdotool", "key", "x"], check=True)
    fumo.wait(60)


def main():
    build = os.path.abspath(sys.argv[1])
    prefix = os.environ["WINEPREFIX"]
    config = write_fumo_ini(b"[Application]\r\nComport=1\r\n[Ports]\r\nCOM1=COM5\r\n")

    # The journals of received bytes, in %LOCALAPPDATA%\fumo.
    journal_folder = os.path.join(config, "fumo")
    shutil.rmtree(journal_folder, ignore_errors=True)

    link = os.path.join(prefix, "dosdevices", "com5")
    master, slave_path = new_line(link)

    manager = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="fumo-e2e-")
    fumo = None
    try:
        fumo, window = start_fumo(build, work)

        stream = instrument_stream(range(3))
        send(master, slave_path, stream)
        # The journal is made with the first block fumo takes from Wine's serial port.
        wait_for(lambda: len(journals(journal_folder)) == 1, 30, "a journal in " + journal_folder)
        print("end-to-end: fumo keeps its journal in %LOCALAPPDATA%\\fumo: " + " ".join(journals(journal_folder)))
        time.sleep(1)
        subprocess.run(["import", "-window", "root", os.path.join(build, "fumo-window.png")], check=True)
        check_saved(save_as_text(window, os.path.join(work, "saved.csv")), stream, "saved.csv")

        # The line hangs up: fumo reports it and stops using the port.
        os.close(master)
        master = None
        # The pseudo-terminal goes away once its slave is closed as well: fumo has let go of the port.
        wait_for(lambda: not os.path.exists(slave_path), 30, "fumo to close the lost port")
        time.sleep(1)
        subprocess.run(["import", "-window", "root", os.path.join(build, "fumo-lost.png")], check=True)
        pid = fumo_pid()
        before = cpu_seconds(pid)
        time.sleep(3)
        used = cpu_seconds(pid) - before
        print("end-to-end: %.2f s of CPU time in 3 s after the loss" % used)
        if used > 0.3:
            raise SystemExit("end-to-end: fumo keeps busy after the loss")

        # The adapter is plugged in again and comes back as COM5, a new device behind the same name.
        # fumo opens it by itself; what arrives then follows the first transfer in the same transcript.
        master, slave_path = new_line(link)
        wait_for(lambda: holds(pid, slave_path), 30, "fumo to open the port again")
        print("end-to-end: fumo opened COM5 again by itself")
        second = instrument_stream(range(3, 5))
        send(master, slave_path, second)
        time.sleep(1)
        subprocess.run(["import", "-window", "root", os.path.join(build, "fumo-reconnected.png")], check=True)
        check_saved(save_as_text(window, os.path.join(work, "both.csv")), stream + second, "both.csv")

        # Killed a second and a bit after reading a third transfer, fumo has lost nothing.
        third = instrument_stream(range(5, 7)) + b"an unfinished rec"
        send(master, slave_path, third)
        # Wine's serial port may still hold bytes the line gave it: the journal shows what fumo has read.
        wait_for(lambda: journaled(journal_folder) == stream + second + third, 60, "fumo to read the third transfer")
        time.sleep(1.2)
        os.kill(fumo_pid(), 9)
        fumo.wait(60)
        wait_for(lambda: window_id(MAIN_WINDOW) is None, 30, "the killed window to go")
        fumo, window = start_fumo(build, work)
        wait_for(lambda: window_id("Confirm"), 60, "the question to restore")
        time.sleep(1)
        subprocess.run(["import", "-window", "root", os.path.join(build, "fumo-restore.png")], check=True)
        key(window_id("Confirm"), "Return")
        wait_for(lambda: window_id("Confirm") is None, 30, "the question to close")
        print("end-to-end: the killed fumo's transcript was offered and restored")
        # The restored transcript's unfinished last line is ended, so that what comes next leaves it as it was.
        check_saved(save_as_text(window, os.path.join(work, "restored.csv")), stream + second + third + b"\n",
                    "restored.csv")
        exit_fumo(window, fumo)
        if journals(journal_folder):
            raise SystemExit("end-to-end: journals left after Save and Exit: " + " ".join(journals(journal_folder)))

        fumo, window = start_fumo(build, work)
        time.sleep(5)
        if window_id("Confirm"):
            raise SystemExit("end-to-end: fumo asked to restore after a saved transcript")
        print("end-to-end: after Save and Exit the next start asks nothing")

        # The session ends: Windows asks the programs, then ends them.
        fourth = instrument_stream(range(7, 8))
        send(master, slave_path, fourth)
        wait_for(lambda: journaled(journal_folder) == fourth, 60, "fumo to read the fourth transfer")
        subprocess.run(["wineboot", "--end-session"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        fumo.wait(60)
        fumo = None
        if journaled(journal_folder) != fourth:
            raise SystemExit("end-to-end: after the session's end the journal does not hold the last transfer")
        print("end-to-end: at the session's end the unsaved transfer stayed in " + journals(journal_folder)[0])
    finally:
        if fumo is not None:
            fumo.kill()
        subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        manager.kill()
        if master is not None:
            os.close(master)
        os.remove(link)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
