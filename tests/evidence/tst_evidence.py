#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What kalvor-cli and certify report against signs that answer otherwise than ACK, read back
with the consumers' own parsers: JSON Lines with json, JUnit with xml.etree under the rules of
junit-10.xsd (junit_rules.py). Every sign is the display simulator on loopback or a
pseudo-terminal; every run is bounded in frames and time.

Usage: tst_evidence.py KALVOR_CLI KALVOR_DISPLAY_SIM"""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import junit_rules  # noqa: E402

CLI, SIM = sys.argv[1], sys.argv[2]
TIMEOUT_S = 90
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}", flush=True)


class Sign:
    """The display simulator, listening; its address from its first line."""

    def __init__(self, *args):
        self.process = subprocess.Popen([SIM, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline().strip()
        # "listening udp=127.0.0.1:4001", "listening pty=/dev/pts/3"
        self.kind, _, self.where = line.split(" ", 1)[1].partition("=")

    def link_args(self):
        return ["--serial", self.where] if self.kind == "pty" else [f"--{self.kind}", self.where]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def cli(*args):
    result = subprocess.run([CLI, *args], capture_output=True, text=True, timeout=TIMEOUT_S)
    events = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
    return result, events


def frames_of(events):
    return [e for e in events if e.get("event") == "frame"]


def closed_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def junit_ok(path, what):
    problems = junit_rules.check(path)
    expect(not problems, f"{what}: junit-10 rules: {problems}")
    return ET.parse(path).getroot() if not problems else None


def answer_kinds(tmp):
    """Each way of not saying ACK is told as its own kind, in JSON and in the JUnit failure."""
    table = [
        # simulator options, expected answer, bytes, timed, words in the JUnit failure
        (["--udp", "0", "--reply", "nak"], "nak", "15", True, "NAK (0x15)"),
        (["--udp", "0", "--reply", "garbage"], "other", "ff000203157f0d80", True, "other bytes"),
        (["--udp", "0", "--udp-oversize"], "datagram", "060000000000000000000000", True,
         "datagram of 11 bytes"),
        (["--tcp", "0", "--tcp-close"], "closed", "", False, "closed the connection"),
        (["--udp", "0", "--reply", "none"], "nothing", "", False, "nothing"),
        (["--pty", "--reply", "nak"], "nak", "15", True, "NAK (0x15)"),
        (["--pty", "--reply", "garbage"], "other", "ff000203157f0d80", True, "other bytes"),
    ]
    for options, kind, data, timed, words in table:
        with Sign(*options) as sign:
            report = os.path.join(tmp, f"send-{kind}-{sign.kind}.xml")
            result, events = cli("send", *sign.link_args(), "--json", "--junit", report)
            what = f"{' '.join(options)}"
            frames = frames_of(events)
            expect(len(frames) == 1, f"{what}: one frame event, got {result.stdout!r}")
            if not frames:
                continue
            frame = frames[0]
            expect(frame.get("answer") == kind, f"{what}: answer {frame.get('answer')}")
            expected_bytes = data[:32] if kind != "datagram" else data[:22]
            expect(frame.get("answer_bytes", "").startswith(expected_bytes[:16]),
                   f"{what}: bytes {frame.get('answer_bytes')}")
            expect((frame.get("answer_us") is not None) == timed,
                   f"{what}: answer_us {frame.get('answer_us')}")
            expect(result.returncode == 1, f"{what}: exit {result.returncode}")
            root = junit_ok(report, what)
            if root is not None:
                failure = root.find(".//failure")
                expect(failure is not None and words in failure.get("message", ""),
                       f"{what}: failure message {failure.get('message') if failure is not None else None}")
    # ICMP "port unreachable" on a connected datagram socket.
    result, events = cli("send", "--udp", f"127.0.0.1:{closed_udp_port()}", "--json")
    frames = frames_of(events)
    expect(frames and frames[0].get("answer") == "unreachable",
           f"closed UDP port: {frames[0] if frames else result.stdout}")


def serial_answer_time():
    """A sign that misses a frame and answers the next at once: that frame's answer time is the
    sign's, not the wait for the missed answer."""
    with Sign("--pty", "--drop-every", "2") as sign:
        result, events = cli("loop", *sign.link_args(), "--count", "6", "--delay", "0",
                             "--json")
        frames = frames_of(events)
        expect(len(frames) == 6, f"pty loop: 6 frames, got {len(frames)}")
        after_missed = [f for prev, f in zip(frames, frames[1:]) if prev["answer"] == "nothing"]
        expect(len(after_missed) >= 2, f"pty loop: frames after a missed one {after_missed}")
        for f in after_missed:
            expect(f["answer"] == "ack" and f["answer_us"] is not None and
                   f["answer_us"] < 50_000, f"pty loop: answer time after a miss {f}")
            expect(f["grace_us"] > 0, f"pty loop: the late-answer wait told apart {f}")
        for f in frames:
            if f["answer"] == "nothing":
                expect(f["answer_us"] is None, f"pty loop: a missed frame has no time {f}")


