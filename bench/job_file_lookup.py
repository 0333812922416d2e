#!/usr/bin/env python3
"""The start of a run in a folder of a million other files: a job file in each spelling, and none, against ls -f.

Usage: python3 bench/job_file_lookup.py [BUILD_DIR] [--files N] [--pairs N] [--cpu N]   (after the build;
defaults: build, 1,000,000 files, 15 pairs, the last processor this process may use)

The folder holds N empty files f0000000.txt ... and DOC.PRN (5 bytes). Each row pairs a whole run of qx (the printer a
file, standard input closed) with `ls -f` of the folder, in alternated order and held to one processor
(bench/pairs.py): qx.dat and QX.DAT are names the host has as they are asked for, Qx.Dat is one it has in another
spelling, and without a job file the run lists the folder through qxcmd ("dir *.prn >qx.dat") and ends at the name
question. Targets: every row within 2x ls -f; a job file in any spelling without reading the folder.
Creating the folder takes about 20 s for a million files.
"""
import argparse, os, shutil, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pairs as bench  # noqa: E402

JOB = b"DOC.PRN\r\n5\r\n1\r\n"


def main():
    cpu, _ = bench.processors()
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--files", type=int, default=1_000_000)
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--cpu", type=int, default=cpu, help="the processor both runs of a pair use; -1: none")
    args = parser.parse_args()
    qx = os.path.join(os.path.abspath(args.build), "qx")
    if not os.path.exists(qx):
        sys.exit("build qx first: %s is missing" % qx)
    folder = bench.large_folder(args.files, "qxlookup")
    try:
        printer = tempfile.mktemp(prefix="qxlookupprinter")
        env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "QX_LPT1": "file:" + printer}

        def qx_run(name):
            if name:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(JOB)
            seconds, status = bench.timed([qx], args.cpu, cwd=folder, env=env)
            if status != 0 or (name and os.path.exists(os.path.join(folder, name))):
                sys.exit("the run with %s ended %d" % (name or "no job file", status))
            return seconds

        def ls_run():
            return bench.timed(["ls", "-f", folder], args.cpu)[0]

        print("%d other files, %s" % (args.files, "on processor %d" % args.cpu if args.cpu >= 0 else "not held"))
        print(bench.header("qx", "ls"))
        for label, name in (("job file qx.dat", "qx.dat"), ("job file QX.DAT", "QX.DAT"),
                            ("job file Qx.Dat", "Qx.Dat"), ("no job file: the listing", None)):
            print(bench.row(label, bench.alternated(args.pairs, lambda: qx_run(name), ls_run)))
        if os.path.exists(printer):
            os.remove(printer)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
