#!/usr/bin/env python3
"""Runs every code block of README.md and then of docs/*.md as it is written, in the order
given, as a new user would paste them into one shell in a fresh clone:

    tests/doc_blocks.py <source dir>

The blocks run in a copy of the source's files (those git tracks), with a home of their own
and, in a mount namespace of their own, an empty /usr/local, which `cmake --install` fills as
it would a machine's. Shell blocks are typed into one interactive bash, a line each time it
asks for one: each command's status must be 0.

A block is fenced (```) or indented. A block of another kind, and one that is not run, says
so on the line before it (or before the blank line that opens an indented block), in a
comment that Markdown does not show:

    <!-- block: not run, <why> -->          sudo, a network, another system's shell
    <!-- block: file <name> -->             written to that file, byte for byte
    <!-- block: text of <file> -->          the file's bytes, made by the blocks before
    <!-- block: output of <command> -->     what the command prints, run as the text before
                                            the block names it
    <!-- block: output of the block above --> what the shell block before it printed
    <!-- block: C fragment [for avr] -->    compiled as it stands with -Wall -Wextra -Werror,
                                            and linked and run (not for avr) with a main
    <!-- block: fetches <address> from the source's own repository -->  a shell block whose
                                            FetchContent clones <address>: git reads it as
                                            the source's repository, in every block
A file block of a CMakeLists.txt must be a whole one. A block whose tool is missing fails in
CI (CI set), and is skipped, by the tool's name, elsewhere.

A block that fails names its file and line, and the test fails."""
import os
import pathlib
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

source = pathlib.Path(sys.argv[1]).resolve()
documents = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
BLOCK_SECONDS = 500
FILE_SIZE_LIMIT = 1 << 30
failures = []
sys.stdout.reconfigure(line_buffering=True)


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


def limited():
    """Every program the blocks run writes files of at most a gigabyte."""
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


class Shell:
    """One interactive bash, which the blocks are typed into a line at a time, each when the
    shell asks for it: after each command the prompt's command reports its status and its
    line, and the continuation prompt reports that a command goes on, on a pipe of their own.
    So a program that reads the terminal (qemu) gets no line of the next command."""

    def __init__(self, where, environment):
        self.log_path = where.parent / "terminal.log"
        self.log = open(self.log_path, "wb")
        read, write = os.pipe()
        self.reports = os.fdopen(read, "rb", buffering=0)
        self.process = subprocess.Popen(
            ["bash", "--noprofile", "--norc", "--noediting", "-i"], cwd=where,
            env=environment, stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT,
            pass_fds=(write,), start_new_session=True, preexec_fn=limited)
        os.close(write)
        self.pending = b""
        self.lost = ""  # why the shell is no longer at its prompt
        done = f"printf 'done %s %s\\0' $? \"$(history 1)\" >&{write}"
        more = f"$(printf 'more\\0' >&{write})"
        self.type(f"PS1= HISTFILE= PROMPT_COMMAND={shlex.quote(done)} PS2={shlex.quote(more)}")

    def type(self, line):
        """A line typed, then what the shell says of it: ("done", status, command) once a
        command has run, ("more",) when the shell waits for the rest, None after too long."""
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()
        while b"\0" not in self.pending:
            ready, _, _ = select.select([self.reports], [], [], BLOCK_SECONDS)
            more = self.reports.read(65536) if ready else b""
            if not more:
                return None
            self.pending += more
        entry, self.pending = self.pending.split(b"\0", 1)
        words = entry.decode(errors="replace").split(" ", 2)
        if words[0] == "more":
            return ("more",)
        return ("done", int(words[1]), re.sub(r"^\s*\d+\s+", "", words[2]))

    def send(self, text):
        """The statuses of the text's commands, and what they printed; the statuses None when
        the shell never came back or the text ends inside a command."""
        start = self.log_path.stat().st_size
        statuses, going_on = [], False
        for line in text.split("\n")[:-1]:
            said = self.type(line)
            if said is None:
                self.lost = f"no prompt came back in {BLOCK_SECONDS} s after: {line}"
                return None, self.printed(start)
            # A blank or comment line between commands runs none: its report is the last one's.
            idle = not going_on and (line.strip() == "" or line.strip().startswith("#"))
            going_on = said[0] == "more"
            if said[0] == "done" and not idle:
                statuses.append(said[1:])
        if going_on:
            self.lost = "the block ends inside a command, which the shell waits to go on"
            return None, self.printed(start)
        return statuses, self.printed(start)

    def printed(self, start):
        self.log.flush()
        with open(self.log_path, "rb") as log:
            log.seek(start)
            return log.read()

    def run(self, text):
        """(status, what it printed): the first line's status that is not 0, else 0."""
        statuses, printed = self.send(text)
        printed = printed.decode(errors="replace")
        if statuses is None:
            return 1, f"{self.lost}; it printed:\n{printed[-2500:]}"
        failed = [(status, line) for status, line in statuses if status != 0]
        if failed:
            status, line = failed[0]
            return status, f"status {status} from: {line}\nit printed:\n{printed[-2500:]}"
        return 0, printed

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.log.close()


