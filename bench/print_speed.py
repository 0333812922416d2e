#!/usr/bin/env python3
"""Speed and memory of the job-file route: against dd, to a FIFO, and inside a real terminal against no terminal.

Usage: python3 bench/print_speed.py [BUILD_DIR] [--pairs N] [--tmux-pairs N] [--cpu N] [--helper-cpu N]
(after a Release build; BUILD_DIR defaults to build)

Each row is a series of pairs in alternated order (bench/pairs.py), both sides held to one processor (--cpu, by
default the last one this process may use; -1: wherever the system puts them) and a FIFO's reader to another
(--helper-cpu, by default the one before). Rows:
  64 MiB to /dev/null               qx against dd bs=200 conv=sync over the same file and sink (target: at most 0.45)
  64 MiB to a FIFO drained by cat   the same, each run's FIFO read by its own cat
  1 GiB in tmux / without a terminal  qx in a tmux pane against qx in the same pane with its streams on /dev/null,
                                    timed in the pane (target: at most 1.05), with the bytes the terminal received
  4 MiB in tmux / without a terminal  the same for a small file: the terminal's bytes do not grow with the file
and the peak memory for 1 MiB and 256 MiB (GNU time), which does not grow with the file either.
"""
import argparse, os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pairs as bench  # noqa: E402

MIB = 1024 * 1024
GIB = 1024 * MIB
GNU_TIME = "/usr/bin/time"


