#!/usr/bin/env python3
"""Runs every code block of README.md and then of docs/*.md as it is written, in the order
given, in a fresh folder that holds a copy of the checkout, as a new user would paste them:

    tests/doc_blocks.py <source dir> <folder of the Ostrel to put on PATH>

A block is fenced (```) or indented. Shell blocks run in bash, with the Ostrel given on PATH,
`cmake --install` under DESTDIR, and /usr/local read as that folder's /usr/local. Another kind
of block, and a block that is not run, says so on the line before it (or before the blank line
that opens an indented block), in a comment that Markdown does not show:

    <!-- block: not run, <why> -->              sudo, a network, another system's shell
    <!-- block: file <name> -->                 written to that file, byte for byte
    <!-- block: written by <command> to <file> -->  the command is run, and the file must be
                                                the block's text
    <!-- block: needs <file>... -->             the inputs that it names are made first
                                                (firmware.elf, firmware.bin, sketch.hex)
    <!-- block: C fragment [for avr] [with <file>...] -->  compiled as it stands with
                                                -Wall -Wextra -Werror, and linked and run
                                                (not for avr) when it has a main
    <!-- block: fetches <address> from the source's own repository -->  a shell block whose
                                                FetchContent clones <address>, which git
                                                reads as the source's repository
A file block of a CMakeLists.txt must be a whole one. A block whose tool is missing fails in
CI (CI set), and is skipped, by the tool's name, elsewhere.

A block that fails names its file and line, and the test fails."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

source = pathlib.Path(sys.argv[1]).resolve()
ostrel_dir = pathlib.Path(sys.argv[2]).resolve()
documents = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
work = pathlib.Path(tempfile.mkdtemp(prefix="ostrel-blocks."))
root = work / "root"  # DESTDIR
checkout = work / "checkout"
environment = dict(os.environ, DESTDIR=str(root), PATH=f"{ostrel_dir}:{os.environ['PATH']}")
environment.pop("WINEPREFIX", None)
failures = []


def blocks(path):
    """The blocks of a document: (line, marker, text), the line 1-based."""
    lines = path.read_text().split("\n")
    found, at = [], 0
    while at < len(lines):
        fence = re.match(r"^( *)```(\w*)\s*$", lines[at])
        indented = (lines[at].startswith("    ") and at > 0 and lines[at - 1].strip() == ""
                    and not inside_list(lines, at))
        if not fence and not indented:
            at += 1
            continue
        before = at - 1
        while before >= 0 and lines[before].strip() == "":
            before -= 1
        marker = re.match(r"^\s*<!-- block: (.*) -->\s*$", lines[before]) if before >= 0 else None
        start = at
        if fence:
            indent = len(fence.group(1))
            at += 1
            body = []
            while not lines[at].strip().startswith("```"):
                body.append(lines[at][indent:])
                at += 1
            at += 1
        else:
            depth = len(lines[at]) - len(lines[at].lstrip(" "))
            body = []
            while at < len(lines) and (lines[at].startswith(" " * depth) or (
                    lines[at].strip() == "" and at + 1 < len(lines)
                    and lines[at + 1].startswith(" " * depth))):
                body.append(lines[at][depth:])
                at += 1
        found.append((start + 1, marker.group(1) if marker else "", "\n".join(body).rstrip() + "\n"))
    return found


def inside_list(lines, at):
    """Whether an indented line continues a list item's text rather than opening code."""
    depth = len(lines[at]) - len(lines[at].lstrip(" "))
    before = at - 1
    while before >= 0 and lines[before].strip() == "":
        before -= 1
    if before < 0:
        return False
    item = re.match(r"^( *)([-*]|\d+\.) ", lines[before])
    above = len(lines[before]) - len(lines[before].lstrip(" "))
    return bool(item) and depth < len(item.group(1)) + 6 or (not item and above >= depth)


session = work / "session.sh"  # what the blocks exported so far, as one shell keeps it


def checked(command):
    """The command with each of its lines held to its status, as a user reads each line's end:
    a list (a && b) fails the block too, which set -e alone would let pass."""
    lines, logical = [], ""
    for line in command.split("\n"):
        logical += line
        if logical.endswith("\\"):
            logical = logical[:-1] + " "
            continue
        if logical.strip() and not logical.strip().startswith("#"):
            lines.append(f"{{ {logical}\n}} || exit $?")
        logical = ""
    return "\n".join(lines)


def run(command, where=checkout, extra=None):
    """Runs a command in bash, with what earlier blocks exported, as in one shell."""
    script = (f'[ ! -f "{session}" ] || . "{session}"\n{checked(command)}\n'
              f'export -p >"{session}"\n')
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=where,
                          env=dict(environment, **(extra or {})), capture_output=True,
                          text=True, timeout=1800)
    return done.returncode, done.stdout + done.stderr


def local(text):
    """The text with /usr/local read as the install's folder under DESTDIR."""
    return text.replace("/usr/local", str(root / "usr/local"))


