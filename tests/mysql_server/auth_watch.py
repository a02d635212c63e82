#!/usr/bin/env python3
"""Watches the MySQL logins on the loopback of the network namespace it
runs in and prints one line per login as it ends:

    PORT USER STEP...

PORT is the client's port, USER the name ('' for the empty one) the client logged in with, and
the steps, in order, what each side said after the client's first answer:
"switch:PLUGIN" (the server asks for another method), "full" (caching_sha2
asks for the whole password: its cache has none for the account),
"fast" (caching_sha2's cache matched), "key-request" (the client asks for
the server's RSA key), "key" (the server sends it), then "ok" or "error".
That is how a test sees which path a login took: nothing in the client's
log or the server's says so. Logins over TLS are not shown.

Reads frames with a raw socket (needs root); assumes, as loopback gives,
that a TCP segment carries whole MySQL packets. Stops on SIGTERM.
"""
import argparse
import signal
import socket
import struct
import sys

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4


def mysql_packets(data):
    """(sequence, payload) for each MySQL packet in a segment."""
    out = []
    while len(data) >= 4:
        length = data[0] | data[1] << 8 | data[2] << 16
        out.append((data[3], data[4:4 + length]))
        data = data[4 + length:]
    return out


# What a client that asks for TLS sends first: the rest cannot be read.
TLS = "(tls)"


def user_of(payload):
    """The user name of a HandshakeResponse41: after 4+4+1+23 bytes."""
    if len(payload) == 32:
        return TLS
    if len(payload) < 32:
        return "?"
    end = payload.find(b"\0", 32)
    return payload[32:end if end >= 0 else len(payload)].decode("utf-8", "replace") or "''"


class Login:
    def __init__(self):
        self.user = None
        self.steps = []
        self.shown = False

    def finished(self):
        return self.steps[-1:] in (["ok"], ["error"])


def server_step(payload):
    if not payload:
        return None
    kind = payload[0]
    if kind == 0x00:
        return "ok"
    if kind == 0xFF:
        return "error"
    if kind == 0xFE:
        name = payload[1:].split(b"\0", 1)[0].decode("ascii", "replace")
        return "switch:" + name
    if kind == 0x01:
        if payload[1:] == b"\x03":
            return "fast"
        if payload[1:] == b"\x04":
            return "full"
        if payload[1:].startswith(b"-----BEGIN PUBLIC KEY"):
            return "key"
        return "more"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=3306, help="the server's port")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    sock.bind(("lo", 0))
    print("watching", flush=True)
    logins = {}
    while True:
        frame, address = sock.recvfrom(262144)
        if address[2] == PACKET_OUTGOING or len(frame) < 14 + 20:
            continue  # loopback shows each frame twice
        ip = frame[14:]
        if ip[0] >> 4 != 4 or ip[9] != socket.IPPROTO_TCP:
            continue
        tcp = ip[(ip[0] & 0x0F) * 4:]
        if len(tcp) < 20:
            continue
        source, dest = struct.unpack("!HH", tcp[:4])
        flags = tcp[13]
        payload = tcp[(tcp[12] >> 4) * 4:struct.unpack("!H", ip[2:4])[0] - (ip[0] & 0x0F) * 4]
        if args.port not in (source, dest):
            continue
        client = dest if source == args.port else source
        login = logins.setdefault(client, Login())
        for sequence, body in mysql_packets(payload):
            if source == args.port:
                step = server_step(body)
                if login.user is not None and not login.finished() and step:
                    login.steps.append(step)
            elif login.user is None:
                if sequence == 1:
                    login.user = user_of(body)
            elif body in (b"\x01", b"\x02") and not login.finished():
                login.steps.append("key-request")  # sha256_password's, caching_sha2's
        closed = flags & 0x05  # FIN or RST
        if login.user not in (None, TLS) and not login.shown and (login.finished() or closed):
            login.shown = True
            print(client, login.user, *login.steps, flush=True)
        if closed:
            logins.pop(client, None)


if __name__ == "__main__":
    main()
