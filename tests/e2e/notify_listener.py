#!/usr/bin/env python3
"""Stands in for the service manager's notification socket: binds an AF_UNIX
datagram socket (an abstract name when it starts with '@') and writes each
datagram it gets to OUTPUT as one JSON string per line.
Usage: notify_listener.py NAME OUTPUT
"""
import argparse
import json
import socket


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("name", help="the socket's name (@NAME: an abstract one)")
    parser.add_argument("output", help="the file each datagram is appended to")
    args = parser.parse_args()
    name, output = args.name, args.output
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
