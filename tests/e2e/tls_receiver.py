#!/usr/bin/env python3
"""An https report receiver on loopback for the fault tests.

Usage: tls_receiver.py CERT KEY

Serves https on 127.0.0.1 at a free port with the given certificate and
prints, one per line on standard output: the port first, then
"request PATH" for every POST that arrives and "handshake failed: REASON"
for every connection whose TLS handshake broke off. It ends when its
standard input is closed.
"""
import argparse
import http.server
import ssl
import sys
import threading


def say(line):
    print(line, flush=True)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        say("request " + self.path)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def log_message(self, *args):
        pass


class Server(http.server.HTTPServer):
    def get_request(self):
        sock, addr = self.socket.accept()
        try:
            conn = context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError) as e:
            say("handshake failed: " + str(e))
            sock.close()
            raise
        return conn, addr


parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("cert")
parser.add_argument("key")
args = parser.parse_args()
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server = Server(("127.0.0.1", 0), Handler)
say(str(server.server_address[1]))
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
server.shutdown()
