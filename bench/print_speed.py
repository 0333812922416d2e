#!/usr/bin/env python3
"""Speed and memory of the job-file route, side by side with dd, without and inside a real terminal.

Usage: python3 bench/print_speed.py [BUILD_DIR]   (after the build; BUILD_DIR defaults to build)
Prints one table; times are the best of several runs, so that a busy machine disturbs them less. Targets: within 1.1x dd's time without a terminal, within 1.3x inside tmux, terminal output
that does not grow with the file beyond the frame rate, the same peak memory for 1 MiB and 256 MiB, under 8 MiB.
"""
import os, shutil, subprocess, sys, tempfile, time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
QX = os.path.join(BUILD, "qx")
MIB = 1024 * 1024


def make_file(folder, name, size):
    chunk = bytes((i * 7 + 13) % 256 for i in range(MIB))
    with open(os.path.join(folder, name), "wb") as f:
        for _ in range(size // MIB):
            f.write(chunk)
    return os.path.join(folder, name)


def job(folder, name, size):
    with open(os.path.join(folder, "qx.dat"), "wb") as f:
        f.write(b"%s\r\n%d\r\n1\r\n" % (name.encode(), size))


GNU_TIME = "/usr/bin/time"


def run_measured(argv, cwd, env):
    """Wall time of one process, and its peak resident memory in KiB through GNU time (the rusage of a child
    of this interpreter would count the interpreter's own pages from before the exec)."""
    report = tempfile.mktemp()
    if os.path.exists(GNU_TIME):
        argv = [GNU_TIME, "-f", "%M", "-o", report] + argv
    start = time.perf_counter()
    status = subprocess.run(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - start
    rss = None
    if os.path.exists(report):
        rss = int(open(report).read().split()[-1])
        os.remove(report)
    return seconds, rss, status


def best(n, fn):
    return min((fn() for _ in range(n)), key=lambda r: r[0])


def qx_job(folder, name, size, sink):
    job(folder, name, size)
    env = dict(os.environ, QX_LPT1="file:" + sink)
    env.pop("QX_SCREEN_DUMP", None)
    return run_measured([QX], folder, env)


def dd(path, sink):
    return run_measured(["dd", "if=" + path, "of=" + sink, "bs=200", "status=none"], None, dict(os.environ))


def with_fifo(folder, fn):
    fifo = os.path.join(folder, "printer.fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    drain = subprocess.Popen(["sh", "-c", "cat '%s' > /dev/null" % fifo])
    try:
        return fn(fifo)
    finally:
        drain.wait(timeout=120)


def in_tmux(folder, name, size):
    """The same job inside tmux; returns (seconds, bytes the program wrote to the terminal)."""
    job(folder, name, size)
    sock = "qxbench%d" % os.getpid()
    side = tempfile.mkdtemp()
    counted = os.path.join(side, "tty.bytes")
    stamp = os.path.join(side, "times")
    script = os.path.join(side, "run.sh")
    with open(script, "w") as f:
        f.write("cd '%s'\nsleep 0.5\nstart=$(date +%%s.%%N)\nQX_LPT1=file:/dev/null '%s'\nend=$(date +%%s.%%N)\n"
                "echo $start $end > '%s'\nsleep 0.5\n" % (folder, QX, stamp))
    subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-s", "b", "-x", "80", "-y", "26",
                    "sh", script], check=True)
    subprocess.run(["tmux", "-L", sock, "pipe-pane", "-t", "b", "-o", "cat > '%s'" % counted], check=True)
    deadline = time.time() + 600
    while not os.path.exists(stamp) and time.time() < deadline:
        time.sleep(0.1)
    time.sleep(0.7)
    subprocess.run(["tmux", "-L", sock, "kill-server"], capture_output=True)
    start, end = (float(x) for x in open(stamp).read().split())
    written = os.path.getsize(counted) if os.path.exists(counted) else 0
    shutil.rmtree(side, ignore_errors=True)
    return end - start, written


def main():
    if not os.path.exists(QX):
        sys.exit("build qx first: %s is missing" % QX)
    folder = tempfile.mkdtemp(prefix="qxbench")
    try:
        size = 64 * MIB
        path = make_file(folder, "BIG.PRN", size)
        rows = []
        q = best(5, lambda: qx_job(folder, "BIG.PRN", size, "/dev/null"))
        d = best(5, lambda: dd(path, "/dev/null"))
        rows.append(("64 MiB to /dev/null", q[0], d[0]))
        q = best(5, lambda: with_fifo(folder, lambda fifo: qx_job(folder, "BIG.PRN", size, fifo)))
        d = best(5, lambda: with_fifo(folder, lambda fifo: dd(path, fifo)))
        rows.append(("64 MiB to a FIFO drained by cat", q[0], d[0]))
        print("%-34s %10s %10s %7s" % ("run", "qx s", "dd s", "ratio"))
        for name, qs, ds in rows:
            print("%-34s %10.3f %10.3f %7.2f" % (name, qs, ds, qs / ds))
        if shutil.which("tmux"):
            t, written = min((in_tmux(folder, "BIG.PRN", size) for _ in range(3)), key=lambda r: r[0])
            dd_null = rows[0][2]
            print("%-34s %10.3f %10.3f %7.2f   terminal bytes: %d" % ("64 MiB in tmux to /dev/null", t, dd_null, t / dd_null, written))
            small = make_file(folder, "SMALL.PRN", 4 * MIB)
            t2, written2 = in_tmux(folder, "SMALL.PRN", 4 * MIB)
            print("%-34s %10.3f %10s %7s   terminal bytes: %d" % ("4 MiB in tmux to /dev/null", t2, "", "", written2))
        os.remove(path)
        for mib in (1, 256):
            make_file(folder, "MEM.PRN", mib * MIB)
            _, rss, _ = qx_job(folder, "MEM.PRN", mib * MIB, "/dev/null")
            print("peak resident memory, %3d MiB file: %s" % (mib, "%6d KiB" % rss if rss else "n/a (needs GNU time)"))
            os.remove(os.path.join(folder, "MEM.PRN"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
