#!/usr/bin/env python3
"""Adds up JUnit XML reports (CTest, Vitest, Playwright) and extra failed steps.

Usage: summarise.py EXTRA_FAILED report.xml...
Prints one line per report and ends with "N passed, N failed".
"""
import sys
import xml.etree.ElementTree as ET


def count(path):
    passed = failed = 0
    try:
        tree = ET.parse(path)
    except (OSError, ET.ParseError) as err:
        print(f"  {path}: unreadable report ({err})")
        return 0, 1
    for case in tree.iter("testcase"):
        if case.find("skipped") is not None:
            continue
        # CTest marks tests that did not run with status="notrun"; they count as failures.
        if case.find("failure") is not None or case.find("error") is not None \
                or case.get("status") in ("fail", "notrun"):
            failed += 1
        else:
            passed += 1
    return passed, failed


def main():
    extra_failed = int(sys.argv[1])
    total_passed, total_failed = 0, extra_failed
    for path in sys.argv[2:]:
        p, f = count(path)
        print(f"  {path.rsplit('/', 1)[-1]}: {p} passed, {f} failed")
        total_passed += p
        total_failed += f
    print(f"{total_passed} passed, {total_failed} failed")
    return 1 if total_failed else 0


if __name__ == "__main__":
    sys.exit(main())
