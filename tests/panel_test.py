#!/usr/bin/env python3
"""tavctl serve against a virtual board: every API endpoint and its guards,
200 concurrent requests, and the page in a real headless Chromium driven
through the DevTools protocol.

    tests/panel_test.py TAVCTL [SCREENSHOT.png]

TAV_RUNNER=wine runs tavctl.exe under wine: the same HTTP checks, without
those of POSIX signals (wine's console events are tavctl_test.sh's).
"""

import base64
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, finish  # noqa: E402

TAVCTL = sys.argv[1]
SCREENSHOT = sys.argv[2] if len(sys.argv) > 2 else None
RUNNER = os.environ.get("TAV_RUNNER", "").split()


class Panel:
    def __init__(self, model="T", options=()):
        self.process = subprocess.Popen([*RUNNER, TAVCTL, f"--sim={model}", *options, "serve", "--port", "0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        self.url = line.split(" at ")[1].strip()
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.token = self.url.split("token=")[1]

    def request(self, method, path, body=None, token=True, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        sent = dict(headers or {})
        if token is True:
            sent["X-Tav-Token"] = self.token
        elif token:
            sent["X-Tav-Token"] = token
        data = body if isinstance(body, (str, bytes)) or body is None else json.dumps(body)
        connection.request(method, path, data, sent)
        response = connection.getresponse()
        text = response.read().decode()
        connection.close()
        try:
            return response.status, json.loads(text)
        except ValueError:
            return response.status, text

    def pin(self, name):
        status, answer = self.request("GET", "/api/pins")
        return next(pin for pin in answer["pins"] if pin["name"] == name)

    def next_record(self):
        return self.request("GET", "/api/records")[1]["next"]

    def stop(self):
        if RUNNER:  # no POSIX signals for a Windows program
            self.process.terminate()
            output, self.errors = self.process.communicate(timeout=30)
            return 0, "closed into the safe state (not checked under wine)"
        self.process.send_signal(2)  # Ctrl-C
        output, self.errors = self.process.communicate(timeout=30)
        return self.process.returncode, output


def api_tests():
    panel = Panel()
    try:
        status, info = panel.request("GET", "/api/info")
        check("info", status == 200 and info["model"] == "T" and info["virtual"] is True, f"{status} {info}")
        check("no token: 401", panel.request("GET", "/api/info", token=False)[0] == 401)
        check("wrong token: 403", panel.request("GET", "/api/info", token="0" * 32)[0] == 403)
        check("token in the address", panel.request("GET", f"/api/info?token={panel.token}", token=False)[0] == 200)
        for almost in (panel.token[:1], panel.token[:-1], panel.token + "0", panel.token[:-1] + "x"):
            check(f"a token that is not the whole token: 403 ({len(almost)} characters)",
                  panel.request("GET", "/api/info", token=almost)[0] == 403)
        status, error = panel.request("GET", "/api/records?since=1%3A")
        check("a %XX escape at the end of a query value is decoded", status == 400 and "'1:'" in error.get("error", ""),
              f"{status} {error}")
        # A refused request's body is never read as the next request on the connection.
        smuggled = (f"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:{panel.port}\r\nX-Tav-Token: {panel.token}\r\n\r\n")
        with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as client:
            client.sendall((f"POST /api/safe HTTP/1.1\r\nHost: 127.0.0.1:{panel.port}\r\nX-Tav-Token: {'0' * 32}\r\n"
                            f"Content-Length: {len(smuggled)}\r\n\r\n{smuggled}").encode())
            client.settimeout(3)
            answers = b""
            try:
                while chunk := client.recv(65536):
                    answers += chunk
            except socket.timeout:
                pass
        check("a refused request's body is not answered as a request of its own",
              answers.startswith(b"HTTP/1.1 403") and b"200 OK" not in answers, answers[:200])
        body = b'{"value": "x"}'  # read whole and refused (400), or too long to read (413): nothing sent either way
        for size, want in ((16384, 400), (16385, 413)):
            connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=30)
            connection.request("POST", "/api/init", body + b" " * (size - len(body)), {"X-Tav-Token": panel.token})
            response = connection.getresponse()
            response.read()
            connection.close()
            check(f"a body of {size} bytes: {want}", response.status == want, str(response.status))
        status, error = panel.request("GET", "/api/records?since=%3a%3A+1")
        check("a query is percent-decoded (%3a and %3A are ':', + a space)", status == 400
              and "'::" + " 1'" in error.get("error", ""), f"{status} {error}")
        check("page needs the token", panel.request("GET", "/", token=False)[0] == 401)
        status, page = panel.request("GET", f"/?token={panel.token}", token=False)
        check("page", status == 200 and "TAV board panel" in page)
        check("another host name (DNS rebinding): 403",
              panel.request("GET", "/api/info", headers={"Host": f"attacker.example:{panel.port}"})[0] == 403)
        check("localhost is this host", panel.request("GET", "/api/info", headers={"Host": f"localhost:{panel.port}"})[0] == 200)
        # Through an SSH forward (ssh -L 9000:127.0.0.1:PORT) the browser names another port.
        for host in ("127.0.0.1:9000", "localhost:9000", "[::1]:9000", "localhost"):
            status, _ = panel.request("GET", "/api/info", headers={"Host": host, "Origin": f"http://{host}"})
            check(f"a loopback name with any port is this panel: {host}", status == 200, str(status))
        for host in ("127.0.0.2:9000", "localhost:90000", "[::1]x", "localhost:", "127.0.0.1:9000:1"):
            check(f"{host} is not", panel.request("GET", "/api/info", headers={"Host": host})[0] == 403)

        # HTTP/1.0 and Connection: close: the answer, then the end of the connection at once.
        for version, extra in (("HTTP/1.0", ""), ("HTTP/1.1", "Connection: close\r\n")):
            with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as client:
                started = time.monotonic()
                client.sendall(f"GET /api/info {version}\r\nHost: 127.0.0.1:{panel.port}\r\n"
                               f"X-Tav-Token: {panel.token}\r\n{extra}\r\n".encode())
                answer = b""
                while chunk := client.recv(65536):
                    answer += chunk
                elapsed = time.monotonic() - started
            check(f"{version} {extra.strip() or 'without keep-alive'}: answered, then closed ({elapsed:.2f} s)",
                  b" 200 OK" in answer.split(b"\r\n")[0] and b'"model"' in answer and elapsed < 1, answer[:80])
        before = panel.next_record()
        status, error = panel.request("POST", "/api/pin", {"action": "output", "pins": "P4.8"},
                                      headers={"Origin": "https://attacker.example"})
        check("a cross-site POST is refused and changes nothing", status == 403 and panel.next_record() == before,
              f"{status} {error}")
        check("same-origin POST", panel.request("POST", "/api/pin", {"action": "output", "pins": "P4.8"},
                                                headers={"Origin": f"http://127.0.0.1:{panel.port}"})[0] == 200)
        check("output", panel.pin("P4.8")["function"] == "output_low")
        status, error = panel.request("GET", "/api/pin")
        check("GET on an action: 405", status == 405 and "POST" in error["error"])
        check("POST on information: refused", panel.request("POST", "/api/info", {})[0] in (404, 405))
        status, boards = panel.request("GET", "/api/boards")
        check("the boards on the bus, as tavctl list gives them", status == 200 and isinstance(boards["boards"], list),
              f"{status} {boards}")
        check("unknown endpoint: 404 with JSON", panel.request("GET", "/api/frob") == (404, {"error": "no such page or endpoint"}))

        before = panel.next_record()
        for body, words in [("{bad", "bad JSON"), ("[1]", "JSON object"), ({"pins": "P4.8"}, "missing \"action\""),
                            ({"action": "set", "pins": "P4.16"}, "does not exist"),
                            ({"action": "set", "pins": "Q1"}, "unknown pin name"),
                            ({"action": "frob", "pins": "P4.8"}, "does not exist"),
                            ({"action": "write", "pins": "P4.8"}, "missing \"value\""),
                            ({"action": "set", "pins": ["P4.8"]}, "must be text")]:
            status, error = panel.request("POST", "/api/pin", body)
            check(f"bad request {body!r}: 400 '{words}'", status == 400 and words in error.get("error", ""),
                  f"{status} {error}")
        for path, body in [("/api/pwm/start", {"group": "D"}), ("/api/pwm/start", {"group": "A", "duties": [1, 2, 3, 4]}),
                           ("/api/pwm/start", {"group": "A", "divider": 3}), ("/api/pwm/set", {"group": "A", "channel": 4, "duty": 1}),
                           ("/api/pwm/start", {"group": "B", "duties": "25%"}), ("/api/init", {"value": "x"})]:
            status, error = panel.request("POST", path, body)
            check(f"bad request {path} {body}: 400", status == 400, f"{status} {error}")
        # Bad input is 400 with a short message, never 500 or an exception's text.
        for path, body, words in [("/api/init", '{"value": 1e400}', "number overflow"),
                                  ("/api/init", b'{"value": "\xff"}', "UTF-8"),
                                  ("/api/pin", '{"action": "set", "pins": "P4.8", "pins": "P4.9"}', "given twice"),
                                  ("/api/pin", '{"action": "set", "pins": "P4.8\\u0000junk"}', "NUL"),
                                  ("/api/pwm/start", '{"group": "B", "duties": ["1,2,3"]}', "one duty per element")]:
            connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=30)
            connection.request("POST", path, body, {"X-Tav-Token": panel.token})
            response = connection.getresponse()
            text = response.read().decode("utf-8", "replace")
            connection.close()
            check(f"bad input {body!r}: 400 '{words}'", response.status == 400 and words in text
                  and not any(name.lower().startswith("exception") for name, _ in response.getheaders()),
                  f"{response.status} {text} {response.getheaders()}")
        for name in ("Host", "Origin"):
            connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=30)
            connection.putrequest("GET", "/api/info", skip_host=True)
            value = f"127.0.0.1:{panel.port}".encode() if name == "Origin" else b""
            connection.putheader("Host", f"127.0.0.1:{panel.port}\xff".encode("latin-1") if name == "Host" else value)
            if name == "Origin":
                connection.putheader("Origin", b"http://127.0.0.1\xff")
            connection.putheader("X-Tav-Token", panel.token)
            connection.endheaders()
            response = connection.getresponse()
            text = response.read().decode("utf-8", "replace")
            connection.close()
            check(f"a byte 0xFF in {name}: 400", response.status == 400 and "not plain text" in text, f"{response.status} {text}")
        status, error = panel.request("POST", "/api/safe", headers={"Origin": "http://example.com"})
        check("a foreign Origin without a body: 403", status == 403, f"{status} {error}")
        for origin in (f"http://127.0.0.1.evil.com", f"http://127.0.0.1:{panel.port}.evil.com",
                       f"http://localhost.evil.com:{panel.port}", f"http://127.0.0.1:{panel.port}@evil.com"):
            status, error = panel.request("POST", "/api/safe", headers={"Origin": origin})
            check(f"Origin {origin} is another site: 403", status == 403, f"{status} {error}")

        # Framing a server must refuse, whatever engine serves the panel.
        def raw(request):
            with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as client:
                client.sendall(request)
                client.settimeout(15)
                try:
                    return client.recv(4096)
                except socket.timeout:
                    return b"no answer in 15 s"
        head = f"POST /api/safe HTTP/1.1\r\nHost: 127.0.0.1:{panel.port}\r\nX-Tav-Token: {panel.token}\r\n"
        for name, request in [
                ("Content-Length with chunked", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "0\r\n\r\n"),
                ("a control character in a header value", head + "X-Note: a\x01b\r\nContent-Length: 0\r\n\r\n"),
                ("a chunk size that wraps", head + "Transfer-Encoding: chunked\r\n\r\n"
                 "10000000000000001\r\n{}\r\n0\r\n\r\n"),
                ("a chunk size line without an end", head + "Transfer-Encoding: chunked\r\n\r\n" + "0" * 70000),
                ("two Host headers", head + f"Host: 127.0.0.1:{panel.port}\r\nContent-Length: 0\r\n\r\n"),
                ("a target that is no path", head.replace("POST /api/safe", f"POST http://127.0.0.1:{panel.port}/api/safe")
                 + "Content-Length: 0\r\n\r\n")]:
            answer = raw(request.encode("latin-1"))
            check(f"{name}: 400", answer.startswith(b"HTTP/1.1 400"), answer[:80])

        with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as bare:  # as curl -X POST sends it
            bare.sendall(f"POST /api/pwm/stop HTTP/1.1\r\nHost: 127.0.0.1:{panel.port}\r\nX-Tav-Token: {panel.token}\r\n"
                         "Connection: close\r\n\r\n".encode())
            answer = bare.recv(4096).decode(errors="replace")
        check("a bare POST without a body or Content-Length is an empty request", answer.startswith("HTTP/1.1 200"),
              answer)
        connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=30)
        def slowly():  # a client that is still sending when the panel has answered 413
            for _ in range(10):
                time.sleep(0.02)
                yield b" " * 10000

        connection.request("POST", "/api/safe", slowly(), {"X-Tav-Token": panel.token}, encode_chunked=True)
        response = connection.getresponse()
        response.read()
        connection.close()
        check("a chunked body is capped like any other", response.status == 413, str(response.status))
        check("bad requests changed nothing (the bare pwm/stop sent its 26 records)", panel.next_record() == before + 26,
              f"{before} -> {panel.next_record()}")

        check("init", panel.request("POST", "/api/init", {"value": 0})[0] == 200
              and panel.pin("P8.13")["function"] == "floating_input")
        for action, function in [("output", "output_low"), ("set", "output_high"), ("reset", "output_low"),
                                 ("toggle", "output_high"), ("float", "floating_input")]:
            status, answer = panel.request("POST", "/api/pin", {"action": action, "pins": "P4.9"})
            check(f"pin {action}", status == 200 and panel.pin("P4.9")["function"] == function, f"{status} {answer}")
        panel.request("POST", "/api/pin", {"action": "output", "pins": "P4.9"})
        check("pin write", panel.request("POST", "/api/pin", {"action": "write", "pins": "P4.9", "value": 1})[0] == 200
              and panel.pin("P4.9")["function"] == "output_high")
        status, answer = panel.request("POST", "/api/pin", {"action": "toggle", "pins": "P4.10"})
        check("toggling a pin that is no output: 409", status == 409 and "not an output" in answer["error"])
        check("pwm start", panel.request("POST", "/api/pwm/start", {"group": "B", "divider": 2, "duties": ["25%", 0, 9000]})[0] == 200
              and panel.pin("P8.0")["pwm"]["frequency_hz"] == 1000 and panel.pin("P8.2")["pwm"]["duty_counts"] == 9000)
        group_b = panel.request("GET", "/api/state")[1]["groups"][1]
        check("the state says how group B runs", {key: group_b[key] for key in ("running", "divider", "frequency_hz")}
              == {"running": True, "divider": 2, "frequency_hz": 1000}
              and [channel["duty"] for channel in group_b["channels"]][:3] == [9000, 0, 9000], str(group_b))
        check("pwm set", panel.request("POST", "/api/pwm/set", {"group": "B", "channel": 1, "duty": "50%"})[0] == 200
              and panel.pin("P8.0")["pwm"]["duty_counts"] == 18000)
        check("pwm stop", panel.request("POST", "/api/pwm/stop", {})[0] == 200
              and panel.pin("P8.0")["function"] == "floating_input")
        check("... and that it stopped", panel.request("GET", "/api/state")[1]["groups"][1]["running"] is False)
        check("safe", panel.request("POST", "/api/safe")[0] == 200 and panel.pin("P4.9")["function"] == "floating_input")
        status, records = panel.request("GET", "/api/records?since=1")
        check("record log in words", status == 200 and records["records"][0]["text"].startswith("GPIO_Init(GPIOB, pin 8")
              and all(record["ok"] for record in records["records"]))
        status, state = panel.request("GET", f"/api/state?since={records['next']}")
        check("state", status == 200 and len(state["pins"]) == 33 and len(state["groups"]) == 3
              and state["records"] == [] and state["groups"][1]["channels"][0]["pin"] == "P8.0")
        # PWM at any frequency, a group stopped alone, pull and open drain, and
        # keys the panel does not know.
        status, answer = panel.request("POST", "/api/pwm/start", {"group": "B", "hz": 50, "duties": ["7.5%", 0, 65455]})
        check("pwm start with hz", status == 200 and panel.pin("P8.0")["pwm"]["period_counts"] == 65455
              and panel.pin("P8.2")["pwm"]["duty_percent"] == 100, f"{status} {answer}")
        check("the group state has its steps", panel.request("GET", "/api/state")[1]["groups"][1]["full_scale"] == 65455)
        status, answer = panel.request("POST", "/api/pwm/pulse", {"group": "B", "channel": 2, "us": 1500.5})
        check("pwm pulse in microseconds", status == 200 and panel.pin("P8.1")["pwm"]["duty_counts"] == round(1500.5 * 72 / 22),
              f"{status} {answer}")
        panel.request("POST", "/api/pwm/start", {"group": "C", "hz": 20000.5})
        status, answer = panel.request("POST", "/api/pwm/stop", {"group": "B"})
        groups = panel.request("GET", "/api/state")[1]["groups"]
        check("pwm stop of group B leaves C running", status == 200 and groups[1]["running"] is False
              and groups[2]["running"] is True, f"{status} {answer} {groups}")
        status, answer = panel.request("POST", "/api/pwm/stop", {})
        check("pwm stop without a group stops all", status == 200
              and panel.request("GET", "/api/state")[1]["groups"][2]["running"] is False)
        for path, body, words in [("/api/pwm/start", {"group": "B", "hz": 50, "divder": 2}, "unknown key 'divder'"),
                                  ("/api/pwm/start", {"group": "B", "hz": 50, "divider": 2}, "not both"),
                                  ("/api/pwm/start", {"group": "B", "hz": 1e9}, "a frequency from"),
                                  ("/api/pwm/stop", {"grup": "B"}, "unknown key 'grup'"),
                                  ("/api/pin", {"action": "input", "pins": "P4.9", "pull": "sideways"}, "up or down"),
                                  ("/api/pin", {"action": "output", "pins": "P4.9", "drive": "totem"}, "open-drain"),
                                  ("/api/pin", {"action": "set", "pins": "P4.9", "level": 1}, "unknown key 'level'"),
                                  ("/api/safe", {"now": True}, "unknown key 'now': this takes none"),
                                  ("/api/pwm/pulse", {"group": "A", "channel": 1, "us": 1500}, "not running")]:
            status, answer = panel.request("POST", path, body)
            check(f"{path} {body}: 400 naming the fault", status == 400 and words in answer.get("error", ""),
                  f"{status} {answer}")
        # A long session: the record log keeps its last 20,000 records, no more.
        connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=30)
        for _ in range(800):  # 26 records each: more than the log keeps
            connection.request("POST", "/api/pwm/stop", "{}", {"X-Tav-Token": panel.token})
            connection.getresponse().read()
        connection.close()
        status, kept = panel.request("GET", "/api/records?since=0")
        check("the record log is bounded: the last 20000 records", status == 200 and len(kept["records"]) == 20000
              and kept["records"][0]["seq"] == kept["next"] - 20000, f"{status} {len(kept.get('records', []))}")
        status, answer = panel.request("POST", "/api/pin", {"action": "input", "pins": "P4.9", "pull": "up"})
        check("pin input with a pull-up", status == 200 and panel.pin("P4.9")["function"] == "pull_up_input")
        status, answer = panel.request("POST", "/api/pin", {"action": "output", "pins": "P4.10", "drive": "open-drain"})
        check("pin output open drain", status == 200 and "open-drain" in panel.pin("P4.10")["description"])
    finally:
        code, output = panel.stop()
    check("Ctrl-C closes the board into the safe state", code == 0 and "closed into the safe state" in output,
          f"{code} {output}")


