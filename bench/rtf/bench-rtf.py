#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times the RTF import, and unrtf, on generated documents.

Generates RTF of 1, 10 and 50 MB (or the sizes given), then runs
`tarnwick-rtf2html FILE` and `unrtf --html FILE` on each, whole process
against whole process with the output thrown away, and prints the speed
(by the wall clock and by the CPU time the process used, which a machine
busy with other work changes less), the peak memory and how the two
compare. Targets: at least 40 MB/s from 10 MB on, at least 5x the speed of
unrtf, and a peak memory under 5x the input, counted above the memory the
process takes for an empty document.

    bench/rtf/bench-rtf.py [--tool build/bench/tarnwick-rtf2html] [--no-unrtf] [SIZE_MB ...]
    bench/rtf/bench-rtf.py --generate DIR [SIZE_MB ...]   only writes the files
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HEADER = (
    r"{\rtf1\ansi\ansicpg1251\deff0\deflang1049"
    r"{\fonttbl{\f0\fswiss\fcharset204 Arial;}{\f1\froman\fcharset204 Times New Roman;}"
    r"{\f2\fmodern\fcharset0 Courier New;}{\f3\fnil\fcharset2 Symbol;}}"
    r"{\colortbl;\red0\green0\blue0;\red255\green0\blue0;\red0\green128\blue0;}"
    r"{\*\generator Tarnwick bench;}\viewkind4\uc1" "\r\n"
)

# A page in the shape WordPad and Word write: plain and formatted runs,
# Cyrillic as \'hh and \u, a centred heading, a bulleted list, a link.
PAGE = (
    r"\pard\qc\b\f1\fs32 \'c7\'e0\'e3\'ee\'eb\'ee\'e2\'ee\'ea %d\b0\par" "\r\n"
    r"\pard\f0\fs20 Dear customer, this letter describes the \b new prices\b0 and the "
    r"{\i terms of delivery} for the next quarter. \'cf\'f0\'e8\'e2\'e5\'f2, "
    r"\'e4\'ee\'f0\'ee\'e3\'ee\'e9 \'ea\'eb\'e8\'e5\'ed\'f2! \u1057?\u1087?\u1072?\u1089?\u1080?\u1073?\u1086?.\par" "\r\n"
    r"\cf2 Red text with \ul underline\ulnone  and \strike strike-out\strike0 .\cf0\tab Phone: 123-45-67\par" "\r\n"
    r"\pard{\pntext\f3\'b7\tab}{\*\pn\pnlvlblt\pnf3\pnindent0{\pntxtb\'b7}}\fi-720\li720 First item\par" "\r\n"
    r"{\pntext\f3\'b7\tab}Second item, see www.example.com/page?id=%d\par" "\r\n"
    r"\pard\qr\f2\fs18\cf3 Courier, right, green \{braces\} and a backslash \\\par" "\r\n"
    r"\pard\f0\fs20\par" "\r\n"
)


def generate(path, megabytes):
    target = megabytes * 1024 * 1024
    with open(path, "w", encoding="ascii", newline="") as out:
        out.write(HEADER)
        written = len(HEADER)
        page = 0
        while written < target:
            chunk = PAGE % (page, page)
            out.write(chunk)
            written += len(chunk)
            page += 1
        out.write("}\r\n")


def run(command):
    """Runs a command with its output thrown away; gives seconds and peak RSS in MB."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        process = subprocess.Popen(command, stdout=null, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        stderr = process.stderr.read().decode(errors="replace")
        process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed: {stderr}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(os.path.dirname(__file__), "../../build/bench/tarnwick-rtf2html"))
    parser.add_argument("--no-unrtf", action="store_true", help="time tarnwick-rtf2html alone")
    parser.add_argument("--generate", metavar="DIR", help="only write bench-SIZEmb.rtf files into DIR")
    parser.add_argument("sizes", nargs="*", type=int, default=[1, 10, 50])
    args = parser.parse_args()
    if args.generate:
        for megabytes in args.sizes:
            generate(os.path.join(args.generate, f"bench-{megabytes}mb.rtf"), megabytes)
        return
    tool = os.path.abspath(args.tool)
    unrtf = None if args.no_unrtf else shutil.which("unrtf")
    if not os.access(tool, os.X_OK):
        sys.exit(f"build {tool} first")

    failed = False
    with tempfile.TemporaryDirectory() as work:
        # The memory of the process itself (Qt, the C++ runtime) apart from
        # any document: the peak above it is what a document costs.
        empty = os.path.join(work, "empty.rtf")
        with open(empty, "w") as out:
            out.write(r"{\rtf1 }")
        _, _, baseline = run([tool, empty])
        print(f"process baseline: {baseline:.1f} MB peak RSS")
        print(f"{'size':>6} {'tarnwick MB/s':>14} {'by CPU':>7} {'peak MB':>8} {'x input':>8} {'above base':>11} {'unrtf MB/s':>11} {'peak MB':>8} {'speed-up':>9}")
        for megabytes in args.sizes:
            path = os.path.join(work, f"bench-{megabytes}mb.rtf")
            generate(path, megabytes)
            size_mb = os.path.getsize(path) / (1024 * 1024)
            seconds, cpu, peak = run([tool, path])
            speed = size_mb / seconds
            growth = (peak - baseline) / size_mb
            line = f"{megabytes:>4}MB {speed:>14.1f} {size_mb / cpu:>7.1f} {peak:>8.1f} {peak / size_mb:>8.1f} {growth:>10.1f}x"
            if unrtf:
                useconds, _, upeak = run([unrtf, "--html", path])
                uspeed = size_mb / useconds
                line += f" {uspeed:>11.1f} {upeak:>8.1f} {useconds / seconds:>8.1f}x"
                failed |= useconds / seconds < 5
            elif not args.no_unrtf:
                line += "   (unrtf not installed)"
            failed |= growth >= 5
            failed |= megabytes >= 10 and speed < 40
            print(line, flush=True)
    if failed:
        sys.exit("below target: at least 40 MB/s, 5x unrtf, and peak memory under 5x the input")


if __name__ == "__main__":
    main()
