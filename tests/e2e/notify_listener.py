#!/usr/bin/env python3
"""Stands in for the service manager's notification socket: binds an AF_UNIX
datagram socket (an abstract name when it starts with '@') and writes each
datagram it gets to OUTPUT as one JSON string per line.
Usage: notify_listener.py NAME OUTPUT
"""
import json
import socket
import sys


def main():
    name, output = sys.argv[1], sys.argv[2]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind("\0" + name[1:] if name.startswith("@") else name)
    print("bound", flush=True)
    with open(output, "a") as out:
        while True:
            data = sock.recv(65536)
            out.write(json.dumps(data.decode("utf-8", "replace")) + "\n")
            out.flush()


if __name__ == "__main__":
    main()