def junit_reports(tmp):
    """Loop (one case per run, or per frame), XOR test, scan and certify, under junit-10."""
    with Sign("--udp", "0", "--fail-xor", "44", "--drop-every", "7") as sign:
        link = sign.link_args()
        loop = os.path.join(tmp, "loop.xml")
        result, events = cli("loop", *link, "--count", "30", "--delay", "0", "--junit", loop,
                             "--label", "serial=SN-1", "--label", "firmware=2.1", "--json")
        root = junit_ok(loop, "loop")
        if root is not None:
            cases = root.findall(".//testcase")
            expect(len(cases) == 1, f"loop: one case per run, got {len(cases)}")
            expect(cases and f"udp-127_0_0_1-{sign.where.split(':')[1]}" in
                   cases[0].get("classname"), f"loop: target in classname {cases[0].attrib}")
            failure = root.find(".//failure")
            expect(failure is not None and "nothing" in (failure.text or ""),
                   "loop: failing frames as evidence")
            props = {p.get("name"): p.get("value") for p in root.iter("property")}
            expect(props.get("serial") == "SN-1" and props.get("firmware") == "2.1",
                   f"loop: labels {props}")
        summary = [e for e in events if e.get("event") == "summary"]
        expect(summary and summary[0].get("labels") == {"serial": "SN-1", "firmware": "2.1"},
               f"loop: labels in JSON {summary}")
        expect(summary and summary[0].get("answers", {}).get("nothing", 0) >= 4,
               f"loop: answers by kind {summary}")

        per_frame = os.path.join(tmp, "loop-frames.xml")
        cli("loop", *link, "--count", "12", "--delay", "0", "--junit", per_frame,
            "--junit-per-frame")
        root = junit_ok(per_frame, "loop --junit-per-frame")
        if root is not None:
            expect(len(root.findall(".//testcase")) == 12, "loop --junit-per-frame: 12 cases")

        xor = os.path.join(tmp, "xor.xml")
        cli("xor-test", *link, "--delay", "0", "--junit", xor)
        root = junit_ok(xor, "xor-test")
        if root is not None:
            expect(len(root.findall(".//testcase")) == 128, "xor-test: 128 cases")

        scan = os.path.join(tmp, "scan.xml")
        cli("scan", *link, "--from", "48", "--to", "52", "--delay", "0", "--junit", scan)
        junit_ok(scan, "scan")

    with Sign("--udp", "0", "--reply", "nak") as sign:
        certify = os.path.join(tmp, "certify.xml")
        result = subprocess.run([CLI, "certify", *sign.link_args(), "--json", "--junit", certify,
                                 "--label", "serial=SN-2"], capture_output=True, text=True,
                                timeout=TIMEOUT_S * 2)
        root = junit_ok(certify, "certify")
        if root is not None:
            props = {p.get("name"): p.get("value") for p in root.iter("property")}
            expect(props.get("serial") == "SN-2", f"certify: label {props}")
            classes = {c.get("classname") for c in root.iter("testcase")}
            expect(all("udp-127_0_0_1" in c for c in classes), f"certify: classnames {classes}")
        # Every line of the output is one JSON object.
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        checks = [c for c in lines if c.get("event") == "check"]
        summary = [c for c in lines if c.get("event") == "summary"]
        expect(len(summary) == 1 and summary[-1] is lines[-1] and
               summary[0].get("labels") == {"serial": "SN-2"} and
               summary[0].get("checks") == len(checks), f"certify: JSON summary {summary}")
        kinds = {x.get("answer_kind") for c in checks for x in c.get("exchanges", [])}
        expect("NAK" in kinds, f"certify: the NAK recorded as its kind {sorted(map(str, kinds))}")


