#!/usr/bin/python3
"""A stand-in for the on-device server `velto-edge`, started by the unit and end-to-end tests
of `velto run --edge` in its place.

Like the real server it answers GET /healthz on 127.0.0.1:STANDIN_PORT (8080 when unset),
writes its log to standard error and leaves when its standard input (the watchdog pipe)
closes. STANDIN_MODE picks how it behaves:

  serve            the above (the default)
  unhealthy        serves, but the health check answers 503
  fail             prints an error and exits with status 3 before serving
  mute             never serves nor prints; deaf to SIGTERM, it leaves only through the
                   watchdog (or a kill)
  stop-on-file     serves, then exits with status 5 once the file "marker" appears
  ignore-watchdog  serves and never leaves by itself

It leaves markers in the folder STANDIN_STATE for the tests to wait on, each written whole:
"pid" (its process id), "watchdog" (the VELTO_WATCHDOG it was given), "started" (serving,
or in mute mode settled) and "left" ("watchdog closed", when it left through the watchdog).
"""

import http.server
import os
import signal
import sys
import threading
import time

MODE = os.environ.get("STANDIN_MODE", "serve")
PORT = int(os.environ.get("STANDIN_PORT", "8080"))
STATE = os.environ["STANDIN_STATE"]


def note(name, text):
    # Renamed into place: whoever waits for the file finds it whole.
    path = os.path.join(STATE, name)
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def leave_with_the_watchdog():
    sys.stdin.buffer.read()
    note("left", "watchdog closed")
    sys.exit(0)


class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path == "/healthz" and MODE != "unhealthy"
        self.send_response(200 if ok else 503)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


note("pid", str(os.getpid()))
note("watchdog", os.environ.get("VELTO_WATCHDOG", ""))

if MODE == "fail":
    log("\x1b[2mbooting\x1b[0m")
    log("Error: listen tcp 127.0.0.1:8080: address already in use")
    sys.exit(3)

if MODE == "mute":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    note("started", "1")
    leave_with_the_watchdog()

http.server.HTTPServer.allow_reuse_address = True
server = http.server.HTTPServer(("127.0.0.1", PORT), Health)
threading.Thread(target=server.serve_forever, daemon=True).start()
log("loading 10%\rloading 100%")
note("started", "1")

if MODE == "stop-on-file":
    while not os.path.exists(os.path.join(STATE, "marker")):
        time.sleep(0.02)
    sys.exit(5)
if MODE == "ignore-watchdog":
    while True:
        time.sleep(1)
leave_with_the_watchdog()
