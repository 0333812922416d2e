#!/usr/bin/env python3
"""The time around the bytes: small jobs to a network printer, a print command, a FIFO and /dev/null.

Usage: python3 bench/small_jobs.py [BUILD_DIR] [--pairs N] [--burst N] [--cpu N] [--peer-cpu N] [--print-server]
(after a Release build; BUILD_DIR defaults to build)

Each row is a series of pairs, the order alternated from one pair to the next: qx printing a job (the job-file
route, one copy) and the plain tool that sends the same bytes the same way: nc to the same listening nc, cat through
a shell's pipe, cat into the same FIFO, dd to /dev/null; with a print server at hand (lpstat -r), qx through `|lp`
and lp itself (--print-server starts a private one on loopback, as bench/ipp_speed.py does, with a raw queue to a
sink as its default). qx and its reference run on one processor (--cpu), the far side (the listening nc, the FIFO's reader,
the print command's child) on another (--peer-cpu). Each row shows the medians of both sides in milliseconds, the
median of the pairs' differences (qx - reference) with its spread (first to third quartile), and how far qx's
median lies above its median to /dev/null. The burst rows run --burst jobs one after the other through one folder,
as a shell loop by hand would, against the same loop of the reference. Target: a 277-byte or 20 KB job to a socket,
a command or a FIFO within 2 ms of the same job to /dev/null.
"""
import argparse, os, shutil, socket, statistics, subprocess, sys, tempfile, time

from pairs import alternated, processors, spread, taskset, timed

SIZES = (277, 20_000)


def pinned(cpu, argv):
    return taskset(cpu) + argv


def run(argv, cpu, cwd=None, env=None, stdin=subprocess.DEVNULL):
    return timed(argv, cpu, cwd=cwd, env=env, stdin=stdin)[0]


