#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The bash completion of tarnwick-send as a user meets it: an interactive
bash on a terminal, a line typed and completed. readline's insert-completions
(M-*) puts every candidate on the line, quoted as on Tab, and Enter runs it:
tarnwick-send is a shell function there that prints each argument it gets,
so a file name with spaces must arrive as one argument.

Usage: test-completion.py COMPLETION_FILE TARNWICK_SEND
"""

import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time

READY = b"@@ready@@ "


class Shell:
    def __init__(self, folder, completion):
        self.buffer = b""
        pid, self.fd = pty.fork()
        if pid == 0:
            os.chdir(folder)
            env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": folder,
                "PS1": READY.decode(),
                "INPUTRC": "/dev/null",
                "TERM": "dumb",
                "LANG": "C.UTF-8",
            }
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.pid = pid
        self.until_ready()
        self.run(
            "source /usr/share/bash-completion/bash_completion; source '%s'; "
            "tarnwick-send() { printf '<%%s>\\n' \"$@\"; }" % completion
        )

    def until_ready(self, seconds=10.0):
        end = time.monotonic() + seconds
        while READY not in self.buffer:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError("bash did not answer: %r" % self.buffer[-200:])
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                self.buffer += os.read(self.fd, 4096)
        output, _, self.buffer = self.buffer.partition(READY)
        return output.decode("utf-8", "replace")

    def run(self, line):
        os.write(self.fd, line.encode() + b"\n")
        return self.until_ready()

    def arguments(self, line):
        """The arguments the command gets once line is completed and run."""
        os.write(self.fd, line.encode() + b"\x1b*\n")
        return re.findall(r"^<(.*)>\r?$", self.until_ready(), re.MULTILINE)

    def close(self):
        os.write(self.fd, b"exit\n")
        os.waitpid(self.pid, 0)


# The line typed, and the arguments it stands for once completed.
CASES = [
    # A list: one candidate per file, typed plain, escaped or in quotes.
    ("--list my", ["--list", "my list.xlsx"]),
    ("--list my\\ l", ["--list", "my list.xlsx"]),
    ("--list 'my l", ["--list", "my list.xlsx"]),
    ('--list "my l', ["--list", "my list.xlsx"]),
    ("--list=my", ["--list=my list.xlsx"]),
    ("--list MY", ["--list", "MY TABLE.ODS"]),
    ("--list o", ["--list", "o'brien.txt", "old lists"]),
    ("--list p", ["--list", "people.csv"]),
    # A letter; a picture is no letter but may be attached.
    ("--letter my", ["--letter", "my letter.html"]),
    ("--letter ph", ["--letter", "ph"]),
    ("--attach ph", ["--attach", "photo.jpg"]),
    ("--attach my\\ le", ["--attach", "my letter.html"]),
    ("--dry-run o", ["--dry-run", "old lists"]),
    # Fixed values, nothing for free text, options after a value.
    ("--security s", ["--security", "starttls"]),
    ("--oauth m", ["--oauth", "mailru", "microsoft"]),
    ("--subject my", ["--subject", "my"]),
    ("--list people.csv --res", ["--list", "people.csv", "--resend-unknown", "--results", "--resume"]),
    ("--help-", ["--help-all"]),
]


def listed_options(program):
    """The options tarnwick-send --help lists, from its option column."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    text = subprocess.run([program, "--help"], env=env, capture_output=True, text=True, timeout=60).stdout
    options = set()
    for line in text.splitlines():
        column = re.match(r"^ {1,4}(-\S.*?)(?: {2,}|$)", line)
        if column:
            options.update(re.findall(r"(?<![\w-])--?[\w?][\w-]*", column.group(1)))
    # -? is Qt's third name for help; a shell pattern character is no
    # candidate anyone types.
    options.discard("-?")
    return options


def main():
    completion = os.path.abspath(sys.argv[1])
    program = sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarnwick-completion.") as folder:
        os.mkdir(os.path.join(folder, "old lists"))
        for name in ["my list.xlsx", "my letter.html", "MY TABLE.ODS", "people.csv", "photo.jpg", "o'brien.txt"]:
            open(os.path.join(folder, name), "w").close()
        shell = Shell(folder, completion)
        try:
            for typed, expected in CASES:
                got = shell.arguments("tarnwick-send " + typed)
                if sorted(got) != sorted(expected):
                    failures.append("%r: expected %r, got %r" % (typed, expected, got))
            offered = set(shell.arguments("tarnwick-send -"))
        finally:
            shell.close()

    options = listed_options(program)
    if not options:
        failures.append("%s --help lists no options" % program)
    for option in sorted(options - offered):
        failures.append("the completion lacks %s" % option)
    for option in ["-h", "-v", "--help-all"]:
        if option not in options:
            failures.append("--help no longer lists %s" % option)

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print("completion: all %d lines complete as expected" % (len(CASES) + 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
