#!/usr/bin/env python3
"""Speed over IPP: qx against `lp -o raw`, both through the same private print server's raw queue, paired runs.

Usage: python3 bench/ipp_speed.py [BUILD_DIR] [PAIRS] [MIB]   (defaults: build, 15, 16)
Each pair prints the same file once with qx (QX_LPT1=ipp://.../printers/Q, until qx ends: it follows the job to
its completion) and once with lp, then waits for that job to be completed the way qx does: Get-Job-Attributes on
one kept connection, asked again after a quarter of the time followed, at least 4 ms and at most a frame (33 ms)
apart. The order inside a pair alternates. Prints each pair and the median of the ratios qx / lp.
Target: a median within 1.1.
"""
import http.client, os, shutil, socket, statistics, struct, subprocess, sys, tempfile, threading, time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
PAIRS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
MIB = int(sys.argv[3]) if len(sys.argv) > 3 else 16
QX = os.path.join(BUILD, "qx")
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


class Sink:
    """A raw TCP printer on loopback that takes every byte of every connection."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.drain, args=(client,), daemon=True).start()

    @staticmethod
    def drain(client):
        with client:
            while client.recv(1 << 20):
                pass


class PrintServer:
    """cupsd on a loopback port with a configuration folder of its own, as the tests run it."""

    def __init__(self, root):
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
                                        stderr=subprocess.DEVNULL, start_new_session=True)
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


def qx_run(folder, name, size, server):
    with open(os.path.join(folder, "qx.dat"), "wb") as f:
        f.write(b"%s\r\n%d\r\n1\r\n" % (name.encode(), size))
    env = dict(os.environ, QX_LPT1="ipp://%s/printers/Q" % server.server, QX_LPT1_TIMEOUT="120",
               CUPS_SERVERROOT=folder)
    env.pop("QX_SCREEN_DUMP", None)
    start = time.perf_counter()
    status = subprocess.run([QX], cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - start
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


def lp_run(path, server):
    start = time.perf_counter()
    out = subprocess.run([tool("lp"), "-h", server.server, "-d", "Q", "-o", "raw", path], capture_output=True,
                         text=True, check=True).stdout
    if not out.startswith("request id is Q-"):
        sys.exit("lp named no job: " + out)
    job = int(out.split()[3].rsplit("-", 1)[1])
    # The same wait as qx's: the job asked for on one connection until it is completed (job-state 9).
    connection = http.client.HTTPConnection("127.0.0.1", server.port)
    uri = "ipp://%s/printers/Q" % server.server
    followed = time.perf_counter()
    request_id = 1
    while job_state(connection, uri, job, request_id) != 9:
        request_id += 1
        time.sleep(min(FRAME, max(FIRST_ASK, (time.perf_counter() - followed) / 4)))
    connection.close()
    return time.perf_counter() - start


def main():
    if not os.access(QX, os.X_OK):
        sys.exit("build qx first: " + QX)
    folder = tempfile.mkdtemp(prefix="qx-ipp-bench-")
    try:
        server = PrintServer(os.path.join(folder, "server"))
        try:
            sink = Sink()
            server.admin("lpadmin", "-p", "Q", "-v", "socket://127.0.0.1:%d" % sink.port, "-E")
            work = os.path.join(folder, "work")
            os.makedirs(work)
            name = "BIG.PRN"
            path = os.path.join(work, name)
            chunk = bytes((i * 7 + 13) % 256 for i in range(1 << 20))
            with open(path, "wb") as f:
                for _ in range(MIB):
                    f.write(chunk)
            size = MIB << 20
            ratios = []
            print("%d MiB through a raw queue of a private print server, %d pairs" % (MIB, PAIRS))
            print("pair   qx s    lp s   qx/lp")
            for pair in range(PAIRS):
                if pair % 2 == 0:
                    q = qx_run(work, name, size, server)
                    l = lp_run(path, server)
                else:
                    l = lp_run(path, server)
                    q = qx_run(work, name, size, server)
                ratios.append(q / l)
                print("%4d  %6.3f  %6.3f  %6.2f" % (pair + 1, q, l, q / l))
            print("median qx/lp: %.2f (target within 1.1)" % statistics.median(ratios))
        finally:
            server.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
