#!/usr/bin/env python3
"""Peak memory of qx and qxcmd for inputs of any size: a job file that is one 200 MB line, a listing of 100,000
files, and a folder of 1,000,000 entries.

Usage: python3 bench/memory_peak.py [BUILD_DIR] [--entries N]   (after the build; BUILD_DIR defaults to build,
1,000,000 entries; making the large folder takes about 20 s)
Prints one table of peak resident memory in KiB, measured with GNU time (/usr/bin/time, installed by
scripts/setup.sh). Target: under 16 MiB (16384 KiB) in every row.

The listing rows: "read" lets a script copy a prepared listing into qx.dat, so that the figure is the program's
own (GNU time reports the largest of the program and the children it waited for); "qxcmd" lets the bundled
interpreter list the folder itself, so that its figure is the larger of the two. The rows of the large folder (N
empty files f0000000.txt ... and one DOC.PRN): qxcmd's "dir *.prn" alone, qx with a job file spelled Qx.Dat, and qx
without a job file, which lists the folder through qxcmd and ends at the name question.
"""
import argparse, os, shutil, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pairs as bench  # noqa: E402

GNU_TIME = "/usr/bin/time"
MB = 1000 * 1000
LIMIT_KIB = 16 * 1024


def peak(argv, folder, env):
    """Peak resident memory of one headless run in KiB, and its exit status."""
    report = os.path.join(tempfile.mkdtemp(prefix="qxpeak"), "rss")
    status = subprocess.run([GNU_TIME, "-f", "%M", "-o", report] + argv, cwd=folder, env=env,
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
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--entries", type=int, default=1_000_000, help="entries of the large folder")
    args = parser.parse_args()
    qx = os.path.join(os.path.abspath(args.build), "qx")
    qxcmd = os.path.join(os.path.abspath(args.build), "qxcmd")
    if not os.path.exists(qx):
        sys.exit("build qx first: %s is missing" % qx)
    if not os.path.exists(GNU_TIME):
        sys.exit("needs GNU time at %s (scripts/setup.sh installs it)" % GNU_TIME)
    rows = []
    base = dict(os.environ, QX_LPT1="file:/dev/null")
    base.pop("QX_SCREEN_DUMP", None)
    base.pop("COMSPEC", None)

    folder = tempfile.mkdtemp(prefix="qxbench")
    try:
        one_line_job(folder, 200 * MB)
        rss, status = peak([qx], folder, base)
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
        rss, status = peak([qx], folder, dict(base, COMSPEC=script))
        rows.append(("listing of %d files, read" % count, rss, status))
        rss, status = peak([qx], folder, dict(base, COMSPEC=qxcmd))
        rows.append(("listing of %d files, qxcmd" % count, rss, status))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(side, ignore_errors=True)

    folder = bench.large_folder(args.entries, "qxbench")
    try:
        rss, status = peak([qxcmd, "/C", "dir *.prn"], folder, base)
        rows.append(("%d entries: qxcmd dir *.prn" % args.entries, rss, status))
        with open(os.path.join(folder, "Qx.Dat"), "wb") as f:
            f.write(b"DOC.PRN\r\n5\r\n1\r\n")
        rss, status = peak([qx], folder, base)
        rows.append(("%d entries: job file Qx.Dat" % args.entries, rss, status))
        rss, status = peak([qx], folder, base)
        rows.append(("%d entries: no job file, listing" % args.entries, rss, status))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print("%-40s %10s %6s %7s" % ("run", "peak KiB", "exit", "< 16 MiB"))
    for name, rss, status in rows:
        print("%-40s %10d %6d %7s" % (name, rss, status, "yes" if rss < LIMIT_KIB else "NO"))


if __name__ == "__main__":
    main()
