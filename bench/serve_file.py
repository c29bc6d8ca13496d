#!/usr/bin/env python3
"""A loopback stand-in server for benchmarks: every GET is answered with one file's bytes.
Prints its port on the first line once it listens.  serve_file.py FILE"""
import http.server
import os
import sys

PATH = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(os.path.getsize(PATH)))
        self.send_header("Content-Type", "audio/wav")
        self.end_headers()
        with open(PATH, "rb") as f:
            self.connection.sendfile(f)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