class Bench:
    def __init__(self, qx, cpu, peer_cpu):
        self.binary, self.cpu, self.peer = qx, cpu, peer_cpu
        self.folder = tempfile.mkdtemp(prefix="qxsmall")
        self.port = self.free_port()
        self.server = subprocess.Popen(pinned(peer_cpu, ["nc", "-lk", "127.0.0.1", str(self.port)]),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline and not self.listening():
            time.sleep(0.05)
        self.fifo = os.path.join(self.folder, "printer.fifo")
        os.mkfifo(self.fifo)

    def close(self):
        self.server.kill()
        self.server.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    @staticmethod
    def free_port():
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
            return True
        except OSError:
            return False

    def make_job(self, size):
        data = bytes((i * 7 + i // 251) % 26 + 97 for i in range(size))
        with open(os.path.join(self.folder, "JOB.PRN"), "wb") as f:
            f.write(data)
        # What qx sends for one copy: the test line, then the file in whole blocks of 200.
        stream = b"\r\n" + data + b"\0" * ((size // 200 + 1) * 200 - size)
        self.stream = os.path.join(self.folder, "stream.bin")
        with open(self.stream, "wb") as f:
            f.write(stream)
        self.size = size

    def qx_once(self, target):
        with open(os.path.join(self.folder, "qx.dat"), "wb") as f:
            f.write(b"JOB.PRN\r\n%d\r\n1\r\n" % self.size)
        env = dict(os.environ, QX_LPT1=target)
        for name in ("QX_SCREEN_DUMP", "QX_DEBUG_LOG", "TERM"):
            env.pop(name, None)
        return run([self.binary], self.cpu, cwd=self.folder, env=env)

    def with_reader(self, fn):
        reader = subprocess.Popen(pinned(self.peer, ["sh", "-c", "cat '%s' > /dev/null" % self.fifo]))
        try:
            return fn()
        finally:
            reader.wait(timeout=60)

    def reference(self, kind):
        stream = open(self.stream, "rb")
        try:
            if kind == "socket":
                return run(["nc", "-N", "127.0.0.1", str(self.port)], self.cpu, stdin=stream)
            if kind == "command":
                return run(["sh", "-c", "cat > /dev/null"], self.cpu, stdin=stream)
            if kind == "FIFO":
                return self.with_reader(lambda: run(["sh", "-c", "cat > '%s'" % self.fifo], self.cpu, stdin=stream))
            if kind == "lp":
                return run(["lp", "-o", "raw", "-t", "qx-bench"], self.cpu, stdin=stream)
            return run(["dd", "of=/dev/null", "bs=200", "conv=sync", "status=none"], self.cpu, stdin=stream)
        finally:
            stream.close()

    def target(self, kind):
        return {"socket": "socket://127.0.0.1:%d" % self.port, "command": "|cat >/dev/null",
                "FIFO": "file:" + self.fifo, "lp": "|lp -o raw -t qx-bench", "/dev/null": "/dev/null"}[kind]

    def qx(self, kind):
        if kind == "FIFO":
            return self.with_reader(lambda: self.qx_once(self.target(kind)))
        return self.qx_once(self.target(kind))


def row(label, pairs, floor):
    qx = statistics.median(a for a, _ in pairs) * 1000
    ref = statistics.median(b for _, b in pairs) * 1000
    d, q1, q3, _, _ = spread([(a - b) * 1000 for a, b in pairs])
    above = "" if floor is None else "%+7.2f" % (qx - floor)
    print("%-30s %8.2f %8.2f   %+7.2f [%+.2f %+.2f] %5d  %s" % (label, qx, ref, d, q1, q3, len(pairs), above))
    return qx


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--burst", type=int, default=100, help="jobs in each burst")
    parser.add_argument("--burst-pairs", type=int, default=3)
    cpu, peer = processors()
    parser.add_argument("--cpu", type=int, default=cpu)
    parser.add_argument("--peer-cpu", type=int, default=peer)
    parser.add_argument("--print-server", action="store_true", help="lp rows through a private print server")
    args = parser.parse_args()
    if not shutil.which("taskset"):
        args.cpu = args.peer_cpu = -1
    qx = os.path.join(os.path.abspath(args.build), "qx")
    if not os.path.exists(qx):
        sys.exit("build qx first: %s is missing" % qx)
    if not shutil.which("nc"):
        sys.exit("nc (netcat-openbsd) is needed as the network printer and its reference")
    kinds = ["/dev/null", "socket", "command", "FIFO"]
    server = sink = None
    if args.print_server:
        from ipp_speed import PrintServer, Sink
        sink = Sink(args.peer_cpu)
        server = PrintServer(tempfile.mkdtemp(prefix="qxsmallcups"), args.peer_cpu)
        server.admin("lpadmin", "-p", "Q", "-v", "socket://127.0.0.1:%d" % sink.port, "-E")
        server.admin("lpadmin", "-d", "Q")
        os.environ["CUPS_SERVER"] = server.server
    if shutil.which("lpstat") and subprocess.run(["lpstat", "-r"], capture_output=True).returncode == 0 and \
            subprocess.run(["lpstat", "-d"], capture_output=True, text=True).stdout.find("destination:") >= 0:
        kinds.append("lp")
    else:
        print("(no print server with a default queue at hand: no lp rows)")
    bench = Bench(qx, args.cpu, args.peer_cpu)
    try:
        print("%-30s %8s %8s   %-22s %5s  %s" % ("job (milliseconds, medians)", "qx", "ref", "qx - ref [spread]",
                                                "pairs", "qx - qx to /dev/null"))
        print("on processor %d, the far side on %d" % (args.cpu, args.peer_cpu))
        for size in SIZES:
            bench.make_job(size)
            floor = None
            for kind in kinds:
                pairs = alternated(args.pairs, lambda: bench.qx(kind), lambda: bench.reference(kind))
                median = row("%d B to %s" % (size, kind), pairs, floor)
                if kind == "/dev/null":
                    floor = median
        bench.make_job(SIZES[0])
        for kind in ("/dev/null", "socket"):
            def burst(fn):
                return lambda: sum(fn() for _ in range(args.burst))
            pairs = alternated(args.burst_pairs, burst(lambda: bench.qx(kind)), burst(lambda: bench.reference(kind)))
            row("burst of %d x %d B to %s" % (args.burst, SIZES[0], kind), pairs, None)
    finally:
        bench.close()
        if server:
            server.stop()
            sink.stop()


if __name__ == "__main__":
    main()
