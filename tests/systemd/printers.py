#!/usr/bin/env python3
"""Printers for the drop-folder tests inside a systemd box, each appending what it is sent to a file.

  printers.py socket PORT OUT   a raw TCP printer on 127.0.0.1:PORT: reads each connection to its end, then closes
  printers.py stall PORT OUT    the same, but it never closes a connection: a print that never ends
  printers.py jam PORT OUT      takes the 2-byte test line of each connection, then reads nothing more: a printer
                                that jams once the job has begun
  printers.py device NODE OUT   a printer device: NODE (e.g. /dev/usb/lp0) is a pty in raw mode, bound there and
                                given to the group lp, so that the device rules of a service apply to it
"""
import grp
import os
import socket
import subprocess
import sys
import tty


def listening(port, window=None):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if window is not None:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, window)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    return server


def socket_printer(port, out, closes=True):
    server = listening(port)
    held = []
    while True:
        connection, _ = server.accept()
        with open(out, "ab") as sink:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                sink.write(data)
                sink.flush()
        if closes:
            connection.close()
        else:
            held.append(connection)


def jammed_printer(port, out):
    # A small window, so that a sender soon has to wait for a read that never comes.
    server = listening(port, window=4096)
    held = []
    while True:
        connection, _ = server.accept()
        with open(out, "ab") as sink:
            sink.write(connection.recv(2))
        held.append(connection)


def device_printer(node, out):
    master, slave = os.openpty()
    tty.setraw(slave)
    # A node made with mknod would reach the host's first pty instance, not this one: the pty's own node is bound.
    os.fchown(slave, 0, grp.getgrnam("lp").gr_gid)
    os.fchmod(slave, 0o660)
    os.makedirs(os.path.dirname(node), exist_ok=True)
    open(node, "a").close()
    subprocess.run(["mount", "--bind", os.ttyname(slave), node], check=True)
    # The slave stays open here, so that the pty never hangs up between jobs.
    with open(out, "ab") as sink:
        while True:
            sink.write(os.read(master, 65536))
            sink.flush()


if __name__ == "__main__":
    kind, where, out = sys.argv[1:4]
    if kind in ("socket", "stall"):
        socket_printer(int(where), out, closes=kind == "socket")
    elif kind == "jam":
        jammed_printer(int(where), out)
    else:
        device_printer(where, out)
