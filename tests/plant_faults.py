#!/usr/bin/env python3
"""Plants faults in the program's code one at a time and runs the tests labelled "program" on
each: a fault that changes what the program writes, prints or returns must fail a test.

    tests/plant_faults.py <build dir> [faults.json [label]]
    tests/plant_faults.py --check [faults.json ...]

--check builds nothing and runs nothing: it says which faults' texts no longer stand in their
files, and exits with status 1 if any does not, so that a stale anchor fails at once.

The faults (tests/planted_faults.json by default) are a file, a text in it and the text that
replaces it; tests/planted_header_faults.json holds the loader header's, for the tests
labelled "loader" (tests/plant_faults.py <build dir> tests/planted_header_faults.json loader); one marked "cannot_change_output" says why no test can see it. Each fault is
built in the given build tree and taken out again, whatever happens. The tests must pass with
no fault planted, or it stops with status 2. Exits with status 1 when a fault that can change
the output passes every test. The tests at real sizes are left out, for time; the build with
small chunks meets their code."""
import json
import pathlib
import resource
import subprocess
import sys

top = pathlib.Path(__file__).resolve().parent.parent

if len(sys.argv) > 1 and sys.argv[1] == "--check":
    lists = sys.argv[2:] or [top / "tests/planted_faults.json", top / "tests/planted_header_faults.json"]
    gone = 0
    for name in lists:
        for fault in json.loads(pathlib.Path(name).read_text()):
            if fault["text"] not in (top / fault["file"]).read_text():
                print(f"gone from {fault['file']}: {fault['text'][:60]!r}; update {pathlib.Path(name).name}")
                gone += 1
    print(f"{gone} faults' texts gone" if gone else "every fault's text stands in its file")
    sys.exit(1 if gone else 0)

build = pathlib.Path(sys.argv[1]).resolve()
# A fault that writes without end fails its writes here rather than fill the disk: every
# program that the tests and the builds run takes the limit, and none needs a gigabyte.
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 30, 1 << 30))
faults = json.loads(pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else top / "tests/planted_faults.json").read_text())


def run(command):
    return subprocess.run(command, shell=True, capture_output=True, text=True)


label = sys.argv[3] if len(sys.argv) > 3 else "program"


def tests_fail():
    return run(f"ctest --test-dir '{build}' -L {label} -E '^Boundary' -j 8 --timeout 600").returncode != 0


# A test that fails with no fault planted would count every fault as caught.
if run(f"cmake --build '{build}' -j").returncode != 0 or tests_fail():
    print("the tests fail with no fault planted: make them pass first")
    sys.exit(2)
missed = 0
for fault in faults:
    path = top / fault["file"]
    original = path.read_text()
    if fault["text"] not in original:
        print(f"gone from {fault['file']}: {fault['text'][:60]!r}; update the list")
        missed += 1
        continue
    path.write_text(original.replace(fault["text"], fault["fault"], 1))
    try:
        if run(f"cmake --build '{build}' -j").returncode != 0:
            print(f"does not build: {fault['file']}: {fault['fault'][:60]!r}")
            continue
        caught = tests_fail()
    finally:
        path.write_text(original)
    expected = "cannot_change_output" not in fault
    verdict = "caught" if caught else ("passes, as it must" if not expected else "MISSED")
    missed += expected and not caught
    print(f"{verdict}: {fault['file']}: {fault['text'][:50]!r} -> {fault['fault'][:40]!r}")
run(f"cmake --build '{build}' -j")
print(f"{len(faults)} faults, {missed} missed")
sys.exit(1 if missed else 0)