def make_inputs(names):
    for name in names:
        path = checkout / name
        if name == "firmware.elf":
            (checkout / "firmware-source.c").write_text("int firmware(void) { return 7; }\n")
            run("cc -c -o firmware.elf firmware-source.c")
        elif name == "firmware.bin":
            path.write_bytes(bytes((i * 73 + 11) % 256 for i in range(3000)))
        elif name.endswith(".c"):
            run(f"Ostrel {source}/examples/{name[:-2]}.hex {name}")
        elif name == "sketch.hex":
            (checkout / "sketch.bin").write_bytes(bytes((i * 37 + 5) % 256 for i in range(30720)))
            run("srec_cat sketch.bin -binary -o sketch.hex -intel -Output_Block_Size 16 -crlf")
        else:
            raise SystemExit(f"no way to make {name}")


def missing(tool):
    """A block whose tool is not installed: a failure in CI, else skipped, by name."""
    if os.environ.get("CI"):
        return 1, f"{tool} is missing"
    return 0, f"skipped: no {tool}"


def c_fragment(text, avr):
    """A C block as it stands, with the warnings on and taken as errors: compiled alone, or,
    with a main, linked and, but for an AVR's, run."""
    compiler = "avr-gcc" if avr else "cc"
    if shutil.which(compiler) is None:
        return missing(compiler)
    (checkout / "fragment.c").write_text(text)
    command = f"{compiler} {'-mmcu=atmega328p -Os ' if avr else ''}-Wall -Wextra -Werror " \
              "-I /usr/local/include fragment.c"
    if not re.search(r"\bint main\s*\(", text):
        return run(local(command + " -c -o fragment.o"))
    status, log = run(local(command + " -o fragment"))
    if status == 0 and not avr:
        status, log = run("./fragment")
    return status, log


def whole_cmake_file(name, text):
    """A CMakeLists.txt that a block shows is a whole one: CMake only warns without project()."""
    if pathlib.Path(name).name != "CMakeLists.txt":
        return 0, ""
    for command in ("cmake_minimum_required(", "project("):
        if command not in text:
            return 1, f"{name} has no {command[:-1]}"
    return 0, ""


def fetched(text):
    """A block whose FetchContent clones the docs' address of Ostrel: git takes the source's
    own repository for it, which holds the commit that the block pins."""
    found = re.match(r"fetches (\S+) from the source's own repository", text)
    return found.group(1)


def run_block(path, line, marker, text):
    where = f"{path.relative_to(source)}:{line}"
    needs = re.match(r"needs (.*)", marker)
    if marker.startswith("not run"):
        print(f"{where}: not run ({marker[len('not run, '):]})")
        return
    if needs:
        make_inputs(needs.group(1).split())
        marker = ""
    written = re.match(r"file (\S+)$", marker)
    output = re.match(r"written by (.+) to (\S+)$", marker)
    if written:
        (checkout / written.group(1)).parent.mkdir(parents=True, exist_ok=True)
        (checkout / written.group(1)).write_bytes(text.encode())
        status, log = whole_cmake_file(written.group(1), text)
    elif output:
        status, log = run(output.group(1))
        got = (checkout / output.group(2)).read_text() if status == 0 else ""
        if status == 0 and got != text:
            status, log = 1, f"{output.group(2)} is not the block:\n{got}"
    elif marker.startswith("C fragment"):
        made = re.match(r"C fragment with (.*)", marker)
        if made:
            make_inputs(made.group(1).split())
        status, log = c_fragment(text, marker.endswith("for avr"))
    elif marker.startswith("fetches "):
        address = fetched(marker)
        if not (source / ".git").exists():
            status, log = missing("git checkout of the source")
        else:
            status, log = run(local(text), extra={
                "GIT_CONFIG_COUNT": "1",
                "GIT_CONFIG_KEY_0": f"url.{source.as_uri()}.insteadOf",
                "GIT_CONFIG_VALUE_0": f"https://{address}"})
    elif marker:
        status, log = 1, f"no such marker: {marker}"
    else:
        status, log = run(local(text))
    print(f"{where}: {'ok' if status == 0 else 'FAILED'}")
    if status != 0:
        failures.append(where)
        print(log[-3000:])


def main():
    shutil.copytree(source, checkout, ignore=shutil.ignore_patterns("build*", ".git"))
    try:
        for path in documents:
            for line, marker, text in blocks(path):
                run_block(path, line, marker, text)
    finally:
        # What the blocks started of Wine ends, and its server's folder goes with the prefix.
        prefix = checkout / "build-windows/wine"
        if prefix.is_dir():
            subprocess.run(["sh", "-c", 'wineserver -k || /usr/lib/wine/wineserver -k'],
                           env=dict(environment, WINEPREFIX=str(prefix)), capture_output=True)
            server = prefix / "wineserver"
            if server.is_file():
                shutil.rmtree(pathlib.Path(tempfile.gettempdir()) / server.read_text().strip(),
                              ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("blocks that fail as written: " + ", ".join(failures))
        sys.exit(1)
    print("every block runs as written")


main()
