#!/usr/bin/env python3
"""Adds up the JUnit XML reports of CTest, Vitest and Playwright.

Usage: summarise.py NAME=REPORT:EXIT_STATUS ...
A runner that exits with an error while its report shows no failed test (a set-up that
failed, a missing report) counts as one failed test, so nothing can fail silently.
Prints one line per runner and ends with "N passed, N failed".
"""
import sys
import xml.etree.ElementTree as ET


def count(path):
    passed = failed = 0
    tree = ET.parse(path)
    for case in tree.iter("testcase"):
        if case.find("skipped") is not None:
            continue
        # CTest marks tests that did not run with status="notrun"; they count as failures.
        if (case.find("failure") is not None or case.find("error") is not None
                or case.get("status") in ("fail", "notrun")):
            failed += 1
        else:
            passed += 1
    return passed, failed


def main():
    total_passed = total_failed = 0
    for arg in sys.argv[1:]:
        name, rest = arg.split("=", 1)
        path, status = rest.rsplit(":", 1)
        try:
            passed, failed = count(path)
            note = ""
        except (OSError, ET.ParseError) as err:
            passed, failed, note = 0, 0, f" (no readable report: {err})"
        if int(status) != 0 and failed == 0:
            failed, note = 1, note or " (the runner failed outside its tests)"
        print(f"  {name}: {passed} passed, {failed} failed{note}")
        total_passed += passed
        total_failed += failed
    print(f"{total_passed} passed, {total_failed} failed")
    return 1 if total_failed else 0


if __name__ == "__main__":
    sys.exit(main())
