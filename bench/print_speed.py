#!/usr/bin/env python3
"""Speed and memory of the job-file route, side by side with dd, without and inside a real terminal.

Usage: python3 bench/print_speed.py [BUILD_DIR] [--pairs N] [--tmux-pairs N] [--cpu N]   (after a Release build;
BUILD_DIR defaults to build)

Every speed row is a series of paired rounds: qx, then dd bs=200 conv=sync over the same file to the same sink, the
next pair straight after, so that a busy machine slows both runs of a pair alike. Both run on the same processor
(--cpu, by default the last one this process may use; -1: wherever the system puts them), which takes out the
noise of moving between processors; a FIFO's reader is left free. Each row shows the median of the
pairs' ratios (qx / dd) with their spread in brackets (the middle half of the pairs, from the first to the third
quartile) and the number of pairs; the seconds are the medians of each side. In tmux both runs of a pair are timed
inside the same terminal. Targets: within 1.1x dd without a terminal (aim 1.05), within 1.3x inside tmux, terminal
output that does not grow with the file beyond the frame rate, the same peak memory for 1 MiB and 256 MiB, under
8 MiB.
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, time

MIB = 1024 * 1024
GNU_TIME = "/usr/bin/time"


def make_file(folder, name, size):
    chunk = bytes((i * 7 + 13) % 256 for i in range(MIB))
    with open(os.path.join(folder, name), "wb") as f:
        for _ in range(size // MIB):
            f.write(chunk)
    return os.path.join(folder, name)


def job_text(name, size):
    return b"%s\r\n%d\r\n1\r\n" % (name.encode(), size)


def job(folder, name, size):
    with open(os.path.join(folder, "qx.dat"), "wb") as f:
        f.write(job_text(name, size))


CPU = [-1]  # the processor the measured runs are held to, -1 for none


def pinned(argv):
    return ["taskset", "-c", str(CPU[0])] + argv if CPU[0] >= 0 else argv


def timed(argv, cwd, env):
    hold = (lambda: os.sched_setaffinity(0, {CPU[0]})) if CPU[0] >= 0 else None
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, preexec_fn=hold)
    return time.perf_counter() - start


def qx_env(qx_sink):
    env = dict(os.environ, QX_LPT1="file:" + qx_sink)
    env.pop("QX_SCREEN_DUMP", None)
    return env


def dd_argv(path, sink):
    return ["dd", "if=" + path, "of=" + sink, "bs=200", "conv=sync", "status=none"]


def qx_run(qx, folder, name, size, sink):
    job(folder, name, size)  # a job file that has been printed is gone
    return timed([qx], folder, qx_env(sink))


def dd_run(path, sink):
    return timed(dd_argv(path, sink), None, dict(os.environ))


def with_fifo(folder, fn):
    fifo = os.path.join(folder, "printer.fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    drain = subprocess.Popen(["sh", "-c", "cat '%s' > /dev/null" % fifo])
    try:
        return fn(fifo)
    finally:
        drain.wait(timeout=120)


def summary(pairs):
    """(median qx s, median dd s, median ratio, first quartile, third quartile, pairs) of [(qx s, dd s), ...]."""
    ratios = sorted(q / d for q, d in pairs)
    if len(ratios) >= 4:
        q1, _, q3 = statistics.quantiles(ratios, n=4, method="inclusive")
    else:
        q1, q3 = ratios[0], ratios[-1]
    return (statistics.median(q for q, _ in pairs), statistics.median(d for _, d in pairs),
            statistics.median(ratios), q1, q3, len(pairs))


def paired(count, first, second):
    return [(first(), second()) for _ in range(count)]


def in_tmux(qx, folder, name, size, pairs):
    """pairs rounds of qx then dd inside one tmux pane; returns [(qx s, dd s)], and the bytes qx wrote to the
    terminal per run (dd writes none to it)."""
    sock = "qxbench%d" % os.getpid()
    side = tempfile.mkdtemp()
    counted = os.path.join(side, "tty.bytes")
    stamps = os.path.join(side, "times")
    done = os.path.join(side, "done")
    script = os.path.join(side, "run.sh")
    job_file = os.path.join(side, "job.dat")
    with open(job_file, "wb") as f:
        f.write(job_text(name, size))
    path = os.path.join(folder, name)
    with open(script, "w") as f:
        f.write("cd '%s'\nsleep 0.5\ni=0\nwhile [ $i -lt %d ]; do\n"
                "  cp '%s' qx.dat\n"
                "  a=$(date +%%s.%%N); QX_LPT1=file:/dev/null %s; b=$(date +%%s.%%N)\n"
                "  %s; c=$(date +%%s.%%N)\n"
                "  echo $a $b $c >> '%s'\n  i=$((i+1))\ndone\nsleep 0.5\ntouch '%s'\nsleep 5\n"
                % (folder, pairs, job_file, " ".join(pinned(["'%s'" % qx])),
                   " ".join(pinned(dd_argv(path, "/dev/null"))), stamps, done))
    tmux = ["tmux", "-L", sock, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-s", "b", "-x", "80", "-y", "26", "sh", script], check=True)
    subprocess.run(tmux + ["pipe-pane", "-t", "b", "-o", "cat > '%s'" % counted], check=True)
    deadline = time.time() + 60 + 10 * pairs
    while not os.path.exists(done) and time.time() < deadline:
        time.sleep(0.1)
    time.sleep(0.3)
    subprocess.run(tmux + ["kill-server"], capture_output=True)
    rounds = []
    if os.path.exists(stamps):
        for line in open(stamps):
            a, b, c = (float(x) for x in line.split())
            rounds.append((b - a, c - b))
    written = os.path.getsize(counted) if os.path.exists(counted) else 0
    shutil.rmtree(side, ignore_errors=True)
    return rounds, written // max(len(rounds), 1)


def peak_kib(qx, folder, name, size):
    """Peak resident memory of one run through GNU time (the rusage of a child of this interpreter would count
    the interpreter's own pages from before the exec)."""
    if not os.path.exists(GNU_TIME):
        return None
    job(folder, name, size)
    report = tempfile.mktemp()
    subprocess.run([GNU_TIME, "-f", "%M", "-o", report, qx], cwd=folder, env=qx_env("/dev/null"),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(report):
        return None
    rss = int(open(report).read().split()[-1])
    os.remove(report)
    return rss


def row(name, s, note=""):
    qs, ds, median, q1, q3, n = s
    print("%-34s %8.3f %8.3f   %5.2f [%4.2f-%4.2f] %5d%s" % (name, qs, ds, median, q1, q3, n, note))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--pairs", type=int, default=21, help="pairs of runs per row without a terminal")
    parser.add_argument("--tmux-pairs", type=int, default=11, help="pairs of runs inside tmux")
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)),
                        help="the processor both runs of a pair use; -1: none")
    args = parser.parse_args()
    CPU[0] = args.cpu if args.cpu >= 0 and shutil.which("taskset") else -1
    qx = os.path.join(os.path.abspath(args.build), "qx")
    if not os.path.exists(qx):
        sys.exit("build qx first: %s is missing" % qx)
    folder = tempfile.mkdtemp(prefix="qxbench")
    try:
        size = 64 * MIB
        path = make_file(folder, "BIG.PRN", size)
        print("%-34s %8s %8s   %-18s %5s   %s" % ("run (median of the pairs)", "qx s", "dd s", "ratio [spread]", "pairs",
                                             "on processor %d" % CPU[0] if CPU[0] >= 0 else "not held to a processor"))
        row("64 MiB to /dev/null", summary(paired(args.pairs, lambda: qx_run(qx, folder, "BIG.PRN", size, "/dev/null"),
                                                  lambda: dd_run(path, "/dev/null"))))
        row("64 MiB to a FIFO drained by cat",
            summary(paired(args.pairs,
                           lambda: with_fifo(folder, lambda fifo: qx_run(qx, folder, "BIG.PRN", size, fifo)),
                           lambda: with_fifo(folder, lambda fifo: dd_run(path, fifo)))))
        if shutil.which("tmux"):
            rounds, written = in_tmux(qx, folder, "BIG.PRN", size, args.tmux_pairs)
            if rounds:
                row("64 MiB in tmux to /dev/null", summary(rounds), "   terminal bytes per run: %d" % written)
            small = make_file(folder, "SMALL.PRN", 4 * MIB)
            rounds, written = in_tmux(qx, folder, "SMALL.PRN", 4 * MIB, 3)
            if rounds:
                row("4 MiB in tmux to /dev/null", summary(rounds), "   terminal bytes per run: %d" % written)
            os.remove(small)
        os.remove(path)
        for mib in (1, 256):
            make_file(folder, "MEM.PRN", mib * MIB)
            rss = peak_kib(qx, folder, "MEM.PRN", mib * MIB)
            print("peak resident memory, %3d MiB file: %s" % (mib, "%6d KiB" % rss if rss else "n/a (needs GNU time)"))
            os.remove(os.path.join(folder, "MEM.PRN"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
