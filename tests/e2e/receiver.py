#!/usr/bin/env python3
"""A report receiver on loopback, for trying the agent out and for tests.

Listens on 127.0.0.1 (on --port, or a port the system picks), answers every
request with "200 OK" (or the --status given, e.g. "401 Unauthorized") and an
empty body, and prints each request: its request line, its headers as
received and its body. The first line printed is "listening on PORT". With
--dump DIR, request N is also stored as DIR/N.body and then DIR/N.head
(request line and header lines), so that a test can wait for N.head and read
both; a receiver started again on the same DIR goes on counting after the
requests already there.
"""
import argparse
import http.server
import os
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.receive()

    def do_GET(self):
        self.receive()

    def receive(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        head = [self.requestline] + [f"{k}: {v}" for k, v in self.headers.items()]
        server = self.server
        server.count += 1
        out = sys.stdout
        out.write(f"--- request {server.count}\n" + "\n".join(head) + "\n\n")
        out.write(body.decode("utf-8", "replace") + "\n\n")
        out.flush()
        if server.dump:
            base = os.path.join(server.dump, str(server.count))
            with open(base + ".body", "wb") as f:
                f.write(body)
            with open(base + ".head.tmp", "w") as f:
                f.write("\n".join(head) + "\n")
            os.rename(base + ".head.tmp", base + ".head")
        code, _, reason = server.status.partition(" ")
        self.send_response(int(code), reason or None)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass  # the request itself is printed above


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dump", help="directory to store each request in")
    parser.add_argument("--status", default="200 OK", help="status code and reason to answer")
    args = parser.parse_args()
    server = http.server.HTTPServer(("127.0.0.1", args.port), Handler)
    server.count = 0
    server.dump = args.dump
    server.status = args.status
    if args.dump:
        os.makedirs(args.dump, exist_ok=True)
        server.count = sum(name.endswith(".head") for name in os.listdir(args.dump))
    print(f"listening on {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
