#!/usr/bin/env python3
"""Speed over IPP: qx against `lp -o raw`, both through the same private print server's raw queue, in pairs.

Usage: python3 bench/ipp_speed.py [BUILD_DIR] [--pairs N] [--mib N] [--cpu N] [--lpstat-pause S]
Each pair prints the same file once with qx (QX_LPT1=ipp://.../printers/Q, until qx ends: it follows the job to
its completion) and once with lp followed until its job is completed, in two ways, one row each:
  - the same follow schedule as qx's: Get-Job-Attributes on one kept connection, asked again after a quarter of the
    time followed, at least 4 ms and at most a frame (33 ms) apart;
  - as scripts do it: `lpstat -W not-completed -o Q` again and again, `--lpstat-pause` seconds apart (default 1),
    until it no longer names the job.
The order inside a pair alternates, and the measured side (qx, or lp with its follow-up, this script's own asking
included) is held to one processor (`--cpu`, the last one by default), the print server and its device to
another, so that where the scheduler puts them does not split the figures. Each row gives the median of the pairs'
ratios with the middle half and the range (bench/pairs.py). Target: qx at or under 1.0x lp with the same follow
schedule.
"""
import argparse, http.client, os, shutil, socket, struct, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pairs  # noqa: E402

FRAME = 0.033
FIRST_ASK = 0.004


