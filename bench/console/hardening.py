#!/usr/bin/env python3
"""What one unauthenticated client can cost the web console, measured on loopback.

  hardening.py BUILD_DIR [case ...]

Starts BUILD_DIR's VLServer and VLWebServer in temporary homes on free loopback
ports, runs each case (all when none is named) and prints one line per figure.
Every load is bounded in count and time. Cases:
  headers   one GET / with 6,400 header lines of 8 KB (50 MiB): status, console RSS growth
  chunked   a 64 MiB chunked POST /event: status, bytes taken before the answer, RSS growth
  slow      32 connections trickling a header line each second for 12 s: latency of
            GET / from another address meanwhile, connections still open after 12 s
  peers     40 idle connections from one address: how many the console keeps open
  flood     GET / as fast as 16 threads go for 3 s from 127.0.0.1 while a login page
            of 127.0.0.2 waits: whether that page's login still reaches the server
  lockout   a visitor (127.0.0.3) posts a wrong login every 0.5 s while the
            administrator (127.0.0.2) logs in 8 times, 1 s apart: logins that succeed
  wrong40   40 concurrent wrong logins from 127.0.0.3, 4 rounds: latency of a
            logged-in administrator's page click meanwhile
  forged    the console set up for nginx as the build's --help allows (a Unix socket
            when it has [Web] ProxySocket, else [Web] ProxyAddresses=127.0.0.1); one
            session on TCP from 127.0.0.1 posts wrong logins for 20 s, each with a new
            X-Forwarded-For: passwords the server checked
  xffflood  the same set-up; 2,100 GET / from 127.0.0.1, each with a new
            X-Forwarded-For, 16 threads: 503s, sessions made, and what a browser
            behind the proxy gets afterwards
  addresses 130 loopback addresses x 17 GET / while an administrator (127.0.0.2)
            is logged in: 503s, what a newcomer (127.0.3.1) gets, whether the
            administrator's session is still there
  newcomers about 1,500 GET / a second, each from the next of 2,000 loopback
            addresses (127.0.10.1 on), 16 threads, for at most 200 s, while 7
            newcomers (127.0.3.1 to .7) one after another get a login page (asking
            again 0.25 s after a 503, for at most 20 s) and post their login 3 s
            later: how many logged in and how many were told the page expired, the
            pages and 503s of the flood, and how long each newcomer waited for a page
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse


def free_port(kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def request(port, raw, source="127.0.0.1", timeout=15.0):
    """port: a TCP port on 127.0.0.1, or the path of a Unix socket."""
    if isinstance(port, str):
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(timeout)
        s.connect(port)
    else:
        s = socket.socket()
        s.bind((source, 0))
        s.settimeout(timeout)
        s.connect(("127.0.0.1", port))
    s.sendall(raw)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    s.close()
    return data


def open_connections(port, count, first=b""):
    socks = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        if first:
            s.sendall(first)
        socks.append(s)
    return socks


def still_open(socks):
    """How many of the connections the console has not let go; closes them all."""
    count = 0
    for s in socks:
        s.setblocking(False)
        try:
            s.recv(4096)  # an answer or the end: the console let go
        except BlockingIOError:
            count += 1
        except OSError:
            pass
        s.close()
    return count


def status_of(answer):
    m = re.match(rb"HTTP/1\.[01] (\d+)", answer)
    return int(m.group(1)) if m else 0


def body_of(answer):
    return answer.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in answer else b""


def get_page(port, source="127.0.0.1", headers=b""):
    answer = request(port, b"GET / HTTP/1.1\r\nHost: c\r\nConnection: close\r\n" + headers +
                     b"\r\n", source)
    html = body_of(answer).decode("utf-8", "replace")
    token = re.search(r'id="vl_token" value="([0-9a-f]+)"', html)
    page = re.search(r'id="vl_page" value="(\d+)"', html)
    return (token.group(1), page.group(1)) if token and page else (None, None)


def post_event(port, token, page, event, values=None, source="127.0.0.1", arg=None,
               headers=b""):
    fields = [("token", token), ("page", page), ("event", event)]
    if arg is not None:
        fields.append(("arg", arg))
    fields += [("v." + k, v) for k, v in (values or {}).items()]
    body = urllib.parse.urlencode(fields).encode()
    raw = (b"POST /event HTTP/1.1\r\nHost: c\r\nContent-Type: text/plain; charset=utf-8\r\n"
           b"Connection: close\r\nContent-Length: " + str(len(body)).encode() + b"\r\n" +
           headers + b"\r\n" + body)
    answer = request(port, raw, source, timeout=30)
    try:
        return json.loads(body_of(answer))
    except ValueError:
        return {"status": status_of(answer)}


class Pair:
    """A VLServer and a VLWebServer in temporary homes."""

    def __init__(self, build, web_settings=""):
        """web_settings: lines of the console's [Web] section; {socket} stands for
        self.socket, a path in the temporary folder."""
        self.dir = tempfile.mkdtemp(prefix="vl-hardening-")
        self.socket = os.path.join(self.dir, "console.sock")
        self.app, self.ftp, self.web = free_port(), free_port(), free_port()
        self.disc = free_port(socket.SOCK_DGRAM)
        home = os.path.join(self.dir, "server")
        os.makedirs(home)
        with open(os.path.join(home, "Config.ini"), "w") as f:
            f.write("[DataBase]\nDBType=SQLite\nConnectString=Data Source=vellumark.db\n"
                    f"[Port]\nAppServerPort={self.app}\nFtpServerPort={self.ftp}\n"
                    "[PrintContent]\nPath=content\n[Ftp]\nConsolePassword=bench-ftp\n"
                    "Password=bench-agent-ftp\n")
        env = dict(os.environ, VL_HOME=home, VL_DISCOVERY_ADDR=f"127.0.0.1:{self.disc}",
                   VL_ADMIN_PASSWORD="secret", XDG_RUNTIME_DIR=self.dir,
                   VL_SERVICE_FLAG=f"/vl-hardening-{os.getpid()}", VL_SYSTEMD_DIR=home)
        subprocess.run([os.path.join(build, "server/VLServer"), "--setup"], env=env, cwd=home,
                       check=True, capture_output=True, timeout=60)
        self.server = subprocess.Popen([os.path.join(build, "server/VLServer")], env=env,
                                       cwd=home, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        web = os.path.join(self.dir, "web")
        ini = os.path.join(self.dir, "ini")
        os.makedirs(os.path.join(web, "Files/Temp"))
        os.makedirs(ini)
        with open(os.path.join(web, "Config.ini"), "w") as f:
            f.write(f"[Port]\nWEBServerPort={self.web}\n[Web]\n" +
                    web_settings.replace("{socket}", self.socket) +
                    "[Ftp]\nPassword=bench-ftp\n")
            # The key --setup wrote: the console's logins count per browser.
            with open(os.path.join(home, "Config.ini")) as server_ini:
                key = [line.split("=", 1)[1].strip() for line in server_ini
                       if line.startswith("ConsoleKey=")]
            f.write(f"[Security]\nConsoleKey={key[0] if key else ''}\n")
        with open(os.path.join(ini, "VL.ini"), "w") as f:
            f.write(f"[Server]\nIP=127.0.0.1\nAppServerPort={self.app}\n"
                    f"FtpServerPort={self.ftp}\n")
        wenv = dict(os.environ, VL_HOME=web, VL_INI_DIR=ini,
                    VL_DISCOVERY_ADDR=f"127.0.0.1:{self.disc}")
        self.console = subprocess.Popen([os.path.join(build, "webconsole/VLWebServer")],
                                        env=wenv, cwd=web, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", self.web), 0.2).close()
                socket.create_connection(("127.0.0.1", self.app), 0.2).close()
                break
            except OSError:
                time.sleep(0.05)

    def close(self):
        for p in (self.console, self.server):
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def login(self, password="secret", source="127.0.0.2"):
        token, page = get_page(self.web, source)
        answer = post_event(self.web, token, page, "ButLogin",
                            {"EditLoginUserName": "Admin", "EditLoginPWD": password}, source)
        html = answer.get("html", "")
        m = re.search(r'id="vl_page" value="(\d+)"', html)
        return token, (m.group(1) if m else None), html


def offer(pair, head, piece, count, end):
    """Sends head, count pieces and end on one connection as long as the console
    takes them: the answer's status, the bytes of pieces taken, the console's
    peak RSS growth in MiB."""
    before = rss_kib(pair.console.pid)
    s = socket.create_connection(("127.0.0.1", pair.web))
    s.settimeout(30)
    s.sendall(head)
    sent = 0
    try:
        for _ in range(count):
            s.sendall(piece)
            sent += len(piece)
        s.sendall(end)
    except OSError:
        pass
    peak = rss_kib(pair.console.pid)
    try:
        answer = s.recv(200)
    except OSError:
        answer = b""
    s.close()
    time.sleep(0.5)
    peak = max(peak, rss_kib(pair.console.pid))
    return status_of(answer), sent, (peak - before) // 1024


def case_headers(pair):
    status, _, grown = offer(pair, b"GET / HTTP/1.1\r\nHost: c\r\n",
                             b"X-Filler: " + b"a" * 8180 + b"\r\n", 6400, b"\r\n")
    print(f"headers: status {status}, console RSS +{grown} MiB")


def case_chunked(pair):
    status, sent, grown = offer(
        pair, b"POST /event HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: chunked\r\n"
        b"Content-Type: text/plain\r\n\r\n", b"10000\r\n" + b"a" * 0x10000 + b"\r\n", 1024,
        b"0\r\n\r\n")
    print(f"chunked: status {status}, sent {sent >> 20} MiB before the answer, "
          f"console RSS +{grown} MiB")


def case_slow(pair):
    socks = open_connections(pair.web, 32, b"GET / HTTP/1.1\r\nHost: c\r\n")
    latencies = []
    stop = time.time() + 12
    next_line = time.time()
    while time.time() < stop:
        if time.time() >= next_line:
            for s in socks:
                try:
                    s.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    pass
            next_line += 1
        t = time.time()
        try:
            ok = get_page(pair.web, "127.0.0.2")[0] is not None
        except OSError:
            ok = False
        latencies.append((time.time() - t) if ok else float("inf"))
        time.sleep(0.5)
    open_count = still_open(socks)
    finite = [x for x in latencies if x != float("inf")]
    print(f"slow: GET / from another address {len(finite)} of {len(latencies)} answered, "
          f"slowest {max(finite) if finite else float('inf'):.2f} s; trickling connections open after 12 s: {open_count}")


def case_peers(pair):
    socks = open_connections(pair.web, 40)
    time.sleep(1)
    print(f"peers: of 40 idle connections from one address {still_open(socks)} kept open after 1 s")


def case_flood(pair):
    token, page = get_page(pair.web, "127.0.0.2")
    stop = time.time() + 3
    count = [0]

    def flood():
        while time.time() < stop:
            try:
                request(pair.web, b"GET / HTTP/1.1\r\nHost: c\r\nConnection: close\r\n\r\n")
                count[0] += 1
            except OSError:
                pass

    threads = [threading.Thread(target=flood) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    answer = post_event(pair.web, token, page, "ButLogin",
                        {"EditLoginUserName": "Admin", "EditLoginPWD": "secret"}, "127.0.0.2")
    html = answer.get("html", "")
    kept = 'id="FormChart"' in html or "FormChart" in html
    print(f"flood: {count[0] / 3:.0f} GET / a second; the waiting login page "
          f"{'logged in' if kept else 'was lost'}")


def case_lockout(pair):
    stop = [False]

    def visitor():
        # Each wrong login goes without waiting for the one before.
        while not stop[0]:
            threading.Thread(target=pair.login, args=("wrong", "127.0.0.3")).start()
            time.sleep(0.5)

    t = threading.Thread(target=visitor)
    t.start()
    time.sleep(3)
    ok = 0
    for _ in range(8):
        _, _, html = pair.login("secret", "127.0.0.2")
        ok += "FormChart" in html
        time.sleep(1)
    stop[0] = True
    t.join()
    print(f"lockout: {ok} of 8 right-password logins succeeded beside a wrong login every 0.5 s")


def case_wrong40(pair):
    token, page, html = pair.login("secret", "127.0.0.2")
    if page is None:
        print("wrong40: the administrator could not log in")
        return
    latencies = []
    for _ in range(4):
        threads = [threading.Thread(target=pair.login, args=("wrong", "127.0.0.3"))
                   for _ in range(40)]
        for t in threads:
            t.start()
        time.sleep(0.2)
        t0 = time.time()
        answer = post_event(pair.web, token, page, "TIWSideNavBar1", {}, "127.0.0.2", arg="5,1")
        latencies.append(time.time() - t0)
        m = re.search(r'id="vl_page" value="(\d+)"', answer.get("html", ""))
        page = m.group(1) if m else page
        for t in threads:
            t.join()
    print(f"wrong40: logged-in click beside 40 concurrent wrong logins: "
          f"slowest {max(latencies):.2f} s, mean {sum(latencies) / len(latencies):.2f} s")


WRONG_LOGIN = "用户名或密码错误"


def proxy_settings(build):
    """The console's [Web] lines for nginx on this host, as the build allows."""
    usage = subprocess.run([os.path.join(build, "webconsole/VLWebServer"), "--help"],
                           capture_output=True, text=True, timeout=30).stdout
    return "ProxySocket={socket}\n" if "ProxySocket" in usage else "ProxyAddresses=127.0.0.1\n"


