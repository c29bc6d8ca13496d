#!/usr/bin/env python3
"""Loopback stand-in server for the benchmarks. Prints its port on the first line of standard
output once it listens, then serves until killed.
    stand_in.py [FILE]
GET: answered with FILE's bytes (sent with sendfile). POST: the body is read through and
answered {"created": N}, N the number of contacts counted in it."""
import http.server
import json
import os
import sys

FILE = sys.argv[1] if len(sys.argv) > 1 else None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if FILE is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(os.path.getsize(FILE)))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        with open(FILE, "rb") as f:
            self.connection.sendfile(f)

    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0"))
        contacts = 0
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            left -= len(chunk)
            contacts += chunk.count(b'{"phone_number":')
        body = json.dumps({"created": contacts}).encode()
        self.send_response(201)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