def tool(name):
    for folder in ("/usr/sbin", "/usr/bin", "/sbin", "/bin"):
        if os.access(os.path.join(folder, name), os.X_OK):
            return os.path.join(folder, name)
    sys.exit(name + " is not installed (scripts/setup.sh)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


SINK = """
import socket, threading
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
def drain(client):
    with client:
        while client.recv(1 << 20):
            pass
while True:
    client, _ = listener.accept()
    threading.Thread(target=drain, args=(client,), daemon=True).start()
"""


class Sink:
    """A raw TCP printer on loopback that takes every byte of every connection: a process of its own, on the
    helpers' processor."""

    def __init__(self, cpu):
        self.process = subprocess.Popen([sys.executable, "-c", SINK], stdout=subprocess.PIPE, text=True,
                                        preexec_fn=pairs.held_to(cpu), start_new_session=True)
        self.port = int(self.process.stdout.readline())

    def stop(self):
        self.process.kill()
        self.process.wait()


class PrintServer:
    """cupsd on a loopback port with a configuration folder of its own, as the tests run it."""

    def __init__(self, root, cpu):
        self.root = root
        self.port = free_port()
        os.makedirs(root, exist_ok=True)
        # The server runs its device programs as an unprivileged user, who must reach the spool.
        os.chmod(os.path.dirname(root), 0o755)
        os.chmod(root, 0o755)
        for sub in ("spool", "spool/tmp", "cache", "state", "log", "ssl"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
            os.chmod(os.path.join(root, sub), 0o755)
        with open(os.path.join(root, "cupsd.conf"), "w") as f:
            f.write("LogLevel warn\nListen 127.0.0.1:%d\nBrowsing No\nBrowseLocalProtocols none\n"
                    "DefaultShared No\nWebInterface No\nDefaultAuthType None\nPrintcap %s/printcap\n"
                    "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                    "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                    % (self.port, root))
        with open(os.path.join(root, "cups-files.conf"), "w") as f:
            f.write("ServerRoot {0}\nRequestRoot {0}/spool\nTempDir {0}/spool/tmp\nCacheDir {0}/cache\n"
                    "StateDir {0}/state\nServerKeychain {0}/ssl\nErrorLog {0}/log/error_log\n"
                    "AccessLog {0}/log/access_log\nPageLog {0}/log/page_log\nServerBin /usr/lib/cups\n"
                    "DataDir /usr/share/cups\nFileDevice No\nSandboxing Relaxed\n".format(root))
        self.process = subprocess.Popen([tool("cupsd"), "-f", "-c", os.path.join(root, "cupsd.conf"), "-s",
                                         os.path.join(root, "cups-files.conf")],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True,
                                        preexec_fn=pairs.held_to(cpu))
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.02)
        self.stop()
        sys.exit("the print server does not answer")

    @property
    def server(self):
        return "127.0.0.1:%d" % self.port

    def admin(self, program, *args):
        return subprocess.run([tool(program), "-h", self.server] + list(args), capture_output=True, text=True,
                              check=False).stdout

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def qx_run(qx, folder, name, size, server, cpu):
    with open(os.path.join(folder, "qx.dat"), "wb") as f:
        f.write(b"%s\r\n%d\r\n1\r\n" % (name.encode(), size))
    env = dict(os.environ, QX_LPT1="ipp://%s/printers/Q" % server.server, QX_LPT1_TIMEOUT="120",
               CUPS_SERVERROOT=folder)
    env.pop("QX_SCREEN_DUMP", None)
    seconds, status = pairs.timed([qx], cpu, cwd=folder, env=env)
    if status != 0:
        sys.exit("qx ended with %d" % status)
    return seconds


def ipp_attribute(tag, name, value):
    return struct.pack(">BH", tag, len(name)) + name + struct.pack(">H", len(value)) + value


def job_state(connection, uri, job, request_id):
    """The job's job-state by Get-Job-Attributes, or 0 when the answer holds none."""
    body = (struct.pack(">BBHI", 2, 0, 0x0009, request_id) + b"\x01" +
            ipp_attribute(0x47, b"attributes-charset", b"utf-8") +
            ipp_attribute(0x48, b"attributes-natural-language", b"en") +
            ipp_attribute(0x45, b"printer-uri", uri.encode()) +
            ipp_attribute(0x21, b"job-id", struct.pack(">i", job)) +
            ipp_attribute(0x42, b"requesting-user-name", b"bench") +
            ipp_attribute(0x44, b"requested-attributes", b"job-state") + b"\x03")
    connection.request("POST", "/printers/Q", body, {"Content-Type": "application/ipp"})
    answer = connection.getresponse().read()
    marker = struct.pack(">BH", 0x23, 9) + b"job-state" + struct.pack(">H", 4)  # an enum of four bytes
    mark = answer.find(marker)
    return struct.unpack(">i", answer[mark + len(marker):mark + len(marker) + 4])[0] if mark >= 0 else 0


def lp_submit(path, server, cpu):
    out = subprocess.run([tool("lp"), "-h", server.server, "-d", "Q", "-o", "raw", path], capture_output=True,
                         text=True, check=True, preexec_fn=pairs.held_to(cpu)).stdout
    if not out.startswith("request id is Q-"):
        sys.exit("lp named no job: " + out)
    return out.split()[3]


def lp_followed(path, server, cpu):
    """lp, then the same wait as qx's: the job asked for on one connection until it is completed (job-state 9)."""
    start = time.perf_counter()
    job = int(lp_submit(path, server, cpu).rsplit("-", 1)[1])
    connection = http.client.HTTPConnection("127.0.0.1", server.port)
    uri = "ipp://%s/printers/Q" % server.server
    followed = time.perf_counter()
    request_id = 1
    while job_state(connection, uri, job, request_id) != 9:
        request_id += 1
        time.sleep(min(FRAME, max(FIRST_ASK, (time.perf_counter() - followed) / 4)))
    connection.close()
    return time.perf_counter() - start


def lp_lpstat(path, server, cpu, pause):
    """lp, then lpstat until it no longer lists the job among those not completed, as a script waits for it."""
    start = time.perf_counter()
    job = lp_submit(path, server, cpu)
    while job in subprocess.run([tool("lpstat"), "-h", server.server, "-W", "not-completed", "-o", "Q"],
                                capture_output=True, text=True, preexec_fn=pairs.held_to(cpu)).stdout.split():
        time.sleep(pause)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description="qx over IPP against lp, paired runs through a private print server")
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--pairs", type=int, default=15)
    parser.add_argument("--mib", type=int, default=16)
    parser.add_argument("--cpu", type=int, default=None, help="the measured side's processor (-1: not held)")
    parser.add_argument("--lpstat-pause", type=float, default=1.0)
    args = parser.parse_args()
    qx = os.path.join(os.path.abspath(args.build), "qx")
    if not os.access(qx, os.X_OK):
        sys.exit("build qx first: " + qx)
    measured, helpers = pairs.processors()
    if args.cpu is not None:
        measured = args.cpu
    if measured >= 0:
        # This script's own asking counts on lp's side: it runs where lp does.
        os.sched_setaffinity(0, {measured})
    folder = tempfile.mkdtemp(prefix="qx-ipp-bench-")
    try:
        server = PrintServer(os.path.join(folder, "server"), helpers if measured >= 0 else -1)
        sink = Sink(helpers if measured >= 0 else -1)
        try:
            server.admin("lpadmin", "-p", "Q", "-v", "socket://127.0.0.1:%d" % sink.port, "-E")
            work = os.path.join(folder, "work")
            os.makedirs(work)
            name = "BIG.PRN"
            path = os.path.join(work, name)
            chunk = bytes((i * 7 + 13) % 256 for i in range(1 << 20))
            with open(path, "wb") as f:
                for _ in range(args.mib):
                    f.write(chunk)
            size = args.mib << 20
            print("%d MiB through a raw queue of a private print server, %d pairs, measured on processor %s, "
                  "server on %s" % (args.mib, args.pairs, measured, helpers if measured >= 0 else "any"))
            print(pairs.header("qx", "lp"))
            same = pairs.alternated(args.pairs, lambda: qx_run(qx, work, name, size, server, measured),
                                    lambda: lp_followed(path, server, measured))
            print(pairs.row("lp, followed as qx follows", same))
            scripted = pairs.alternated(args.pairs, lambda: qx_run(qx, work, name, size, server, measured),
                                        lambda: lp_lpstat(path, server, measured, args.lpstat_pause))
            print(pairs.row("lp, then lpstat every %g s" % args.lpstat_pause, scripted))
            print("target: qx / lp at or under 1.0 with the same follow schedule")
        finally:
            sink.stop()
            server.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
