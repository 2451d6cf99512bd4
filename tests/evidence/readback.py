#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads what a writer wrote with the consumer's own parser and compares it with what was meant.

Usage: readback.py json WRITTEN.jsonl MEANT.json   (MEANT: a JSON array, one object per line)
       readback.py csv WRITTEN.csv MEANT.json      (MEANT: a JSON array of rows of strings)
Prints each difference; exit status 1 when there is one."""

import csv
import json
import sys


def read_json_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    problems = []
    if data and not data.endswith(b"\n"):
        problems.append("the last line has no line end")
    objects = []
    for number, line in enumerate(data.decode("utf-8").split("\n")[:-1], 1):
        try:
            objects.append(json.loads(line))
        except ValueError as error:
            problems.append(f"line {number}: {error}: {line!r}")
    return objects, problems


def read_csv(path):
    with open(path, "rb") as f:
        data = f.read()
    problems = []
    if data and not data.endswith(b"\r\n"):
        problems.append("the last row does not end in CR LF")
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, strict=True))
    return rows, problems


def main(mode, written, meant_path):
    with open(meant_path, encoding="utf-8") as f:
        meant = json.load(f)
    got, problems = (read_json_lines if mode == "json" else read_csv)(written)
    if len(got) != len(meant):
        problems.append(f"{len(got)} records read, {len(meant)} meant")
    for i, (a, b) in enumerate(zip(got, meant)):
        if a != b:
            problems.append(f"record {i}: read {a!r}, meant {b!r}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