def missing(tool):
    """A block whose tool is not installed: a failure in CI, else skipped, by name."""
    if os.environ.get("CI"):
        return 1, f"{tool} is missing"
    return 0, f"skipped: no {tool}"


def c_fragment(shell, checkout, text, avr):
    """A C block as it stands, with the warnings on and taken as errors: compiled alone, or,
    with a main, linked and, but for an AVR's, run."""
    compiler = "avr-gcc" if avr else "cc"
    (checkout / "fragment.c").write_text(text)
    command = f"{compiler} {'-mmcu=atmega328p -Os ' if avr else ''}-Wall -Wextra -Werror " \
              "-I /usr/local/include fragment.c"
    if not re.search(r"\bint main\s*\(", text):
        command += " -c -o fragment.o"
    elif avr:
        command += " -o fragment"
    else:
        command += " -o fragment && ./fragment"
    status, log = shell.run(command + "\n")
    return without_tool(status, log) if status else (0, "")


def whole_cmake_file(name, text):
    """A CMakeLists.txt that a block shows is a whole one: CMake only warns without project()."""
    if pathlib.Path(name).name != "CMakeLists.txt":
        return 0, ""
    for command in ("cmake_minimum_required(", "project("):
        if command not in text:
            return 1, f"{name} has no {command[:-1]}"
    return 0, ""


def compared(what, got, text):
    if got == text.encode():
        return 0, ""
    return 1, f"{what} is not the block:\n{got.decode(errors='replace')[-2500:]}"


class Run:
    def __init__(self, shell, checkout):
        self.shell, self.checkout = shell, checkout
        self.printed = None  # what the last shell block printed

    def block(self, path, line, marker, text):
        where = f"{path.relative_to(source)}:{line}"
        if marker.startswith("not run"):
            print(f"{where}: not run ({marker[len('not run, '):]})")
            return
        status, log = self.outcome(marker, text)
        print(f"{where}: {(log or 'ok') if status == 0 else 'FAILED'}")
        if status != 0:
            failures.append(where)
            print(log)

    def outcome(self, marker, text):
        written = re.match(r"file (\S+)$", marker)
        of_file = re.match(r"text of (\S+)$", marker)
        output = re.match(r"output of (.+)$", marker)
        if written:
            (self.checkout / written.group(1)).parent.mkdir(parents=True, exist_ok=True)
            (self.checkout / written.group(1)).write_bytes(text.encode())
            return whole_cmake_file(written.group(1), text)
        if of_file:
            path = self.checkout / of_file.group(1)
            return compared(of_file.group(1), path.read_bytes() if path.is_file() else b"", text)
        if output and output.group(1) == "the block above":
            if self.printed is None:
                return 1, "no shell block above"
            if self.printed is SKIPPED:
                return 0, "skipped with the block above"
            return compared("what the block above printed", self.printed.encode(), text)
        if output:
            status, printed = self.shell.run(output.group(1) + "\n")
            if status:
                return without_tool(status, printed)
            return compared(output.group(1), printed.encode(), text)
        if marker.startswith("C fragment"):
            return c_fragment(self.shell, self.checkout, text, marker.endswith("for avr"))
        if marker and not marker.startswith("fetches "):
            return 1, f"no such marker: {marker}"
        status, self.printed = self.shell.run(text)
        if status == 0:
            return 0, ""
        status, log = without_tool(status, self.printed)
        if status == 0:
            self.printed = SKIPPED
        return status, log


SKIPPED = object()  # what a block printed that was skipped