def make_file(folder, name, size):
    chunk = bytes((i * 7 + 13) % 256 for i in range(MIB))
    with open(os.path.join(folder, name), "wb") as f:
        for _ in range(size // MIB):
            f.write(chunk)
    return os.path.join(folder, name)


def job_text(name, size):
    return b"%s\r\n%d\r\n1\r\n" % (name.encode(), size)


def qx_env(sink):
    env = dict(os.environ, QX_LPT1="file:" + sink)
    env.pop("QX_SCREEN_DUMP", None)
    return env


def dd_argv(path, sink):
    return ["dd", "if=" + path, "of=" + sink, "bs=200", "conv=sync", "status=none"]


class Sides:
    """The two sides of the rows without a terminal, over one folder and file."""

    def __init__(self, qx, folder, name, size, cpu, helper_cpu):
        self.qx, self.folder, self.name, self.size = qx, folder, name, size
        self.path = os.path.join(folder, name)
        self.cpu, self.helper_cpu = cpu, helper_cpu

    def qx_run(self, sink):
        with open(os.path.join(self.folder, "qx.dat"), "wb") as f:  # a job file that has been printed is gone
            f.write(job_text(self.name, self.size))
        seconds, status = bench.timed([self.qx], self.cpu, cwd=self.folder, env=qx_env(sink))
        if status != 0:
            sys.exit("qx ended %d" % status)
        return seconds

    def dd_run(self, sink):
        seconds, status = bench.timed(dd_argv(self.path, sink), self.cpu)
        if status != 0:
            sys.exit("dd ended %d" % status)
        return seconds

    def through_fifo(self, run):
        """run(fifo) with the FIFO read by a cat held to the helper processor."""
        fifo = os.path.join(self.folder, "printer.fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.DEVNULL,
                                  preexec_fn=bench.held_to(self.helper_cpu))
        try:
            return run(fifo)
        finally:
            reader.wait(timeout=120)


def in_tmux(qx, folder, name, size, count, cpu):
    """count pairs inside one tmux pane: qx on the terminal and qx with its streams on /dev/null, which goes first
    alternating. Returns [(terminal s, no terminal s)] and the bytes the terminal received per run on it."""
    sock = "qxbench%d" % os.getpid()
    side = tempfile.mkdtemp(prefix="qxbenchtmux")
    counted, stamps, done = (os.path.join(side, n) for n in ("tty.bytes", "times", "done"))
    job_file, script = os.path.join(side, "job.dat"), os.path.join(side, "run.sh")
    with open(job_file, "wb") as f:
        f.write(job_text(name, size))
    held = " ".join(bench.taskset(cpu) + ["'%s'" % qx])
    with open(script, "w") as f:
        f.write("cd '%s'\nexport QX_LPT1=file:/dev/null\nunset QX_SCREEN_DUMP\nsleep 0.5\n"
                "onterm() { cp '%s' qx.dat; a=$(date +%%s.%%N); %s; b=$(date +%%s.%%N); t=$(echo \"$b - $a\" | bc); }\n"
                "quiet() { cp '%s' qx.dat; a=$(date +%%s.%%N); %s </dev/null >/dev/null 2>&1; b=$(date +%%s.%%N); "
                "q=$(echo \"$b - $a\" | bc); }\n"
                "i=0\nwhile [ $i -lt %d ]; do\n"
                "  if [ $((i %% 2)) -eq 0 ]; then onterm; quiet; else quiet; onterm; fi\n"
                "  echo $t $q >> '%s'\n  i=$((i+1))\ndone\nsleep 0.5\ntouch '%s'\nsleep 5\n"
                % (folder, job_file, held, job_file, held, count, stamps, done))
    tmux = ["tmux", "-L", sock, "-f", "/dev/null"]
    subprocess.run(tmux + ["new-session", "-d", "-s", "b", "-x", "80", "-y", "26", "sh", script], check=True)
    subprocess.run(tmux + ["pipe-pane", "-t", "b", "-o", "cat > '%s'" % counted], check=True)
    deadline = time.time() + 60 + count * (2 + 6 * size / GIB)
    while not os.path.exists(done) and time.time() < deadline:
        time.sleep(0.1)
    time.sleep(0.3)
    subprocess.run(tmux + ["kill-server"], capture_output=True)
    rounds = []
    if os.path.exists(stamps):
        rounds = [tuple(float(x) for x in line.split()) for line in open(stamps) if line.strip()]
    written = os.path.getsize(counted) if os.path.exists(counted) else 0
    shutil.rmtree(side, ignore_errors=True)
    return rounds, written // max(len(rounds), 1)


def peak_kib(qx, folder, name, size):
    """Peak resident memory of one run through GNU time (the rusage of a child of this interpreter would count
    the interpreter's own pages from before the exec)."""
    if not os.path.exists(GNU_TIME):
        return None
    with open(os.path.join(folder, "qx.dat"), "wb") as f:
        f.write(job_text(name, size))
    report = os.path.join(folder, "rss")
    subprocess.run([GNU_TIME, "-f", "%M", "-o", report, qx], cwd=folder, env=qx_env("/dev/null"),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not os.path.exists(report):
        return None
    rss = int(open(report).read().split()[-1])
    os.remove(report)
    return rss


def main():
    cpu, helper = bench.processors()
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--pairs", type=int, default=21, help="pairs of runs per row without a terminal")
    parser.add_argument("--tmux-pairs", type=int, default=15, help="pairs of runs of 1 GiB in tmux")
    parser.add_argument("--cpu", type=int, default=cpu, help="the processor both runs of a pair use; -1: none")
    parser.add_argument("--helper-cpu", type=int, default=helper, help="the processor of a FIFO's reader")
    args = parser.parse_args()
    if not shutil.which("taskset"):
        args.cpu = args.helper_cpu = -1
    qx = os.path.join(os.path.abspath(args.build), "qx")
    if not os.path.exists(qx):
        sys.exit("build qx first: %s is missing" % qx)
    folder = tempfile.mkdtemp(prefix="qxbench")
    try:
        print(bench.header() + "   " + ("on processor %d, helpers on %d" % (args.cpu, args.helper_cpu)
                                      if args.cpu >= 0 else "not held to a processor"))
        size = 64 * MIB
        make_file(folder, "BIG.PRN", size)
        s = Sides(qx, folder, "BIG.PRN", size, args.cpu, args.helper_cpu)
        print(bench.row("64 MiB to /dev/null: qx / dd",
                        bench.alternated(args.pairs, lambda: s.qx_run("/dev/null"), lambda: s.dd_run("/dev/null"))))
        print(bench.row("64 MiB to a FIFO drained by cat: qx / dd",
                        bench.alternated(args.pairs, lambda: s.through_fifo(s.qx_run),
                                         lambda: s.through_fifo(s.dd_run))))
        os.remove(s.path)
        if shutil.which("tmux") and shutil.which("bc"):
            make_file(folder, "HUGE.PRN", GIB)
            rounds, written = in_tmux(qx, folder, "HUGE.PRN", GIB, args.tmux_pairs, args.cpu)
            if rounds:
                print(bench.row("1 GiB: in tmux / without a terminal", rounds,
                                "   terminal bytes per run: %d" % written))
            os.remove(os.path.join(folder, "HUGE.PRN"))
            make_file(folder, "SMALL.PRN", 4 * MIB)
            rounds, written = in_tmux(qx, folder, "SMALL.PRN", 4 * MIB, 5, args.cpu)
            if rounds:
                print(bench.row("4 MiB: in tmux / without a terminal", rounds,
                                "   terminal bytes per run: %d" % written))
            os.remove(os.path.join(folder, "SMALL.PRN"))
        else:
            print("(tmux and bc are needed for the rows in a terminal)")
        for mib in (1, 256):
            make_file(folder, "MEM.PRN", mib * MIB)
            rss = peak_kib(qx, folder, "MEM.PRN", mib * MIB)
            print("peak resident memory, %3d MiB file: %s" % (mib, "%6d KiB" % rss if rss else "n/a (needs GNU time)"))
            os.remove(os.path.join(folder, "MEM.PRN"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
