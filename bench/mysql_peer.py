#!/usr/bin/env python3
"""A MySQL-protocol peer on 127.0.0.1 that misbehaves, for bench/mysql_bounds.sh.

Serves one connection at a time, for ever: a greeting naming
mysql_native_password, any login accepted, and for a query a two-column
answer of schema rows. How it misbehaves is the mode:
  normal      the verdict and three rows at once
  drip-login  the login's verdict one byte every --every seconds
  drip-rows   the first row at once, then rows one byte every --every seconds
  stream      rows with distinct 200-byte names as fast as the client takes
              them, for --seconds, then the end of the set
It prints "login packet received" (flushed) for every login packet, so the
caller can tell whether the client sent one.
"""
import argparse
import select
import socket
import struct
import sys
import time

CAPS = 0x1 | 0x4 | 0x200 | 0x2000 | 0x8000 | 0x80000  # 4.1, secure connection, plugin auth


class Gone(Exception):
    pass


def packet(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq & 0xFF]) + payload


def lenenc(text):
    return bytes([len(text)]) + text


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise Gone()
        data += chunk
    return data


def read_packet(conn):
    head = read_exactly(conn, 4)
    return read_exactly(conn, int.from_bytes(head[:3], "little"))


def drip(conn, data, every):
    for b in data:
        conn.sendall(bytes([b]))
        readable, _, _ = select.select([conn], [], [], every)
        if readable:  # the client sent something or hung up
            raise Gone()


def column(name):
    return (lenenc(b"def") + lenenc(b"") * 3 + lenenc(name) * 2 + b"\x0c" +
            struct.pack("<HIBHB", 45, 256, 0xFD, 0, 0) + b"\x00\x00")


EOF_PACKET = b"\xfe\x00\x00\x02\x00"


def serve(conn, args):
    scramble = b"abcdefgh" + b"ijklmnopqrst"
    greeting = (b"\x0a" + b"5.7-bench-peer\x00" + struct.pack("<I", 1) + scramble[:8] + b"\x00" +
                struct.pack("<HBHH", CAPS & 0xFFFF, 45, 2, CAPS >> 16) + bytes([21]) +
                b"\x00" * 10 + scramble[8:] + b"\x00" + b"mysql_native_password\x00")
    conn.sendall(packet(0, greeting))
    read_packet(conn)
    print("login packet received", flush=True)
    ok = b"\x00\x00\x00\x02\x00\x00\x00"
    if args.mode == "drip-login":
        drip(conn, packet(2, ok), args.every)
        return
    conn.sendall(packet(2, ok))
    while True:
        command = read_packet(conn)
        if not command or command[0] != 0x03:
            return
        seq = 1
        out = packet(seq, b"\x02")
        for name in (b"name", b"size"):
            seq += 1
            out += packet(seq, column(name))
        seq += 1
        out += packet(seq, EOF_PACKET)
        conn.sendall(out)
        if args.mode == "normal":
            rows = [(b"shop", b"16384"), (b"blog", b"32768"), (b"wiki", b"49152")]
            out = b""
            for name, size in rows:
                seq += 1
                out += packet(seq, lenenc(name) + lenenc(size))
            conn.sendall(out)
        elif args.mode == "drip-rows":
            seq += 1
            conn.sendall(packet(seq, lenenc(b"first") + lenenc(b"16384")))
            i = 0
            while True:
                seq += 1
                i += 1
                drip(conn, packet(seq, lenenc(b"dripped_%d" % i) + lenenc(b"16384")), args.every)
        else:  # stream
            end = time.monotonic() + args.seconds
            i = 0
            while time.monotonic() < end:
                out = b""
                for _ in range(1000):
                    seq += 1
                    i += 1
                    name = (b"streamed_%d_" % i).ljust(200, b"x")
                    out += packet(seq, lenenc(name) + lenenc(b"16384"))
                conn.sendall(out)
        seq += 1
        conn.sendall(packet(seq, EOF_PACKET))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["normal", "drip-login", "drip-rows", "stream"])
    parser.add_argument("--port", type=int, default=3306)
    parser.add_argument("--every", type=float, default=2.0)
    parser.add_argument("--seconds", type=float, default=20.0)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    print(f"listening on {args.port}", flush=True)
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, args)
        except (Gone, OSError):
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    sys.exit(main())
