#!/usr/bin/env python3
"""Peak memory of qx for inputs of any size: a job file that is one 200 MB line, and a listing of 100,000 files.

Usage: python3 bench/memory_peak.py [BUILD_DIR]   (after the build; BUILD_DIR defaults to build)
Prints one table of peak resident memory in KiB, measured with GNU time (/usr/bin/time, installed by
scripts/setup.sh). Target: under 16 MiB (16384 KiB) for qx in every row.

The listing rows: "read" lets a script copy a prepared listing into qx.dat, so that the figure is the program's
own (GNU time reports the largest of the program and the children it waited for); "qxcmd" lets the bundled
interpreter list the folder itself, so that its figure is the larger of the two.
"""
import os, shutil, subprocess, sys, tempfile

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
QX = os.path.join(BUILD, "qx")
QXCMD = os.path.join(BUILD, "qxcmd")
GNU_TIME = "/usr/bin/time"
MB = 1000 * 1000
LIMIT_KIB = 16 * 1024


def peak(folder, env):
    """Peak resident memory of one headless run of qx in KiB, and its exit status."""
    report = os.path.join(tempfile.mkdtemp(prefix="qxpeak"), "rss")
    status = subprocess.run([GNU_TIME, "-f", "%M", "-o", report, QX], cwd=folder, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    rss = int(open(report).read().split()[-1])
    shutil.rmtree(os.path.dirname(report), ignore_errors=True)
    return rss, status


def one_line_job(folder, size):
    with open(os.path.join(folder, "qx.dat"), "wb") as f:
        block = b"A" * MB
        for _ in range(size // MB):
            f.write(block)


def listing_of(count):
    lines = [b"", b" Datentr\x84ger in Laufwerk C hat keine Bezeichnung", b" Inhaltsverzeichnis von C:\\BENCH", b""]
    for i in range(count):
        lines.append(b"F%07d PRN      1234 %2d.%02d.94  12:00" % (i, i % 28 + 1, i % 12 + 1))
    lines.append(b"   %d Datei(en)      1000000 Bytes frei" % count)
    return b"\r\n".join(lines) + b"\r\n"


def main():
    if not os.path.exists(QX):
        sys.exit("build qx first: %s is missing" % QX)
    if not os.path.exists(GNU_TIME):
        sys.exit("needs GNU time at %s (scripts/setup.sh installs it)" % GNU_TIME)
    rows = []
    base = dict(os.environ, QX_LPT1="file:/dev/null")
    base.pop("QX_SCREEN_DUMP", None)

    folder = tempfile.mkdtemp(prefix="qxbench")
    try:
        one_line_job(folder, 200 * MB)
        rss, status = peak(folder, base)
        rows.append(("job file, one line of 200 MB", rss, status))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    folder = tempfile.mkdtemp(prefix="qxbench")
    side = tempfile.mkdtemp(prefix="qxbenchside")
    try:
        count = 100000
        prepared = os.path.join(side, "listing")
        with open(prepared, "wb") as f:
            f.write(listing_of(count))
        script = os.path.join(side, "copy.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\ncp '%s' qx.dat\n" % prepared)
        os.chmod(script, 0o755)
        for i in range(count):
            open(os.path.join(folder, "F%07d.PRN" % i), "wb").close()
        rss, status = peak(folder, dict(base, COMSPEC=script))
        rows.append(("listing of %d files, read" % count, rss, status))
        rss, status = peak(folder, dict(base, COMSPEC=QXCMD))
        rows.append(("listing of %d files, qxcmd" % count, rss, status))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(side, ignore_errors=True)

    print("%-36s %10s %6s %7s" % ("run", "peak KiB", "exit", "< 16 MiB"))
    for name, rss, status in rows:
        print("%-36s %10d %6d %7s" % (name, rss, status, "yes" if rss < LIMIT_KIB else "NO"))


if __name__ == "__main__":
    main()
