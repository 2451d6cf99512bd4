#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A run's CSV export read back with Python's csv module, as a spreadsheet or pandas would:
one table, a header row, the run's identity on every row, steps from 0, no answer time for a
frame without an answer, and after a missed answer the sign's own time with the late-answer
wait apart. Prints each breach; exit status 1 when there is one.

Usage: run_csv.py FILE.csv LINK [LABELS]   (LABELS: the labels column every row must hold)"""

import csv
import re
import sys

# Local time with its offset from UTC, as the CSV writes every time.
ZONED = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2})$")

IDENTITY = ["link", "target", "com_device", "address", "attribute", "message", "use_xor",
            "wait_ack", "parity", "delay_ms", "kalvor_version", "host", "labels", "run_start",
            "run_end", "run_kind", "verdict"]
FRAME = ["time", "step", "checksum", "outcome", "answer", "answer_bytes", "answer_time_us",
         "grace_wait_us"]


def main(path, link, labels=None):
    problems = []
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
        f.seek(0)
        header = next(csv.reader(f))
    if header != IDENTITY + FRAME:
        problems.append(f"header {header}")
    if not rows:
        problems.append("no rows")
    first = rows[0] if rows else {}
    for i, row in enumerate(rows):
        if row["link"] != link or not row["target"] or not row["host"] or \
                not row["kalvor_version"] or not row["verdict"]:
            problems.append(f"row {i}: identity {[row[k] for k in IDENTITY]}")
        if labels is not None and row["labels"] != labels:
            problems.append(f"row {i}: labels {row['labels']!r}, not {labels!r}")
        if any(row[k] != first[k] for k in IDENTITY):
            problems.append(f"row {i}: identity differs from the first row")
        for key in ("run_start", "run_end", "time"):
            if not ZONED.match(row[key]):
                problems.append(f"row {i}: {key} {row[key]!r} without its time zone")
        if row["step"] != str(i):
            problems.append(f"row {i}: step {row['step']}")
        if row["answer"] == "nothing" and row["answer_time_us"] != "":
            problems.append(f"row {i}: an answer time without an answer")
        if i > 0 and rows[i - 1]["answer"] == "nothing" and row["answer"] == "ACK":
            if int(row["answer_time_us"]) >= 50_000:
                problems.append(f"row {i}: answer time after a miss {row['answer_time_us']} us")
            if link == "serial" and int(row["grace_wait_us"]) <= 0:
                problems.append(f"row {i}: the late-answer wait not told apart")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
