#!/usr/bin/env python3
"""The write path of the console's "post" alone, side by side for several servers.

Usage: bench/console/apply_bench.py VLSERVER [VLSERVER ...] [--sessions 64] [--seconds 10]
       [--turns 2]

For each VLServer given: a fresh SQLite database (VLServer --setup) with 500 printers and
2,000 users, the server on free loopback ports, and --sessions administrator connections that
each apply one changed cell (a user's or a printer's TotalPages, as a grid's post sends it)
over the remote-method protocol: first with 20-60 ms think time, then without. The servers
run one after another in --turns turns of --seconds per phase, so each sees the same machine.
Prints p50/p99 of the apply's round trip per server and phase. Everything runs on loopback
and stops by itself.
"""

import argparse
import json
import os
import random
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Conn:
    def __init__(self, port, user, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        answer = self.call({"op": "connect", "props": {"User_Name": user, "Password": password}})
        if not answer.get("ok"):
            raise RuntimeError("login refused: %s" % answer)

    def call(self, message):
        body = json.dumps(message).encode()
        self.sock.sendall(struct.pack(">I", len(body)) + body)
        head = self.read(4)
        return json.loads(self.read(struct.unpack(">I", head)[0]))

    def read(self, n):
        data = b""
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise RuntimeError("the server closed the connection")
            data += part
        return data

    def close(self):
        self.sock.close()


class Server:
    def __init__(self, binary, root):
        self.binary = binary
        self.home = os.path.join(root, "server")
        os.makedirs(os.path.join(root, "runtime"))
        os.makedirs(self.home)
        self.port, ftp, disc = free_port(), free_port(), free_port()
        self.password = "bench-" + os.urandom(6).hex()
        with open(os.path.join(self.home, "Config.ini"), "w") as f:
            f.write("[DataBase]\nDBType=SQLite\nConnectString=Data Source=vellumark.db\n"
                    "[Port]\nAppServerPort=%d\nFtpServerPort=%d\n[PrintContent]\nPath=content\n"
                    "[Ftp]\nConsolePassword=c-%s\nPassword=a-%s\n"
                    % (self.port, ftp, self.password, self.password))
        self.env = dict(os.environ, VL_HOME=self.home, VL_NAME_LOOKUP="loopback",
                        VL_DISCOVERY_ADDR="127.0.0.1:%d" % disc,
                        XDG_RUNTIME_DIR=os.path.join(root, "runtime"),
                        VL_SERVICE_FLAG="/VLApplyBench-%d-%d" % (os.getpid(), self.port))
        subprocess.run([binary, "--setup"], env=dict(self.env, VL_ADMIN_PASSWORD=self.password),
                       check=True, stdout=subprocess.DEVNULL)
        db = sqlite3.connect(os.path.join(self.home, "vellumark.db"))
        now = "2026-01-01 00:00:00"
        db.execute("INSERT INTO Groups (GroupID, GroupName, ConfigID, TotalJobs, TotalPages, "
                   "TotalCost) VALUES ('G0','Staff','C-G0',0,0,0)")
        db.execute("INSERT INTO PrinterGroup (PrinterGroupID, PrinterGroupName, ConfigID, "
                   "TotalJobs, TotalPages, TotalCost) VALUES ('PG0','Floor','C-PG0',0,0,0)")
        db.executemany(
            "INSERT INTO Printers (PrinterID, PrinterName, PrinterPort, PrinterGroupID, ConfigID, "
            "AddDate, TotalJobs, TotalPages, TotalCost, IsDeleted) VALUES (?,?,?,?,?,?,0,0,0,'N')",
            [("P%04d" % i, "Printer %d" % i, "10.0.%d.%d" % (i // 250, i % 250), "PG0",
              "C-P%d" % i, now) for i in range(500)])
        db.executemany(
            "INSERT INTO Users (UserID, GroupID, UserName, ConfigID, AddDate, TotalJobs, "
            "TotalPages, TotalCost, CurrentQuota, IsDeleted) VALUES (?,?,?,?,?,0,0,0,0,'N')",
            [("U%05d" % i, "G0", "user%04d" % i, "C-U%d" % i, now) for i in range(2000)])
        db.commit()
        db.close()
        self.process = None

    def start(self):
        self.log = open(os.path.join(self.home, "server.log"), "a")
        self.process = subprocess.Popen([self.binary], env=self.env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("%s did not listen" % self.binary)

    def stop(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None
            self.log.close()


def run_phase(server, sessions, seconds, think):
    conns = [Conn(server.port, "Admin", server.password) for _ in range(sessions)]
    times, errors = [], [0]
    lock = threading.Lock()
    start = threading.Barrier(sessions)
    deadline = [0.0]

    def work(index, conn):
        rnd = random.Random(index)
        mine = []
        start.wait()
        if index == 0:
            deadline[0] = time.monotonic() + seconds
        while not deadline[0]:
            time.sleep(0.001)
        while time.monotonic() < deadline[0]:
            if think:
                time.sleep(rnd.uniform(*think))
            if rnd.random() < 0.5:
                cls, provider, key = "TUsers", "DSP_Users", {"UserID": "U%05d" % rnd.randrange(2000)}
            else:
                cls, provider, key = ("TPrinters", "DSP_Printers",
                                      {"PrinterID": "P%04d" % rnd.randrange(500)})
            message = {"op": "apply", "class": cls, "provider": provider, "maxErrors": 0,
                       "delta": [{"op": "modify", "key": key,
                                  "values": {"TotalPages": rnd.randrange(100000)}}]}
            t0 = time.perf_counter()
            answer = conn.call(message)
            mine.append((time.perf_counter() - t0) * 1000)
            if not answer.get("ok") or answer.get("errorCount"):
                with lock:
                    errors[0] += 1
        with lock:
            times.extend(mine)

    threads = [threading.Thread(target=work, args=(i, c)) for i, c in enumerate(conns)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for c in conns:
        c.close()
    return times, errors[0]


def percentile(values, p):
    values = sorted(values)
    if not values:
        return 0.0
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("servers", nargs="+", metavar="VLSERVER")
    parser.add_argument("--sessions", type=int, default=64)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--turns", type=int, default=2)
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="vlbench-apply.")
    servers = [Server(b, os.path.join(root, str(i))) for i, b in enumerate(args.servers)]
    phases = [("think time 20-60 ms", (0.02, 0.06)), ("no think time", None)]
    results = {}
    try:
        for turn in range(args.turns):
            for name, think in phases:
                for i, server in enumerate(servers):
                    server.start()
                    try:
                        times, errors = run_phase(server, args.sessions, args.seconds, think)
                    finally:
                        server.stop()
                    r = results.setdefault((i, name), ([], [0]))
                    r[0].extend(times)
                    r[1][0] += errors
        print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
        print("%-40s %-22s %7s %8s %8s %8s %6s" % ("server", "phase", "count", "p50 ms", "p99 ms",
                                                 "p99/50ms", "errors"))
        for (i, name), (times, errors) in sorted(results.items(), key=lambda x: (x[0][1], x[0][0])):
            print("%-40s %-22s %7d %8.2f %8.2f %8.3f %6d" % (
                args.servers[i][-40:], name, len(times), percentile(times, 50),
                percentile(times, 99), percentile(times, 99) / 50, errors[0]))
    finally:
        for s in servers:
            s.stop()
        subprocess.run(["rm", "-rf", root])


if __name__ == "__main__":
    sys.exit(main())
