#!/usr/bin/env python3
"""Terminal bytes and print time of the job-file route inside tmux while the terminal is resized without pause.

Usage: python3 bench/resize_storm.py [BUILD_DIR] [--runs N]   (after the build; BUILD_DIR defaults to build, 5 runs)
The same print of 32 MiB, N times under each condition in turn (quiet, under a tight loop of SIGWINCH sent to qx,
under tmux resizing the window as fast as it can), the conditions taking turns run by run. Each row gives the median
print time and terminal bytes with their range over the runs, and the resizes sent. Target: the print time barely
moves and the terminal bytes stay near those of the quiet runs (bounded by 30 frames a second), whatever the storm.
"""
import argparse, os, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

MIB = 1024 * 1024
LIMIT = 120  # seconds a run may take before it counts as held up


def run(qx, folder, storm):
    sock = "qxstorm%d" % os.getpid()
    side = tempfile.mkdtemp()
    counted, pidfile, stamps = (os.path.join(side, n) for n in ("tty.bytes", "pid", "times"))
    script = os.path.join(side, "run.sh")
    with open(script, "w") as f:
        f.write("cd '%s'\nsleep 0.5\nstart=$(date +%%s.%%N)\n"
                "QX_LPT1=file:/dev/null sh -c 'echo $$ > \"%s\"; exec \"%s\"'\n"
                "end=$(date +%%s.%%N)\necho $start $end > '%s'\nsleep 0.5\n" % (folder, pidfile, qx, stamps))
    tmux = ["tmux", "-L", sock, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-s", "b", "-x", "80", "-y", "26",
                           "env", "TERM=screen", "LANG=C.UTF-8", "sh", script], check=True)
    subprocess.run(tmux + ["pipe-pane", "-t", "b", "-o", "cat > '%s'" % counted], check=True)
    done = threading.Event()
    signals = [0]

    def winch_loop():
        while not os.path.exists(pidfile) and not done.is_set():
            time.sleep(0.001)
        try:
            pid = int(open(pidfile).read())
        except (OSError, ValueError):
            return
        while not done.is_set():
            try:
                os.kill(pid, signal.SIGWINCH)
                signals[0] += 1
            except ProcessLookupError:
                return

    def resize_loop():
        sizes = [("80", "26"), ("100", "30")]
        i = 0
        while not done.is_set():
            x, y = sizes[i % 2]
            subprocess.run(tmux + ["resize-window", "-t", "b", "-x", x, "-y", y], capture_output=True)
            signals[0] += 1
            i += 1

    worker = None
    if storm == "kill -WINCH loop":
        worker = threading.Thread(target=winch_loop)
    elif storm == "tmux resize loop":
        worker = threading.Thread(target=resize_loop)
    if worker:
        worker.start()
    deadline = time.time() + LIMIT
    while not os.path.exists(stamps) and time.time() < deadline:
        time.sleep(0.05)
    done.set()
    if worker:
        worker.join()
    time.sleep(0.7)
    subprocess.run(tmux + ["kill-server"], capture_output=True)
    seconds = None
    if os.path.exists(stamps):
        start, end = (float(x) for x in open(stamps).read().split())
        seconds = end - start
    written = os.path.getsize(counted) if os.path.exists(counted) else 0
    shutil.rmtree(side, ignore_errors=True)
    return seconds, written, signals[0]


def spread(values, unit):
    return "%10.3f%s [%.3f-%.3f]" % (statistics.median(values), unit, min(values), max(values)) if unit == " s" else \
        "%8d [%d-%d]" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=5, help="runs under each condition")
    args = parser.parse_args()
    qx = os.path.join(os.path.abspath(args.build), "qx")
    if not os.path.exists(qx):
        sys.exit("build qx first: %s is missing" % qx)
    if not shutil.which("tmux"):
        sys.exit("tmux is needed")
    folder = tempfile.mkdtemp(prefix="qxstorm")
    storms = ("quiet", "kill -WINCH loop", "tmux resize loop")
    results = {storm: [] for storm in storms}
    try:
        size = 32 * MIB
        chunk = bytes((i * 7 + 13) % 256 for i in range(MIB))
        with open(os.path.join(folder, "BIG.PRN"), "wb") as f:
            for _ in range(size // MIB):
                f.write(chunk)
        for _ in range(args.runs):
            for storm in storms:
                # A job file that has been printed is gone: one for each run.
                with open(os.path.join(folder, "qx.dat"), "wb") as f:
                    f.write(b"BIG.PRN\r\n%d\r\n1\r\n" % size)
                results[storm].append(run(qx, folder, storm))
        print("%-20s %-28s %-26s %s" % ("32 MiB in tmux, %d runs" % args.runs, "print s [range]",
                                         "terminal bytes [range]", "resizes per run"))
        for storm in storms:
            done = [(s, w, c) for s, w, c in results[storm] if s is not None]
            held = len(results[storm]) - len(done)
            if not done:
                print("%-20s every run held up beyond %d s" % (storm, LIMIT))
                continue
            print("%-20s %-28s %-26s %d%s" % (storm, spread([s for s, _, _ in done], " s"),
                                              spread([w for _, w, _ in done], ""),
                                              statistics.median(c for _, _, c in done),
                                              "   (%d held up beyond %d s)" % (held, LIMIT) if held else ""))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