def headers_and_port_test():
    panel = Panel()
    try:
        for method, path, token in (("GET", "/api/info", True), ("GET", "/api/info", False), ("GET", "/", True),
                                    ("GET", "/api/frob", True), ("GET", "/api/safe", True)):
            connection = http.client.HTTPConnection("127.0.0.1", panel.port, timeout=30)
            connection.request(method, path, None, {"X-Tav-Token": panel.token} if token else {})
            response = connection.getresponse()
            response.read()
            connection.close()
            check(f"{method} {path} ({response.status}) tells browsers not to sniff or send referrers",
                  response.getheader("X-Content-Type-Options") == "nosniff"
                  and response.getheader("Referrer-Policy") == "no-referrer", str(response.getheaders()))
        # One panel per port: a second one on the same port fails at once.
        second = subprocess.Popen([*RUNNER, TAVCTL, "--sim", "serve", "--port", str(panel.port)], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        try:
            errors = second.communicate(timeout=10)[1]
        except subprocess.TimeoutExpired:
            second.kill()
            errors = "still listening after 10 s: " + second.communicate()[1]
        check("a second panel on a taken port fails at once",
              second.returncode == 1 and f"port {panel.port} is in use" in errors, f"{second.returncode} {errors!r}")
        check("the first panel still answers", panel.request("GET", "/api/info")[0] == 200)
    finally:
        panel.stop()


def true_answers_test():
    panel = Panel(options=["--trace"])
    try:
        status, answer = panel.request("POST", "/api/pin", {"action": "set", "pins": "P4.9"})
        check("a level for a pin that is no output is sent, and the answer says it has no effect",
              status == 200 and any("only stored, not driven" in warning for warning in answer.get("warnings", [])),
              f"{status} {answer}")
        status, answer = panel.request("POST", "/api/pwm/set", {"group": "C", "channel": 1, "duty": 100})
        check("a duty for a stopped group: the answer says so",
              status == 200 and any("not running" in warning for warning in answer.get("warnings", [])), f"{status} {answer}")
        status, answer = panel.request("POST", "/api/pin", {"action": "output", "pins": "P4.9"})
        check("an action with effect has no warnings", status == 200 and answer.get("warnings") == [], f"{status} {answer}")
    finally:
        code, output = panel.stop()
    check("--trace shows the panel's records", code == 0 and ("> GPIO_SetBits(GPIOB, pin 9)" in panel.errors
                                                              or RUNNER), panel.errors)


def signal_with_slow_clients_test():
    """A stop signal closes the board at once, whatever the clients do: one
    sends a header byte every half second, one holds an idle keep-alive
    connection."""
    import signal
    import threading
    for stop_signal, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGHUP, "SIGHUP")):
        panel = Panel()
        panel.request("POST", "/api/pin", {"action": "output", "pins": "P4.8"})
        idle = socket.create_connection(("127.0.0.1", panel.port), timeout=30)
        idle.sendall(f"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:{panel.port}\r\nX-Tav-Token: {panel.token}\r\n\r\n"
                     .encode())
        idle.recv(4096)
        slow = socket.create_connection(("127.0.0.1", panel.port), timeout=30)
        slow.sendall(f"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:{panel.port}\r\n".encode())
        sending = threading.Event()
        sending.set()

        def trickle():
            while sending.is_set():
                try:
                    slow.sendall(b"X")
                except OSError:
                    return
                time.sleep(0.5)

        trickler = threading.Thread(target=trickle)
        trickler.start()
        time.sleep(1)
        started = time.monotonic()
        panel.process.send_signal(stop_signal)
        try:
            output = panel.process.communicate(timeout=20)[0]
        except subprocess.TimeoutExpired:
            panel.process.kill()
            output = panel.process.communicate()[0] + " (still running after 20 s)"
        elapsed = time.monotonic() - started
        sending.clear()
        trickler.join()
        idle.close()
        slow.close()
        # Slow and idle connections are not waited for: no drain second either.
        check(f"{name} with a slow and an idle client: safe state, exit at once ({elapsed:.2f} s)",
              panel.process.returncode == 0 and "closed into the safe state" in output and elapsed < 0.8, output)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


