#!/usr/bin/env python3
"""The dialogue of the Windows build at Wine's console, as a user at a
terminal meets it: Wine shows its console on a pseudo-terminal, where keys
are typed and the screen is read. Every wait has a deadline of its own.

    wine_console.py WINE FILE_SCANNER_EXE

Exits 0 when every case passes, 1 when one fails (each failure is said),
77 when every case chosen has to be skipped here."""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time
import tty

WINE, PROGRAM = sys.argv[1], sys.argv[2]
CODE_PROMPT = "ENTER DATA TO DECRYPT AND MAKE THE ORIGINAL TEXT FILE:"
CLOSING = "ENTER C TO CLOSE FILE SCANNER."


class Session:
    """The program started by Wine on a new pseudo-terminal."""

    def __init__(self, folder):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # Wide enough that no prompt is wrapped on the screen.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
            # Raw from the start, as Wine sets its terminal once its console
            # is up: keys typed before that are then not changed on the way.
            tty.setraw(0)
            os.chdir(folder)
            os.execvp(WINE, [WINE, PROGRAM])
        self.raw = b""
        self.mark = 0  # where on the screen the next wait begins

    def screen(self):
        """What has been shown, without the terminal's control sequences and
        carriage returns."""
        text = self.raw.decode("utf-8", "replace")
        text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", text)
        return text.replace("\r", "")

    def wait_for(self, text, seconds=30):
        """Waits until `text` shows after what earlier waits found."""
        deadline = time.monotonic() + seconds
        while text not in self.screen()[self.mark :]:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError(
                    f"no {text!r} on the screen in {seconds} s; it shows:\n{self.screen()[-1500:]}"
                )
            try:
                data = os.read(self.fd, 1 << 16)
            except OSError:
                data = b""
            if not data:
                raise AssertionError(f"the console ended before {text!r}")
            self.raw += data
        self.mark = self.screen().index(text, self.mark) + len(text)

    def type(self, keys, seconds=60):
        """Types `keys`, reading the screen meanwhile: the echo of a long
        paste fills the terminal's buffer, and Wine reads no more keys
        until it has room again."""
        left = keys.encode("utf-8")
        deadline = time.monotonic() + seconds
        while left:
            if time.monotonic() > deadline:
                raise AssertionError(f"the keys were not taken in {seconds} s")
            readable, writable, _ = select.select([self.fd], [self.fd], [], 1)
            if readable:
                self.raw += os.read(self.fd, 1 << 16)
            if writable:
                left = left[os.write(self.fd, left[:4096]) :]

    def finish(self, seconds=30):
        """The exit status, once the program has ended."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                return os.waitstatus_to_exitcode(status)
            if select.select([self.fd], [], [], 0.1)[0]:
                try:
                    self.raw += os.read(self.fd, 1 << 16)
                except OSError:
                    time.sleep(0.05)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise AssertionError(f"the program did not end in {seconds} s")


def decrypt(folder, keys, expected, status=0):
    """Answers x, x and 4, then types `keys` at the code prompt once it
    shows, and C at the closing prompt. A list of keys is typed in parts,
    with a pause between them."""
    s = Session(folder)
    s.wait_for("MAKE A TEXT FILE:")
    s.type("x\r")
    s.wait_for("MAKE THE ORIGINAL TEXT FILE:")
    s.type("x\r")
    s.wait_for("OR ENTER 5 TO DO NOTHING:")
    s.type("4\r")
    s.wait_for(CODE_PROMPT)
    for i, part in enumerate([keys] if isinstance(keys, str) else keys):
        if i:
            time.sleep(0.5)
        s.type(part)
    if status == 0:
        s.wait_for(CLOSING)
        s.type("C\r")
    got = s.finish()
    if got != status:
        raise AssertionError(f"status {got}, not {status}; the screen:\n{s.screen()[-2000:]}")
    if expected is not None:
        with open(os.path.join(folder, "Original data.txt"), "rb") as f:
            data = f.read()
        if data != expected:
            raise AssertionError(f"Original data.txt holds {data[:40]!r}... ({len(data)} bytes)")


def case_paste(folder):
    # "2345" is the bits 00 01 10 11, the byte 0x1B. A line far longer than a
    # console's line input takes, pasted in one piece.
    decrypt(folder, "2345" * 20000 + "\r", b"\x1b" * 20000)


def case_editing(folder):
    decrypt(folder, "23459\x7f\r", b"\x1b")  # Backspace
    decrypt(folder, "5555\x152345\r", b"\x1b")  # Ctrl-U: the whole line
    # Escape: the whole line. Wine's terminal console reads a lone ESC as the
    # start of an escape sequence, and ESC ESC as the Escape key.
    decrypt(folder, ["5555", "\x1b\x1b", "2345\r"], b"\x1b")
    decrypt(folder, "23\x1a45\r", b"\x1b")  # Ctrl-Z within a line does nothing


def case_end_of_input(folder):
    for key in ("\x1a", "\x04"):  # Ctrl-Z, Ctrl-D on an empty line
        s = Session(folder)
        s.wait_for("MAKE A TEXT FILE:")
        s.type("x\rx\r4\r")
        s.wait_for(CODE_PROMPT)
        s.type(key)
        got = s.finish()
        if got != 0:
            raise AssertionError(f"{key!r}: status {got}; the screen:\n{s.screen()[-2000:]}")


class Skip(Exception):
    pass


def case_interrupt(folder):
    # Wine's terminal console hands Ctrl-C to the program as a character
    # rather than raising the console's interrupt: the key goes into the line
    # and the read goes on. Kept for a console that raises it.
    if "WINE_CONSOLE_RAISES_CTRL_C" not in os.environ:
        raise Skip("Wine's terminal console does not raise Ctrl-C as an interrupt")
    s = Session(folder)
    s.wait_for("MAKE A TEXT FILE:")
    s.type("x\rx\r4\r")
    s.wait_for(CODE_PROMPT)
    s.type("2345\x03")
    got = s.finish()
    if got == 0:
        raise AssertionError("Ctrl-C at the code prompt did not end the program")


def case_typed_folder(folder):
    name = "Gr\u00fc\u00dfe \u03b1\u03b2 \u65e5\u672c"
    os.makedirs(os.path.join(folder, name))
    with open(os.path.join(folder, name, "\u00e7a.txt"), "wb") as f:
        f.write(b"Hi")
    s = Session(folder)
    s.wait_for("MAKE A TEXT FILE:")
    s.type("1\r")
    s.wait_for("ENTER THE FOLDER TO SCAN")
    s.type(name + "\r")
    s.wait_for("MAKE THE ORIGINAL TEXT FILE:")
    if not re.search(r"TOTAL FILES SCANNED:\n1 *\n", s.screen()):
        raise AssertionError(f"the folder was not scanned; the screen:\n{s.screen()[-2000:]}")
    s.type("x\r")
    s.wait_for("OR ENTER 5 TO DO NOTHING:")
    s.type("5\r")
    s.wait_for(CLOSING)
    s.type("C\r")
    got = s.finish()
    if got != 0:
        raise AssertionError(f"status {got}")


def main():
    cases = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}
    chosen = sys.argv[3:] or list(cases)
    failed = skipped = 0
    for name in chosen:
        folder = tempfile.mkdtemp(prefix="file_scanner_console.")
        try:
            cases[name](folder)
            print(f"passed: {name}")
        except Skip as e:
            print(f"skipped: {name}: {e}")
            skipped += 1
        except AssertionError as e:
            print(f"FAILED: {name}: {e}")
            failed += 1
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    if failed:
        return 1
    return 77 if skipped == len(chosen) else 0


if __name__ == "__main__":
    sys.exit(main())