def proxy_port(pair):
    """Where nginx would connect: the console's Unix socket when it has one."""
    return pair.socket if os.path.exists(pair.socket) else pair.web


def forwarded(n):
    return f"X-Forwarded-For: 10.{(n >> 16) & 255}.{(n >> 8) & 255}.{n & 255}\r\n".encode()


def case_forged(pair):
    token, page = get_page(pair.web)
    tries = checked = 0
    stop = time.time() + 20
    while time.time() < stop and token:
        tries += 1
        answer = post_event(pair.web, token, page, "ButLogin",
                            {"EditLoginUserName": "Admin", "EditLoginPWD": "wrong"},
                            headers=forwarded(tries))
        html = answer.get("html", "")
        checked += WRONG_LOGIN in html
        t = re.search(r'id="vl_token" value="([0-9a-f]+)"', html)
        m = re.search(r'id="vl_page" value="(\d+)"', html)
        token, page = (t.group(1) if t else token), (m.group(1) if m else page)
    print(f"forged: {tries} logins in 20 s from one session, each with a new X-Forwarded-For; "
          f"passwords checked {checked}")


def case_xffflood(pair):
    statuses = {}
    lock = threading.Lock()
    counter = iter(range(2100))

    def flood():
        for n in counter:
            answer = request(pair.web, b"GET / HTTP/1.1\r\nHost: c\r\nConnection: close\r\n" +
                             forwarded(n) + b"\r\n")
            with lock:
                statuses[status_of(answer)] = statuses.get(status_of(answer), 0) + 1

    t0 = time.time()
    threads = [threading.Thread(target=flood) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.time() - t0
    answer = request(proxy_port(pair), b"GET / HTTP/1.1\r\nHost: c\r\nConnection: close\r\n"
                     b"X-Forwarded-For: 192.0.2.77\r\n\r\n")
    print(f"xffflood: 2100 GET / with a new X-Forwarded-For each in {took:.1f} s: "
          f"{statuses.get(200, 0)} pages, {statuses.get(503, 0)} answered 503, "
          f"{statuses.get(0, 0)} closed unanswered; then a browser behind the proxy gets "
          f"{status_of(answer)}")


def case_addresses(pair):
    token, page, html = pair.login("secret", "127.0.0.2")
    statuses = {}
    lock = threading.Lock()
    sources = iter(f"127.0.1.{n}" for n in range(1, 131))

    def flood():
        for source in sources:
            for _ in range(17):
                answer = request(pair.web, b"GET / HTTP/1.1\r\nHost: c\r\n"
                                 b"Connection: close\r\n\r\n", source)
                with lock:
                    statuses[status_of(answer)] = statuses.get(status_of(answer), 0) + 1

    t0 = time.time()
    threads = [threading.Thread(target=flood) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.time() - t0
    newcomer = status_of(request(pair.web, b"GET / HTTP/1.1\r\nHost: c\r\n"
                                 b"Connection: close\r\n\r\n", "127.0.3.1"))
    click = post_event(pair.web, token, page, "TIWSideNavBar1", {}, "127.0.0.2", arg="5,1")
    alive = "FormChart" in click.get("html", "")
    print(f"addresses: 130 addresses x 17 GET / in {took:.1f} s: {statuses.get(200, 0)} pages, "
          f"{statuses.get(503, 0)} answered 503; a newcomer then gets {newcomer}; the logged-in "
          f"administrator's session {'is still there' if alive else 'was lost'}")


def case_newcomers(pair):
    rate, threads_n, addresses = 1500, 16, 2000
    deadline = time.time() + 200
    done = threading.Event()
    statuses = {}
    lock = threading.Lock()
    sent = [0]

    def flood(k):
        at = time.time()
        n = k
        while not done.is_set() and time.time() < deadline:
            source = f"127.0.{10 + (n % addresses) // 250}.{1 + (n % addresses) % 250}"
            answer = request(pair.web, b"GET / HTTP/1.1\r\nHost: c\r\n"
                             b"Connection: close\r\n\r\n", source)
            with lock:
                statuses[status_of(answer)] = statuses.get(status_of(answer), 0) + 1
                sent[0] += 1
            n += threads_n
            at += threads_n / rate
            time.sleep(max(0.0, at - time.time()))

    t0 = time.time()
    threads = [threading.Thread(target=flood, args=(k,)) for k in range(threads_n)]
    for t in threads:
        t.start()
    time.sleep(2)  # the pages that never logged in fill their room first
    outcomes, waits = {}, []
    for i in range(7):
        source = f"127.0.3.{i + 1}"
        token, page = None, None
        asked = time.time()
        while time.time() < asked + 20:
            token, page = get_page(pair.web, source)
            if token is not None:
                break
            time.sleep(0.25)
        waits.append(f"{time.time() - asked:.1f}")
        if token is None:
            outcomes["no page in 20 s"] = outcomes.get("no page in 20 s", 0) + 1
            continue
        time.sleep(3)
        html = post_event(pair.web, token, page, "ButLogin",
                          {"EditLoginUserName": "Admin", "EditLoginPWD": "secret"},
                          source).get("html", "")
        if "FormChart" in html:
            outcome = "logged in"
        elif "页面已过期" in html:
            outcome = "told 页面已过期"
        else:
            outcome = "other"
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
    done.set()
    for t in threads:
        t.join()
    took = time.time() - t0
    print(f"newcomers: {sent[0] / took:.0f} GET / a second from {addresses} addresses for "
          f"{took:.1f} s ({statuses.get(200, 0)} pages, {statuses.get(503, 0)} answered 503, "
          f"{statuses.get(0, 0)} unanswered); 7 newcomers posting 3 s after their page: "
          + ", ".join(f"{v} {k}" for k, v in sorted(outcomes.items()))
          + f"; seconds each waited for a page: {', '.join(waits)}")


CASES = {"headers": case_headers, "chunked": case_chunked, "slow": case_slow,
         "peers": case_peers, "flood": case_flood, "lockout": case_lockout,
         "wrong40": case_wrong40, "forged": case_forged, "xffflood": case_xffflood,
         "addresses": case_addresses, "newcomers": case_newcomers}
SETTINGS = {"forged": proxy_settings, "xffflood": proxy_settings}


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    for name in sys.argv[2:] or list(CASES):
        pair = Pair(build, SETTINGS[name](build) if name in SETTINGS else "")
        try:
            CASES[name](pair)
        finally:
            pair.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