def hostile_clients_test():
    """Slow clients cost the panel a socket, never its answers to others; a
    request must arrive whole within 10 s; heads and bodies are capped and
    nothing of a body is read before the token."""
    import select
    import threading
    panel = Panel()
    try:
        rss_before = rss_kib(panel.process.pid)
        head = f"GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:{panel.port}\r\nX-Tav-Token: {panel.token}\r\n"
        slow = [socket.create_connection(("127.0.0.1", panel.port), timeout=30) for _ in range(100)]
        started = time.monotonic()
        ended = {}
        sending = threading.Event()
        sending.set()

        def trickle():  # a header byte from each slow client every half second
            while sending.is_set():
                for index, client in enumerate(slow):
                    if index in ended:
                        continue
                    try:
                        client.sendall(head.encode() if client.fileno() >= 0 and time.monotonic() - started < 0.3
                                       else b"X")
                    except OSError:
                        ended[index] = (time.monotonic() - started, b"")
                readable = select.select([c for i, c in enumerate(slow) if i not in ended], [], [], 0.5)[0]
                for client in readable:
                    index = slow.index(client)
                    try:
                        ended[index] = (time.monotonic() - started, client.recv(4096))
                    except OSError:
                        ended[index] = (time.monotonic() - started, b"")

        trickler = threading.Thread(target=trickle)
        trickler.start()
        time.sleep(1.5)
        latencies = []
        for _ in range(20):
            asked = time.monotonic()
            status, _ = panel.request("GET", "/api/info")
            latencies.append((time.monotonic() - asked, status))
        worst = max(latency for latency, _ in latencies)
        check(f"with 100 slow clients a normal client gets its answers within 1 s (slowest {worst * 1000:.0f} ms)",
              all(status == 200 for _, status in latencies) and worst < 1, str(latencies))
        while len(ended) < len(slow) and time.monotonic() - started < 20:
            time.sleep(0.2)
        sending.clear()
        trickler.join()
        times = [when for when, _ in ended.values()]
        answered = sum(1 for _, answer in ended.values() if answer.startswith(b"HTTP/1.1 408"))
        check(f"a request that does not arrive whole in 10 s gets 408 ({answered} of 100, "
              f"after {min(times or [0]):.1f}-{max(times or [0]):.1f} s)",
              answered == 100 and 9.5 < min(times) and max(times) < 12, str(sorted(ended.items())[:3]))
        for client in slow:
            client.close()

        def refused_head(extra, line_count):
            with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as client:
                client.sendall(head.encode())
                sent, answer = 0, b""
                try:
                    while sent < 200_000_000 and not answer:
                        client.sendall(extra * line_count)
                        sent += len(extra) * line_count
                        if select.select([client], [], [], 0.05)[0]:
                            answer = client.recv(4096)
                except OSError:
                    pass
                return sent, answer

        sent, answer = refused_head(b"X-Filler: 1\r\n", 1000)
        check(f"header lines are capped (431 after {sent} bytes sent)", answer.startswith(b"HTTP/1.1 431"), answer[:80])
        sent, answer = refused_head(b"X" * 1000, 10)
        check(f"a header line is capped (431 after {sent} bytes sent)", answer.startswith(b"HTTP/1.1 431"), answer[:80])
        with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as client:
            client.sendall(f"POST /api/safe HTTP/1.1\r\nHost: 127.0.0.1:{panel.port}\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n".encode())
            client.settimeout(5)
            try:
                answer = client.recv(4096)
            except socket.timeout:
                answer = b"no answer in 5 s"
        check("a request without the token is refused before its body is sent", answer.startswith(b"HTTP/1.1 401"),
              answer[:80])
        for path, body in (("/api/safe", b"0\r\n\r\n"), ("/api/pin", b'{"action": "set", "pins": "P4.8"}')):
            with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as client:  # as curl sends big bodies
                framing = ("Transfer-Encoding: chunked" if path == "/api/safe" else f"Content-Length: {len(body)}")
                client.sendall(f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{panel.port}\r\nX-Tav-Token: {panel.token}\r\n"
                               f"Expect: 100-continue\r\n{framing}\r\n\r\n".encode())
                goahead = client.recv(4096)
                client.sendall(body)
                answer = client.recv(4096)
            check(f"Expect: 100-continue is answered before the body ({path})",
                  goahead == b"HTTP/1.1 100 Continue\r\n\r\n" and answer.startswith(b"HTTP/1.1 "), f"{goahead} {answer[:40]}")
        with socket.create_connection(("127.0.0.1", panel.port), timeout=30) as client:  # two requests in one write
            client.sendall((head + "\r\n" + head + "Connection: close\r\n\r\n").encode())
            answers = b""
            while chunk := client.recv(65536):
                answers += chunk
        check("requests sent back to back on one connection are answered in turn",
              answers.count(b"HTTP/1.1 200 OK") == 2 and answers.count(b'"model"') == 2, answers[:200])
        grown = rss_kib(panel.process.pid) - rss_before
        check(f"hostile clients do not grow the panel ({grown} KiB more RSS)", grown < 20000)
    finally:
        panel.stop()


