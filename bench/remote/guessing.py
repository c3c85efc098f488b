#!/usr/bin/env python3
"""Password guessing against real VLServer builds on loopback, side by side.

  bench/remote/guessing.py VLSERVER [VLSERVER ...] [--seconds N] [--threads N]

For each server program given (e.g. the unchanged build and this one) it sets
up a server in a temporary folder and measures, for N seconds each:

- browser: guessers on 127.0.0.1 log in as Admin naming a new browser address
  (127.1.x.y, text only: nothing is sent there) for each try, without the
  console's key; half-way the right password is sent under a new name.
- oracle: an administrator changes another administrator's password, trying
  a new old password each time; then the right one.

A try counts as checked when its answer says the password was wrong; the
other answers say the try was refused unchecked. The guessing stops by itself.
"""

import argparse
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ADMIN_PASSWORD = "bench-right-1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Conn:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=15)
        self.next_id = 1

    def send(self, message):
        body = json.dumps(message).encode()
        self.sock.sendall(struct.pack(">I", len(body)) + body)
        head = self._read(4)
        return json.loads(self._read(struct.unpack(">I", head)[0]))

    def _read(self, n):
        data = b""
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise ConnectionError("closed")
            data += part
        return data

    def call(self, method, *args):
        self.next_id += 1
        return self.send({"op": "call", "id": self.next_id, "method": method, "args": list(args)})

    def close(self):
        self.sock.close()


def login(port, user, password, props=None):
    conn = Conn(port)
    answer = conn.send({"op": "connect",
                        "props": dict({"User_Name": user, "Password": password}, **(props or {}))})
    if not answer.get("ok"):
        conn.close()
    return conn, answer


class Server:
    def __init__(self, program):
        self.home = tempfile.mkdtemp(prefix="vl-guess-")
        self.port = free_port()
        with open(os.path.join(self.home, "Config.ini"), "w") as f:
            f.write("[DataBase]\nDBType=SQLite\nConnectString=Data Source=guess.db\n"
                    f"[Port]\nAppServerPort={self.port}\nFtpServerPort={free_port()}\n")
        self.env = dict(os.environ, VL_HOME=self.home,
                        VL_DISCOVERY_ADDR=f"127.0.0.1:{free_port()}", VL_BIND_ADDR="127.0.0.1",
                        XDG_RUNTIME_DIR=self.home, VL_SERVICE_FLAG=f"/VLGuess{os.getpid()}",
                        VL_ADMIN_PASSWORD=ADMIN_PASSWORD, VL_NAME_LOOKUP="loopback")
        subprocess.run([program, "--setup"], env=self.env, check=True, stdout=subprocess.DEVNULL)
        self.process = subprocess.Popen([program], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the server did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        subprocess.run(["rm", "-rf", self.home])


def kind(answer):
    error = answer.get("error", "")
    if answer.get("ok"):
        return "admitted"
    return "checked" if "not right" in error else "unchecked"


def browser_trick(port, seconds, threads):
    counts = {"checked": 0, "unchecked": 0, "admitted": 0}
    lock = threading.Lock()
    serial = [0]
    end = time.monotonic() + seconds

    def browser():
        with lock:
            serial[0] += 1
            n = serial[0]
        return f"127.1.{n // 250 % 250}.{n % 250 + 1}"

    def guesser(t):
        i = 0
        while time.monotonic() < end:
            i += 1
            try:
                conn, answer = login(port, "Admin", f"guess-{t}-{i}",
                                     {"Browser_Address": browser()})
                conn.close()
            except OSError:
                continue
            with lock:
                counts[kind(answer)] += 1

    right = ["not tried"]

    def owner():
        time.sleep(seconds / 2)
        conn, answer = login(port, "Admin", ADMIN_PASSWORD, {"Browser_Address": browser()})
        conn.close()
        right[0] = kind(answer)

    workers = [threading.Thread(target=guesser, args=(t,)) for t in range(threads)]
    workers.append(threading.Thread(target=owner))
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return counts, right[0]


def oracle(port, seconds):
    admin, answer = login(port, "Admin", ADMIN_PASSWORD)
    assert answer.get("ok"), answer
    admin.call("TAdmins.GetFieldsValues", "bob", "bob-right-7", "Bob", "N", "Y")
    admin.call("TAdmins.Save")
    counts = {"checked": 0, "unchecked": 0, "admitted": 0}
    end = time.monotonic() + seconds
    i = 0
    while time.monotonic() < end:
        i += 1
        result = admin.call("TAdmins.ChangePWD", "bob", f"old-guess-{i}", "new").get("result")
        counts["checked" if result == "更新失败" else "unchecked"] += 1
    right = admin.call("TAdmins.ChangePWD", "bob", "bob-right-7", "new").get("result")
    admin.close()
    return counts, "admitted" if right == "更新成功" else "refused"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()
    for program in args.programs:
        # A server of its own for each: the first one's locks would stop the second.
        server = Server(program)
        try:
            counts, last = browser_trick(server.port, args.seconds, args.threads)
        finally:
            server.stop()
        print(f"{program}: browser trick, {args.seconds:g} s, {args.threads} guessers: "
              f"{counts['checked']} checked ({counts['checked'] / args.seconds:.0f}/s), "
              f"{counts['unchecked']} refused unchecked; the right password half-way: {last}")
        server = Server(program)
        try:
            counts, last = oracle(server.port, args.seconds)
        finally:
            server.stop()
        print(f"{program}: old-password oracle, {args.seconds:g} s: "
              f"{counts['checked']} checked ({counts['checked'] / args.seconds:.0f}/s), "
              f"{counts['unchecked']} refused unchecked; the right one then: {last}")
        sys.stdout.flush()

if __name__ == "__main__":
    main()