def stand_in_reports(tmp):
    """The JUnit file that stands in for the report while a run goes on is under junit-10 too:
    one sign and many, kalvor-cli and certify."""
    with Sign("--udp", "0", "--reply", "none") as silent:
        targets = os.path.join(tmp, "silent.csv")
        with open(targets, "w", encoding="utf-8", newline="") as f:
            f.write(f"name,link,labels\nsilent,udp:{silent.where},\n")
        runs = [
            ("loop", ["loop", *silent.link_args(), "--count", "20", "--delay", "0"]),
            ("certify", ["certify", *silent.link_args()]),
            ("loop on many signs", ["loop", "--targets", targets, "--count", "20"]),
            ("certify on many signs", ["certify", "--targets", targets]),
        ]
        for n, (what, args) in enumerate(runs):
            report = os.path.join(tmp, f"stand-in-{n}.xml")
            process = subprocess.Popen([CLI, *args, "--junit", report],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                text = ""
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline and not (
                        "Incomplete" in text and "</testsuites>" in text):
                    time.sleep(0.02)
                    if os.path.exists(report):
                        with open(report, encoding="utf-8") as f:
                            text = f.read()
                expect("Incomplete" in text, f"{what}: no stand-in report seen")
                if "Incomplete" in text:
                    junit_ok(report, f"{what}: the stand-in report")
            finally:
                process.terminate()
                process.wait(30)


def identities_unique(root, what):
    """Every suite of its own name, every case of its own class name and name."""
    suites = [s.get("name") for s in root.iter("testsuite")]
    expect(len(set(suites)) == len(suites), f"{what}: suite names {suites}")
    ids = [(c.get("classname"), c.get("name")) for c in root.iter("testcase")]
    expect(len(set(ids)) == len(ids), f"{what}: case ids {ids}")


def names_apart_only_by_punctuation(tmp):
    """Signs named "Quai 1" and "Quai-1" keep suites and cases of their own in the line's
    JUnit file, its merge, and a certification of the line."""
    with Sign("--udp", "0") as sign:
        targets = os.path.join(tmp, "quai.csv")
        with open(targets, "w", encoding="utf-8", newline="") as f:
            f.write(f"name,link,labels\nQuai 1,udp:{sign.where},\nQuai-1,udp:{sign.where},\n")
        line = os.path.join(tmp, "quai-loop.xml")
        jsonl = os.path.join(tmp, "quai.jsonl")
        result, _ = cli("loop", "--targets", targets, "--count", "2", "--delay", "0",
                        "--junit", line, "--json-file", jsonl, "--junit-per-frame")
        expect(result.returncode == 0, f"quai loop: exit {result.returncode} {result.stderr}")
        root = junit_ok(line, "quai loop")
        if root is not None:
            identities_unique(root, "quai loop")
            expect(len(list(root.iter("testsuite"))) == 2, "quai loop: two suites")
        merged = os.path.join(tmp, "quai-merged.xml")
        cli("report", "merge", jsonl, "--junit", merged)
        root = junit_ok(merged, "quai merge")
        if root is not None:
            identities_unique(root, "quai merge")
        certified = os.path.join(tmp, "quai-certify.xml")
        cli("certify", "--targets", targets, "--check", "default-frame", "--junit", certified)
        root = junit_ok(certified, "quai certify")
        if root is not None:
            identities_unique(root, "quai certify")


def many_signs_junit(tmp):
    """A line of signs (a targets file) and the merge of its JSON, under junit-10."""
    with Sign("--udp", "0") as good, Sign("--tcp", "0", "--reply", "nak") as refusing:
        targets = os.path.join(tmp, "targets.csv")
        with open(targets, "w", encoding="utf-8", newline="") as f:
            f.write("name,link,labels\n")
            f.write(f"good,udp:{good.where},serial=SN-3\n")
            f.write(f"refusing,tcp:{refusing.where},\n")
        line = os.path.join(tmp, "line.xml")
        jsonl = os.path.join(tmp, "line.jsonl")
        result, _ = cli("loop", "--targets", targets, "--count", "3", "--delay", "0",
                        "--junit", line, "--json-file", jsonl)
        expect(result.returncode == 1, f"line: exit status the worst sign's, {result.returncode}")
        root = junit_ok(line, "loop on many signs")
        if root is not None:
            suites = {s.get("name"): s for s in root.iter("testsuite")}
            expect(len(suites) == 2 and all(s.get("failures") == ("1" if "refusing" in n else "0")
                                            for n, s in suites.items()),
                   f"line: a suite per sign with its verdict {list(suites)}")
        merged = os.path.join(tmp, "merged.xml")
        result, _ = cli("report", "merge", jsonl, "--junit", merged)
        expect(result.returncode == 1, f"report merge: the worst status, {result.returncode}")
        junit_ok(merged, "report merge")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        answer_kinds(tmp)
        serial_answer_time()
        junit_reports(tmp)
        many_signs_junit(tmp)
        stand_in_reports(tmp)
        names_apart_only_by_punctuation(tmp)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
