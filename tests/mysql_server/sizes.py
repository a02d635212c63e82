#!/usr/bin/env python3
"""Prints schema sizes as one canonical JSON object, {"name": "digits"}
sorted by name, from either side of the real-server test:

    sizes.py report BODY   the "mysql" member of a report the agent sent
    sizes.py answer        the mysql client's batch output (-N -B) of the
                           agent's query, on standard input; NULL rows are
                           left out, as the agent leaves them out
"""
import argparse
import json
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="side", required=True)
    sub.add_parser("report").add_argument("body")
    sub.add_parser("answer")
    args = parser.parse_args()
    if args.side == "report":
        with open(args.body, encoding="utf-8") as f:
            member = json.load(f)["mysql"]
        sizes = {name: value["size"] for name, value in member.items()}
    else:
        sizes = {}
        for line in sys.stdin.read().splitlines():
            name, _, size = line.partition("\t")
            if size != "NULL":
                sizes[name] = size
    print(json.dumps(sizes, sort_keys=True, separators=(",", ":")))


if __name__ == "__main__":
    main()
