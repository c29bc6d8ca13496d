#!/usr/bin/env python3
"""Loopback stand-in for the contacts upload: accepts every POST, reads the body through and
answers {"created": N} with N the number of contacts it counted. Prints its port on the first
line of standard output, then serves until killed.
    contacts_server.py
"""
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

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


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
