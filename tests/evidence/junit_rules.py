#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The rules of the Jenkins xunit plugin's junit-10.xsd, the strictest common reader of JUnit
files, checked with xml.etree. Prints each breach; exit status 1 when there is one.

Usage: junit_rules.py FILE..."""

import re
import sys
import xml.etree.ElementTree as ET

ROOT_ATTRS = {"name", "time", "tests", "failures", "disabled", "errors"}
SUITE_ATTRS = {"name", "tests", "failures", "errors", "time", "disabled", "skipped",
               "timestamp", "hostname", "id", "package"}
CASE_ATTRS = {"name", "assertions", "time", "classname", "status"}
OUTCOME_ATTRS = {"skipped": {"message"}, "error": {"message", "type"},
                 "failure": {"message", "type"}}
TIMESTAMP = re.compile(r"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$")


def is_number(text):
    try:
        float(text)
        return True
    except (TypeError, ValueError):
        return False


def in_order(tags, order):
    """True when tags appear in the given order of kinds (each kind may repeat)."""
    rank = {tag: i for i, tag in enumerate(order)}
    last = -1
    for tag in tags:
        if tag not in rank or rank[tag] < last:
            return False
        last = rank[tag]
    return True


def check_case(case, where, problems):
    if set(case.attrib) - CASE_ATTRS:
        problems.append(f"{where}: testcase attributes {sorted(set(case.attrib) - CASE_ATTRS)}")
    if not case.get("name"):
        problems.append(f"{where}: testcase without a name")
    if "time" in case.attrib and not is_number(case.get("time")):
        problems.append(f"{where}: testcase time {case.get('time')!r}")
    tags = [child.tag for child in case]
    if not in_order(tags, ["skipped", "error", "failure", "system-out", "system-err"]):
        problems.append(f"{where}: testcase children {tags}")
    if sum(tags.count(t) for t in ("skipped", "error", "failure")) > 1:
        problems.append(f"{where}: more than one outcome in {tags}")
    for child in case:
        allowed = OUTCOME_ATTRS.get(child.tag, set())
        if set(child.attrib) - allowed:
            problems.append(f"{where}: {child.tag} attributes {sorted(child.attrib)}")


def check(path):
    problems = []
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        return [f"{path}: not XML: {error}"]
    if root.tag != "testsuites":
        return [f"{path}: root is <{root.tag}>"]
    if set(root.attrib) - ROOT_ATTRS:
        problems.append(f"{path}: testsuites attributes {sorted(set(root.attrib) - ROOT_ATTRS)}")
    totals = {"tests": 0, "failures": 0, "errors": 0}
    for s, suite in enumerate(root):
        where = f"{path}: suite {s}"
        if suite.tag != "testsuite":
            problems.append(f"{path}: <{suite.tag}> under testsuites")
            continue
        if set(suite.attrib) - SUITE_ATTRS:
            problems.append(f"{where}: attributes {sorted(set(suite.attrib) - SUITE_ATTRS)}")
        for required in ("name", "tests"):
            if required not in suite.attrib:
                problems.append(f"{where}: no {required}")
        if "timestamp" in suite.attrib and not TIMESTAMP.match(suite.get("timestamp")):
            problems.append(f"{where}: timestamp {suite.get('timestamp')!r}")
        tags = [child.tag for child in suite]
        if not in_order(tags, ["properties", "testcase", "system-out", "system-err"]) or \
                tags.count("properties") > 1 or tags.count("system-out") > 1 or \
                tags.count("system-err") > 1:
            problems.append(f"{where}: children out of order")
        for props in suite.findall("properties"):
            for prop in props:
                if prop.tag != "property" or set(prop.attrib) != {"name", "value"}:
                    problems.append(f"{where}: bad property {prop.tag} {sorted(prop.attrib)}")
        cases = suite.findall("testcase")
        names = set()
        for c, case in enumerate(cases):
            check_case(case, f"{where} case {c}", problems)
            key = (case.get("classname"), case.get("name"))
            if key in names:
                problems.append(f"{where}: case {key} twice")
            names.add(key)
        counts = {"tests": len(cases),
                  "failures": sum(1 for c in cases if c.find("failure") is not None),
                  "errors": sum(1 for c in cases if c.find("error") is not None)}
        for key, value in counts.items():
            if key in suite.attrib and suite.get(key) != str(value):
                problems.append(f"{where}: {key}={suite.get(key)}, counted {value}")
            totals[key] += value
    for key, value in totals.items():
        if key in root.attrib and root.get(key) != str(value):
            problems.append(f"{path}: testsuites {key}={root.get(key)}, counted {value}")
    return problems


def main(paths):
    problems = [p for path in paths for p in check(path)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