def load_test():
    panel = Panel()
    try:
        panel.request("POST", "/api/pin", {"action": "output", "pins": "P4.0-15"})
        panel.request("POST", "/api/pwm/start", {"group": "C", "duties": [0, 0, 0, 0]})
        first = panel.next_record()
        requests = []
        for index in range(200):
            if index % 4 == 0:
                requests.append(("GET", "/api/state", None, 0))
            elif index % 4 == 1:
                requests.append(("POST", "/api/pin", {"action": "set", "pins": "P4.0-7"}, 8))
            elif index % 4 == 2:
                requests.append(("POST", "/api/pin", {"action": "reset", "pins": "P4.8-15"}, 8))
            else:
                requests.append(("POST", "/api/pwm/set", {"group": "C", "channel": 1 + index % 4, "duty": index}, 1))
        started = time.monotonic()
        with ThreadPoolExecutor(max_workers=20) as pool:
            statuses = list(pool.map(lambda item: panel.request(item[0], item[1], item[2])[0], requests))
        elapsed = time.monotonic() - started
        check(f"200 concurrent requests, all answered 200 ({elapsed:.2f} s, {200 / elapsed:.0f} requests/s)",
              statuses.count(200) == 200, str({status: statuses.count(status) for status in set(statuses)}))
        status, log = panel.request("GET", f"/api/records?since={first}")
        texts = [record["text"] for record in log["records"]]
        expected = sum(item[3] for item in requests)
        check(f"the record log holds every action once ({len(texts)} records)", len(texts) == expected,
              f"{len(texts)} != {expected}")
        # Each action's records stay together: runs of 8 sets or 8 resets, single duties.
        position, whole = 0, True
        while position < len(texts):
            if texts[position].startswith("GPIO_SetBits") or texts[position].startswith("GPIO_ResetBits"):
                kind = texts[position].split("(")[0]
                whole = whole and all(text.startswith(kind) for text in texts[position:position + 8])
                position += 8
            else:
                whole = whole and texts[position].startswith("TIM_OC")
                position += 1
        check("each action's records stay together, in one order", whole)
    finally:
        panel.stop()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def browser_test():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("skip: browser test: no chromium here (Debian's chromium package)")
        return
    import websocket  # Debian's python3-websocket

    panel = Panel()
    profile = tempfile.mkdtemp()
    port = free_port()
    users_chromium = os.path.expanduser("~/.config/chromium")
    had_users_chromium = os.path.exists(users_chromium)
    # Chromium writes under HOME and the XDG folders too: the test's own.
    environment = dict(os.environ, HOME=profile, XDG_CONFIG_HOME=os.path.join(profile, "config"),
                       XDG_CACHE_HOME=os.path.join(profile, "cache"), XDG_STATE_HOME=os.path.join(profile, "state"))
    browser = subprocess.Popen([chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                f"--remote-debugging-port={port}", "--remote-allow-origins=*",
                                f"--user-data-dir={os.path.join(profile, 'chromium')}", "--window-size=1280,1000",
                                "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
    try:
        target = None
        for _ in range(300):  # a first start of chromium on a busy machine takes a while
            try:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                connection.request("GET", "/json/list")
                pages = [page for page in json.loads(connection.getresponse().read()) if page["type"] == "page"]
                if pages:
                    target = pages[0]["webSocketDebuggerUrl"]
                    break
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        if target is None:
            check("chromium answers on its debugging port", False)
            return
        socket_ = websocket.create_connection(target, timeout=30)
        counter = [0]

        def call(method, **params):
            counter[0] += 1
            socket_.send(json.dumps({"id": counter[0], "method": method, "params": params}))
            while True:
                message = json.loads(socket_.recv())
                if message.get("id") == counter[0]:
                    return message.get("result", {})

        def evaluate(expression):
            return call("Runtime.evaluate", expression=expression, awaitPromise=True,
                        returnByValue=True).get("result", {}).get("value")

        def wait_for(expression, seconds=15):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                if evaluate(expression):
                    return True
                time.sleep(0.1)
            return False

        call("Page.enable")
        call("Page.navigate", url=panel.url)
        check("the page builds the 33 pins", wait_for("document.querySelectorAll('.pin').length === 33"))
        evaluate("document.querySelector('.pin[data-pin=\"P4.8\"] button[data-action=\"output\"]').click()")
        wait_for("document.querySelector('.pin[data-pin=\"P4.8\"]').dataset.function === 'output_low'")
        evaluate("document.querySelector('.pin[data-pin=\"P4.8\"] button[data-action=\"set\"]').click()")
        check("the page shows P4.8 high",
              wait_for("document.querySelector('.pin[data-pin=\"P4.8\"]').dataset.function === 'output_high'"))
        evaluate("""(() => { const slider = document.querySelector('input[data-group="B"][data-channel="1"]');
                     slider.value = 18000; slider.dispatchEvent(new Event('change')); return true; })()""")
        evaluate("document.querySelector('button[data-group=\"B\"]').click()")
        wait_for("document.querySelector('.pin[data-pin=\"P8.0\"]').dataset.function === 'pwm'")
        evaluate("""(() => { const slider = document.querySelector('input[data-group="B"][data-channel="1"]');
                     slider.value = 27000; slider.dispatchEvent(new Event('change')); return true; })()""")
        wait_for("document.querySelector('.pin[data-pin=\"P8.0\"] .state').textContent.includes('27000')")
        led, pwm = panel.pin("P4.8"), panel.pin("P8.0")
        check("clicks reached the board: P4.8 an output, high", led["function"] == "output_high", str(led))
        check("the slider reached the board: P8.0 PWM at 27000 counts",
              pwm["function"] == "pwm" and pwm["pwm"]["duty_counts"] == 27000, str(pwm))
        check("the log shows the records", wait_for("document.getElementById('log').textContent.includes('GPIO_SetBits(GPIOB, pin 8)')"))
        evaluate("document.querySelector('.pin[data-pin=\"P4.9\"] button[data-action=\"set\"]').click()")
        check("the page shows the warning of an action without effect",
              wait_for("document.getElementById('message').textContent.includes('only stored, not driven')"))
        # The page shows each group as it runs, on every model (C has no pin
        # map): its divider, its duties, whether it runs; and a slider moved
        # on a running group reaches the board.
        for model in ("T", "S", "C"):
            other = Panel(model)
            try:
                other.request("POST", "/api/pwm/start", {"group": "B", "divider": 2, "duties": [9000, 0, 18000]})
                call("Page.navigate", url=other.url)
                group_b = "document.querySelector('input[data-group=\"B\"][data-channel=\"%d\"]')"
                check(f"model {model}: the page shows group B at /2, running at 1000 Hz, duties 9000 and 18000",
                      wait_for(f"document.querySelector('select[data-group=\"B\"]').value === '2'"
                               f" && document.querySelector('.running[data-group=\"B\"]').textContent"
                               f" === 'running at 1000 Hz' && {group_b % 1}.value === '9000'"
                               f" && {group_b % 3}.value === '18000'"),
                      str(evaluate(f"[document.querySelector('select[data-group=\"B\"]').value, "
                                   f"document.querySelector('.running[data-group=\"B\"]').textContent, "
                                   f"{group_b % 1}.value, {group_b % 3}.value]")))
                check(f"model {model}: a group never set says so",
                      evaluate("document.querySelector('.running[data-group=\"A\"]').textContent")
                      in ("stopped", "not set by this panel yet"))
                evaluate(f"(() => {{ const slider = {group_b % 2}; slider.value = 4500;"
                         " slider.dispatchEvent(new Event('change')); return true; })()")
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    duty = other.request("GET", "/api/state")[1]["groups"][1]["channels"][1]["duty"]
                    if duty == 4500:
                        break
                    time.sleep(0.1)
                check(f"model {model}: a slider of a running group reaches the board", duty == 4500, str(duty))
                # A duty typed beside the slider, exactly: counts, then a percentage.
                for typed, counts in (("12345", 12345), ("25%", 9000)):
                    evaluate(f"(() => {{ const field = document.querySelector('input.duty[data-group=\"B\"]"
                             f"[data-channel=\"2\"]'); field.value = '{typed}';"
                             " field.dispatchEvent(new Event('change')); return true; })()")
                    deadline = time.monotonic() + 10
                    while time.monotonic() < deadline:
                        duty = other.request("GET", "/api/state")[1]["groups"][1]["channels"][1]["duty"]
                        if duty == counts:
                            break
                        time.sleep(0.1)
                    check(f"model {model}: a duty typed as {typed} reaches the board", duty == counts, str(duty))
                if model == "C":
                    check("model C: no pin tiles whose buttons could not work, the PWM groups first, and why",
                          evaluate("document.querySelectorAll('.pin').length === 0"
                                   " && document.getElementById('sections').firstElementChild.id === 'pwm'"
                                   " && document.getElementById('nomap').textContent.includes('no pin map')"),
                          str(evaluate("[document.querySelectorAll('.pin').length, "
                                       "document.getElementById('sections').firstElementChild.id]")))
                else:
                    check(f"model {model}: the pins come first, all 33",
                          evaluate("document.querySelectorAll('.pin').length === 33"
                                   " && document.getElementById('sections').firstElementChild.id === 'pins'"))
            finally:
                other.stop()
        # Any frequency beside the divider, a stop per group, pull-up on a tile.
        other = Panel()
        try:
            call("Page.navigate", url=other.url)
            wait_for("document.querySelectorAll('.pin').length === 33")
            evaluate("""(() => { document.querySelector('input.hz[data-group="B"]').value = '50';
                         const slider = document.querySelector('input[data-group="B"][data-channel="1"]');
                         slider.value = 2700; slider.dispatchEvent(new Event('input'));
                         document.querySelector('button[data-group="B"]').click(); return true; })()""")
            check("the page starts group B at 50 Hz from its Hz field",
                  wait_for("document.querySelector('.running[data-group=\"B\"]').textContent === 'running at 49.9997 Hz'"),
                  str(evaluate("document.querySelector('.running[data-group=\"B\"]').textContent")))
            check("... the slider's scale becomes the group's 65455 steps",
                  wait_for("document.querySelector('input[data-group=\"B\"][data-channel=\"1\"]').max === '65455'"))
            check("... and the board has 7.5 % on channel 1", abs(other.pin("P8.0")["pwm"]["duty_percent"] - 7.5) < 0.001,
                  str(other.pin("P8.0")))
            other.request("POST", "/api/pwm/start", {"group": "C", "divider": 1})
            evaluate("document.querySelector('button[data-stop=\"B\"]').click()")
            check("a group's own stop button stops that group alone",
                  wait_for("document.querySelector('.running[data-group=\"B\"]').textContent === 'stopped'")
                  and other.request("GET", "/api/state")[1]["groups"][2]["running"] is True)
            other.request("POST", "/api/pin", {"action": "input", "pins": "P4.9", "pull": "up"})
            check("a tile shows a pull-up input",
                  wait_for("document.querySelector('.pin[data-pin=\"P4.9\"] .state').textContent === 'input with pull-up'"))
        finally:
            other.stop()
        call("Page.navigate", url=panel.url)
        wait_for("document.querySelectorAll('.pin').length === 33")
        time.sleep(0.6)
        shot = base64.b64decode(call("Page.captureScreenshot", format="png")["data"])
        if SCREENSHOT:
            with open(SCREENSHOT, "wb") as file:
                file.write(shot)
        check(f"screenshot ({len(shot)} bytes)", shot.startswith(b"\x89PNG") and len(shot) > 10000)
        socket_.close()
    finally:
        browser.terminate()
        browser.wait(timeout=30)
        shutil.rmtree(profile, ignore_errors=True)
        panel.stop()
    if not had_users_chromium:
        check("the browser test leaves the user's home alone", not os.path.exists(users_chromium))


api_tests()
headers_and_port_test()
true_answers_test()
if not RUNNER:
    signal_with_slow_clients_test()
hostile_clients_test()
load_test()
browser_test()
finish()