def without_tool(status, log):
    """A failure, or, for a command that the shell did not find, the tool missing."""
    tool = re.search(r"(\S+): command not found", log)
    return missing(tool.group(1)) if status == 127 and tool else (status, log)


def fetched_addresses():
    """The addresses that FetchContent blocks clone, each read by git as the source."""
    found = []
    for path in documents:
        for _, marker, _ in blocks(path):
            address = re.match(r"fetches (\S+) from the source's own repository", marker)
            if address:
                found.append(address.group(1))
    return found


def copy_clone(checkout):
    """The files of a fresh clone: those git tracks, as the working tree has them."""
    if not (source / ".git").exists():
        shutil.copytree(source, checkout, ignore=shutil.ignore_patterns("build*"))
        return
    names = subprocess.run(["git", "-C", str(source), "ls-files", "-z"], check=True,
                           capture_output=True).stdout.decode().split("\0")
    for name in filter(None, names):
        target = checkout / name
        target.parent.mkdir(parents=True, exist_ok=True)
        if (source / name).is_symlink() or (source / name).is_file():
            shutil.copy2(source / name, target, follow_symlinks=False)


def session_environment(work):
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("DESTDIR", "WINEPREFIX", "PROMPT_COMMAND", "BASH_ENV", "ENV",
                                    "OSTREL_BLOCKS_WORK")}
    environment["HOME"] = str(work / "home")
    if "/usr/local/bin" not in environment.get("PATH", "").split(":"):
        environment["PATH"] = "/usr/local/bin:" + environment.get("PATH", "/usr/bin:/bin")
    addresses = fetched_addresses()
    if addresses and not (source / ".git").exists():
        return None
    environment["GIT_CONFIG_COUNT"] = str(len(addresses))
    for number, address in enumerate(addresses):
        environment[f"GIT_CONFIG_KEY_{number}"] = f"url.{source.as_uri()}.insteadOf"
        environment[f"GIT_CONFIG_VALUE_{number}"] = f"https://{address}"
    return environment


def end_wine(checkout, environment):
    """What the blocks started of Wine ends, and its server's folder goes with the prefix."""
    prefix = checkout / "build-windows/wine"
    if not prefix.is_dir():
        return
    subprocess.run(["sh", "-c", 'wineserver -k || /usr/lib/wine/wineserver -k'],
                   env=dict(environment, WINEPREFIX=str(prefix)), capture_output=True)
    server = prefix / "wineserver"
    if server.is_file():
        shutil.rmtree(pathlib.Path(tempfile.gettempdir()) / server.read_text().strip(),
                      ignore_errors=True)


def inside_namespace():
    """Runs the blocks with an empty /usr/local of their own."""
    work = pathlib.Path(os.environ["OSTREL_BLOCKS_WORK"])
    local = work / "usr-local"
    local.mkdir(mode=0o755)
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "--bind", str(local), "/usr/local"], check=True)
    checkout, home = work / "checkout", work / "home"
    home.mkdir()
    copy_clone(checkout)
    environment = session_environment(work)
    if environment is None:
        status, why = missing("git checkout of the source")
        print(why)
        sys.exit(status)
    shell = Shell(checkout, environment)
    try:
        run = Run(shell, checkout)
        for path in documents:
            for line, marker, text in blocks(path):
                if not shell.lost:
                    run.block(path, line, marker, text)
        if shell.lost:
            print("the blocks after it are not run: the shell is no longer at its prompt")
    finally:
        shell.close()
        end_wine(checkout, environment)
    if failures:
        print("blocks that fail as written: " + ", ".join(failures))
        sys.exit(1)
    print("every block runs as written")


def main():
    if "OSTREL_BLOCKS_WORK" in os.environ:
        inside_namespace()
        return
    work = pathlib.Path(tempfile.mkdtemp(prefix="ostrel-blocks."))
    users = [] if os.geteuid() == 0 else ["--map-root-user"]
    try:
        if shutil.which("unshare") is None or subprocess.run(
                ["unshare", "--mount", *users, "true"], capture_output=True).returncode != 0:
            status, why = missing("unshare of a mount namespace")
            print(why)
            sys.exit(status)
        done = subprocess.run(["unshare", "--mount", *users, sys.executable, __file__,
                               str(source)], env=dict(os.environ, OSTREL_BLOCKS_WORK=str(work)))
        sys.exit(done.returncode)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
