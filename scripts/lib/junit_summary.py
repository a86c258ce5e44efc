#!/usr/bin/env python3
"""Sums the JUnit XML files of every suite into one line: "N passed, N failed"."""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

passed = failed = 0
for path in sorted(Path(sys.argv[1]).glob("*.xml")):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        print(f"{path.name}: unreadable results ({error})", file=sys.stderr)
        failed += 1
        continue
    for case in root.iter("testcase"):
        kinds = {child.tag for child in case}
        if "skipped" in kinds:
            # CTest marks tests of targets that were not built as skipped; they are not counted.
            continue
        if kinds & {"failure", "error"}:
            failed += 1
        else:
            passed += 1
# Suites that crashed before writing any result are counted by the caller.
extra = int(sys.argv[2]) if len(sys.argv) > 2 else 0
print(f"{passed} passed, {failed + extra} failed")
