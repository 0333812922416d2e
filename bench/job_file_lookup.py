#!/usr/bin/env python3
"""The job-file route in a folder of 100,000 other files: a job file named qx.dat against one named QX.DAT.

Usage: python3 bench/job_file_lookup.py [BUILD_DIR] [PAIRS]   (after the build; defaults: build, 15 pairs)
Each pair runs qx once with each name, in turn (which goes first alternates), the printer a file; the figures are
wall times of whole runs. Prints the median and the spread (lowest-highest) of each name and of the ratio
qx.dat / QX.DAT over the pairs. Target: a ratio within 1.5 (aim 1.05): a name in lower case is found without
reading the folder, and any other spelling with at most one read of it per run.
"""
import os, shutil, statistics, subprocess, sys, tempfile, time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
PAIRS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
QX = os.path.join(BUILD, "qx")
FILES = 100_000
JOB = b"DOC.PRN\r\n5\r\n1\r\n"


def run_once(folder, name, printer):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(JOB)
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "QX_LPT1": "file:" + printer}
    start = time.perf_counter()
    status = subprocess.run([QX], cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    took = time.perf_counter() - start
    if status != 0 or os.path.exists(os.path.join(folder, name)):
        sys.exit("the run with %s did not print its job (exit status %d)" % (name, status))
    return took


def line(label, values, unit):
    return "%-18s median %8.4f%s  [%.4f-%.4f]" % (label, statistics.median(values), unit, min(values), max(values))


def main():
    if not os.path.exists(QX):
        sys.exit("build qx first: %s is missing" % QX)
    folder = tempfile.mkdtemp(prefix="qxlookup")
    try:
        for i in range(FILES):
            open(os.path.join(folder, "f%06d.txt" % i), "wb").close()
        with open(os.path.join(folder, "DOC.PRN"), "wb") as f:
            f.write(b"hello")
        printer = os.path.join(folder, "printer.out")
        times = {"QX.DAT": [], "qx.dat": []}
        for pair in range(PAIRS):
            order = ["QX.DAT", "qx.dat"] if pair % 2 == 0 else ["qx.dat", "QX.DAT"]
            for name in order:
                times[name].append(run_once(folder, name, printer))
        ratios = [lower / upper for lower, upper in zip(times["qx.dat"], times["QX.DAT"])]
        print("job file lookup, %d other files, %d pairs" % (FILES, PAIRS))
        for name in ("QX.DAT", "qx.dat"):
            print(line(name, times[name], " s"))
        print(line("qx.dat / QX.DAT", ratios, ""))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
