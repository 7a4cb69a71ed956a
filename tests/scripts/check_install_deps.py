#!/usr/bin/env python3
"""scripts/install-deps chooses its packages by the host's architecture: on i386 the native
compiler and musl-dev (there g++-i686-linux-gnu is only a name that g++ provides), elsewhere
Debian's cross compiler and musl-dev for the i386 architecture. Its --list mode runs with
stand-ins for dpkg, apt-get and sudo that note any call: it must install nothing.

usage: check_install_deps.py SCRIPT
"""
import os
import subprocess
import sys
import tempfile

CROSS = {"g++-i686-linux-gnu", "libc6-dev-i386-cross", "musl-dev:i386"}
# (host architecture, packages that run needs among others, packages it must not ask for)
CASES = [
    ("i386", {"g++", "musl-dev", "cmake", "make", "binutils"}, CROSS),
    ("amd64", {"g++", "cmake", "make", "binutils"} | CROSS, {"musl-dev"}),
    ("arm64", CROSS, {"musl-dev"}),
]
# Whatever the host: the packaging test's lintian, and qemu-user for the emulator tests.
TEST_ONLY = {"lintian", "qemu-user"}

failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + (f"\n    {detail}" if detail else ""))


def main():
    script = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        calls = os.path.join(work, "calls")
        stand_ins = os.path.join(work, "bin")
        os.mkdir(stand_ins)
        for tool in ("apt-get", "sudo", "dpkg", "dpkg-query"):
            path = os.path.join(stand_ins, tool)
            with open(path, "w", encoding="utf-8") as out:
                out.write(f'#!/bin/sh\necho "{tool} $*" >> "{calls}"\nexit 1\n')
            os.chmod(path, 0o755)
        environment = dict(os.environ, PATH=stand_ins + os.pathsep + os.environ["PATH"])

        def packages(*arguments):
            result = subprocess.run(["bash", script, *arguments], capture_output=True, text=True, timeout=60,
                                    env=environment)
            check(result.returncode == 0, f"{arguments}: status {result.returncode}", result.stderr)
            return result.stdout.split()

        for arch, wanted, unwanted in CASES:
            run = packages("--list", "run", arch)
            test = packages("--list", "test", arch)
            check(wanted <= set(run) and not unwanted & set(run),
                  f"{arch} host: run needs {sorted(wanted)} and none of {sorted(unwanted)}", repr(run))
            check(set(run) | TEST_ONLY <= set(test) and not unwanted & set(test),
                  f"{arch} host: test needs what run does and {sorted(TEST_ONLY)}", repr(test))
            check(len(set(test)) == len(test), f"{arch} host: a package named twice", repr(test))
            # A package of the i386 architecture makes the script add it to dpkg: only off i386.
            check(any(name.endswith(":i386") for name in run) == (arch != "i386"),
                  f"{arch} host: the i386 architecture is needed in dpkg exactly where the host is not i386",
                  repr(run))

        rejected = subprocess.run(["bash", script, "--list", "build", "i386"], capture_output=True, text=True,
                                  timeout=60, env=environment)
        check(rejected.returncode == 2 and rejected.stdout == "" and "usage" in rejected.stderr,
              "an unknown purpose: the usage line and status 2", repr(rejected))
        if os.path.exists(calls):
            with open(calls, encoding="utf-8") as noted:
                check(False, "--list called the package tools", noted.read())

    for failure in failures:
        print("FAIL: " + failure)
    print(f"install-deps selection: {'failed' if failures else 'passed'}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
