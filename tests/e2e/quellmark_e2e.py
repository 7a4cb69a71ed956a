#!/usr/bin/env python3
"""End-to-end checks of the 32-bit quellmark program: texts, statuses, counts and order.

Usage: quellmark_e2e.py CASE --flavor-list LIST [--cpu MODEL --extensions FILE] -- COMMAND...
COMMAND runs the program (with its emulator in front where the host needs one; for
emulated_cpu, qemu-i386 -cpu MODEL). LIST is the build's list of the flavors in benchmark
order (flavors/flavor_names.txt), FILE the instruction audit's list of the extensions each
flavor build uses.
Run times are never judged, only what is printed and the exit status.
"""
import argparse
import os
import re
import resource
import select
import signal
import subprocess
import sys
import time

# The flavors in benchmark order, from the build's list (--flavor-list).
FLAVORS = []
# The extensions of qemu's processor models: -cpu 486 and pentium have no CMOV, pentium2
# has CMOV but no SSE, max has everything. (qemu executes SSE2 on pentium3, which lacks
# it, so that model proves nothing.)
CPU_EXTENSIONS = {"486": set(), "pentium": set(), "pentium2": {"CMOV"}, "max": {"CMOV", "SSE", "SSE2"}}

# The help text, byte for byte, shared with the harness's unit tests.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "help_text.txt"), encoding="utf-8") as _f:
    HELP = _f.read()
BANNER_ERR = (
    "quellmark version 1.0.5\n\n"
    "Use the '-l' option to see license information for software\n"
    "included in this program.\n\n"
)
BANNER_OUT = "Running tests over 70 seconds of test data.\n"
AVERAGE_LINE = re.compile(r"Average for flavor '([^']+)' is (\d+) millseconds of CPU time\.")
RECOMMENDATION = re.compile(
    r"Recommended flavor for this system is '([^']+)' with an average of (\d+) milliseconds of CPU time\.")
SKIP = "Flavor '{}' not supported on this CPU, skipping.\n"

FULL_RUN_SECONDS = 900
SHORT_SECONDS = 120

failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(what + (f"\n    {detail}" if detail else ""))


def run(command, args, timeout=SHORT_SECONDS, env=None):
    result = subprocess.run(command + args, capture_output=True, timeout=timeout,
                            env=None if env is None else dict(os.environ, **env))
    return result.returncode, result.stdout.decode("utf-8", "replace"), result.stderr.decode("utf-8", "replace")


def first_timed_run_count(command, args):
    """Starts the program and stops it once its first flavor begins timing: returns the
    error-stream text up to there and the run count stated in that progress line."""
    marker = re.compile(r"Beginning test run 1 of (\d+) for flavor 'generic'\.\.\.\r")
    process = subprocess.Popen(command + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    text = b""
    deadline = time.monotonic() + SHORT_SECONDS
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([process.stderr], [], [], 1.0)
            if not ready:
                continue
            chunk = os.read(process.stderr.fileno(), 4096)
            if not chunk:
                break
            text += chunk
            found = marker.search(text.decode("utf-8", "replace"))
            if found:
                return text.decode("utf-8", "replace"), int(found.group(1))
        return text.decode("utf-8", "replace"), None
    finally:
        process.kill()
        process.wait()
        process.stderr.close()


def case_help(command, _):
    # -? and -h, also behind -q and in front of an -n that is never examined.
    for args in (["-h"], ["-?"], ["-q", "-h"], ["-h", "-n", "0"]):
        status, out, err = run(command, args)
        check(status == 0, f"{args}: status {status}, expected 0")
        check(out == HELP, f"{args}: help text differs", repr(out))
        check(err == "", f"{args}: unexpected error output", repr(err))


def case_licence(command, _):
    status, out, err = run(command, ["-l"])
    check(status == 0 and err == "", f"-l: status {status}, error output {err!r}")
    lines = out.split("\n")
    check(len(lines) == 6 and lines[-1] == "", "-l: expected five lines", repr(out))
    check(out.startswith("quellmark version 1.0.5"), "-l: first line names program and version", repr(out))
    for words in ("the quellmark authors", "MIT licence", "musl's C library", "Rich Felker", "ITU-T G.722.1 Annex C"):
        check(words in out, f"-l: notice does not mention {words!r}")
    quiet = run(command, ["-q", "-l"])
    check(quiet == (0, out, ""), "-q -l: differs from -l", repr(quiet))


def case_parser_diagnostics(command, _):
    # The option parser's own diagnostic (its wording is the C library's), then the help
    # text, status 0.
    for args, letter in ((["-z"], "z"), (["-n"], "n")):
        status, out, err = run(command, args)
        check(status == 0, f"{args}: status {status}, expected 0")
        # musl ends the line with ": z", glibc with "-- 'z'".
        check(err.count("\n") == 1 and re.search(rf"[ ']{letter}'?\n$", err) is not None,
              f"{args}: expected one diagnostic line naming {letter!r}", repr(err))
        check(out == HELP, f"{args}: help text differs", repr(out))


def case_rejected_counts(command, _):
    def invalid(text):
        return f"Invalid number '{text}' provided for -n option.\n"

    zero = "Invalid test count '0' provided for -n option.\n"
    cases = [
        (["-n", "x"], invalid("x")),
        (["-n", ""], invalid("")),
        (["-n", "0"], zero),
        (["-n", "0", "-h"], zero),
        (["-q", "-n", "-5"], invalid("-5")),
        (["-n", "4294967296"], invalid("4294967296")),
        (["-n", "99999999999999999999"], invalid("99999999999999999999")),
    ]
    for args, message in cases:
        status, out, err = run(command, args)
        check(status == 1, f"{args}: status {status}, expected 1")
        check(err == message, f"{args}: expected {message!r}", repr(err))
        check(out == "", f"{args}: unexpected standard output", repr(out))
    # The program reads no environment variable: an operand in front does not end the
    # options, whatever POSIXLY_CORRECT says.
    result = run(command, ["foo", "-n", "0"], env={"POSIXLY_CORRECT": "1"})
    check(result == (1, "", zero), "POSIXLY_CORRECT=1, foo -n 0: the count message, status 1", repr(result))


def case_unallocatable_count(command, _):
    # 4000000000 runs need 16 GB of results: more than a 32-bit process can address.
    message = "Not enough memory to record 4000000000 test runs per flavor.\n"
    status, out, err = run(command, ["-n", "4000000000"])
    check(status == 1, f"-n 4000000000: status {status}, expected 1")
    check(out == BANNER_OUT and err == BANNER_ERR + message, "-n 4000000000: banner then one error line",
          repr(out) + " " + repr(err))
    status, out, err = run(command, ["-q", "-n", "4000000000"])
    check((status, out, err) == (1, "", message), "-q -n 4000000000: only the error line", repr((status, out, err)))


def case_accepted_counts(command, _):
    # Each command line's run count, read from the first flavor's first timed run.
    for args, count in (([], 5), (["-n", "3x"], 3), (["-n", " 4"], 4), (["-n", "2", "-n", "7"], 7),
                        (["operand", "-n", "2", "word"], 2), (["-n", "+6"], 6)):
        err, stated = first_timed_run_count(command, args)
        check(stated == count, f"{args}: expected {count} timed runs, program states {stated}", repr(err))
        check(err.startswith(BANNER_ERR + "Beginning cache-load run for flavor 'generic'...\r"),
              f"{args}: expected banner and cache-load run first", repr(err))


def case_hostile_arguments(command, _):
    # Malformed input ends in one clear line and status 1, or is ignored like any operand:
    # never a crash, a hang or a flood of output.
    long_digits = "9" * 100000
    status, out, err = run(command, ["-n", long_digits])
    check((status, out) == (1, "") and err == f"Invalid number '{long_digits}' provided for -n option.\n",
          "-n with 100000 digits: one 'Invalid number' line, status 1", repr(err[:80]))
    raw = subprocess.run(command + [b"-n", b"\xff\xfe\x80"], capture_output=True, timeout=SHORT_SECONDS)
    check(raw.returncode == 1 and raw.stdout == b"" and
          raw.stderr == b"Invalid number '\xff\xfe\x80' provided for -n option.\n",
          "-n with bytes that are not ASCII: echoed unchanged, status 1", repr(raw.stderr))
    status, out, err = run(command, ["-" + "z" * 5000])
    check(status == 0 and out == HELP and err.count("\n") == 1,
          "5000 unknown option letters: one diagnostic and the help", repr(err[:200]))
    # "--" ends the options: what follows are operands, ignored; so are thousands of them.
    for args, count in ((["--", "-n", "0", "-h"], 5), (["-n", "2", "-n", "3", "-n", "4"], 4),
                        (["word"] * 5000 + ["-n", "2"] + ["é" * 1000], 2)):
        err, stated = first_timed_run_count(command, args)
        check(stated == count, f"{args[:6]}...: expected {count} timed runs, program states {stated}", repr(err[:300]))


def parse_results(out):
    """The averages in printed order and the recommendation, from a complete run."""
    check(out.startswith(BANNER_OUT + "\nResults:\n"), "results: banner line, empty line, 'Results:'", repr(out))
    lines = out.split("\n")
    averages = [(m.group(1), int(m.group(2))) for m in map(AVERAGE_LINE.fullmatch, lines) if m]
    check(lines[3:3 + len(averages)] == [f"Average for flavor '{n}' is {a} millseconds of CPU time."
                                         for n, a in averages], "results: average lines follow 'Results:'", out)
    tail = lines[3 + len(averages):]
    recommended = RECOMMENDATION.fullmatch(tail[1]) if len(tail) == 3 else None
    check(tail[0:1] == [""] and recommended is not None and tail[2:] == [""],
          "results: empty line and the recommendation close the output", repr(tail))
    if averages and recommended:
        best = min(averages, key=lambda item: item[1])  # min keeps the first of equals
        check((recommended.group(1), int(recommended.group(2))) == best,
              f"results: recommendation should be {best}", recommended.group(0))
    return averages


def no_core_dump():
    # A program ended by a signal would leave a core file (the emulator writes one too).
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def case_write_failures(command, _):
    # Output that cannot be written is a failure: one line naming it, status 1. A pipe
    # without reader still ends the program by SIGPIPE.
    no_space = "quellmark: cannot write standard output: No space left on device\n"
    bad_descriptor = "quellmark: cannot write standard output: Bad file descriptor\n"
    # (arguments, standard output, status, the error stream's last line, what precedes it)
    cases = [
        (["-h"], "/dev/full", 1, no_space, ""),
        (["-l"], "closed", 1, bad_descriptor, ""),
        (["-h"], "pipe without reader", -signal.SIGPIPE, "", ""),
        (["-q", "-n", "1"], "/dev/full", 1, no_space, ""),
        (["-q", "-n", "1"], "closed", 1, bad_descriptor, ""),
        (["-n", "1"], "/dev/full", 1, no_space, "banner and progress"),
        # The allocation that fails after the banner sets errno too: the reason stays the write's.
        (["-n", "4294967295"], "/dev/full", 1, no_space, "banner and the memory message"),
    ]
    for args, target, expected_status, message, before in cases:
        stdout = None
        if target == "/dev/full":
            stdout = os.open("/dev/full", os.O_WRONLY)
        elif target == "pipe without reader":
            read_end, stdout = os.pipe()
            os.close(read_end)

        def prepare_child():
            no_core_dump()
            if target == "closed":
                os.close(1)

        try:
            result = subprocess.run(command + args, stdout=stdout, stderr=subprocess.PIPE, preexec_fn=prepare_child,
                                    timeout=FULL_RUN_SECONDS)
        finally:
            if stdout is not None:
                os.close(stdout)
        err = result.stderr.decode("utf-8", "replace")
        # Banner and progress lines hold no colon; one failure line closes the stream.
        expected = (re.escape(BANNER_ERR) + r"[^:]*" if before else "") + re.escape(message)
        check(result.returncode == expected_status and re.fullmatch(expected, err),
              f"{args} > {target}: expected status {expected_status} and {message!r}",
              f"status {result.returncode}, error stream {err[-300:]!r}")


def case_sent_signals(command, _):
    # A SIGFPE or SIGILL sent by another process is no missing instruction: the program
    # ends by it, skipping nothing. Standard output and the error stream share one pipe,
    # as in a log redirected with 2>&1: the lines written before the kill must all be
    # there, in the order in which they were written.
    marker = "Beginning test run 1 of 2 for flavor 'generic'...\r"
    expected_start = BANNER_ERR + BANNER_OUT + "Beginning cache-load run for flavor 'generic'...\r"
    for signal_number in (signal.SIGFPE, signal.SIGILL):
        process = subprocess.Popen(command + ["-n", "2"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   preexec_fn=no_core_dump)
        text = b""
        deadline = time.monotonic() + SHORT_SECONDS
        try:
            while marker.encode() not in text and time.monotonic() < deadline:
                ready, _, _ = select.select([process.stdout], [], [], 1.0)
                chunk = os.read(process.stdout.fileno(), 4096) if ready else b""
                if ready and not chunk:
                    break
                text += chunk
            # Without the marker there is nothing to test: end the program at once.
            process.send_signal(signal_number if marker.encode() in text else signal.SIGKILL)
            text += process.stdout.read()
            status = process.wait(timeout=SHORT_SECONDS)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
        log = text.decode("utf-8", "replace")
        name = signal.Signals(signal_number).name
        check(status == -signal_number, f"{name} sent during a run: status {status}, expected {-signal_number}",
              repr(log[-300:]))
        check(log.startswith(expected_start), f"{name}: log should start with the banner lines in order",
              repr(log[:300]))
        check("skipping" not in log and "Results:" not in log, f"{name}: nothing skipped, no results", repr(log))


def case_full_run(command, _):
    status, out, err = run(command, ["-n", "1"], FULL_RUN_SECONDS)
    check(status == 0, f"-n 1: status {status}, expected 0", err[-500:])
    averages = parse_results(out)
    check([name for name, _ in averages] == FLAVORS, "-n 1: one average per flavor in table order",
          repr([name for name, _ in averages]))
    expected_err = BANNER_ERR + "".join(
        f"Beginning test run 1 of 1 for flavor '{name}'...\r"
        f"Test run 1 for flavor '{name}' used # milliseconds of CPU time.\n" for name in FLAVORS)
    check(re.sub(r"used \d+ milliseconds", "used # milliseconds", err) == expected_err,
          "-n 1: one timed run and no cache-load run per flavor", repr(err))


def case_quiet(command, _):
    status, out, err = run(command, ["-q", "-n", "1"], FULL_RUN_SECONDS)
    check(status == 0, f"-q -n 1: status {status}, expected 0")
    check(err == "", "-q -n 1: nothing on the error stream", repr(err))
    check(out.count("\n") == 1 and out.endswith("\n") and out[:-1] in FLAVORS,
          "-q -n 1: exactly one line, a flavor's name", repr(out))


def read_extensions(path):
    """Flavor -> the extensions its build uses, as the instruction audit found them."""
    used = {}
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            if line.strip():
                name, *extensions = line.split()
                used[name] = set(extensions)
    check(sorted(used) == sorted(FLAVORS), f"{path}: expected the flavors {sorted(FLAVORS)}, found {sorted(used)}")
    return used


def case_emulated_cpu(command, options):
    # The real program on an emulated processor: exactly the flavors whose builds use no
    # extension that the processor lacks are measured, every other one is skipped with
    # its message, and the benchmark still ends with status 0.
    used = read_extensions(options.extensions)
    has = CPU_EXTENSIONS[options.cpu]
    expected = [name for name in FLAVORS if used.get(name, {"?"}) <= has]
    status, out, err = run(command, ["-n", "1"], FULL_RUN_SECONDS)
    check(status == 0, f"-cpu {options.cpu}: status {status}, expected 0", err[-500:])
    measured = [name for name, _ in parse_results(out)]
    skipped = [name for name in FLAVORS if SKIP.format(name) in err]
    check(measured == expected, f"-cpu {options.cpu}: measured {measured}, expected {expected}")
    check(skipped == [name for name in FLAVORS if name not in expected],
          f"-cpu {options.cpu}: skipped {skipped}, expected all but {expected}")
    print(f"-cpu {options.cpu}: {len(measured)} measured ({', '.join(measured)}), {len(skipped)} skipped")


CASES = {
    "help": case_help,
    "licence": case_licence,
    "parser_diagnostics": case_parser_diagnostics,
    "rejected_counts": case_rejected_counts,
    "unallocatable_count": case_unallocatable_count,
    "accepted_counts": case_accepted_counts,
    "hostile_arguments": case_hostile_arguments,
    "sent_signals": case_sent_signals,
    "write_failures": case_write_failures,
    "full_run": case_full_run,
    "quiet": case_quiet,
    "emulated_cpu": case_emulated_cpu,
}


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        sys.exit(__doc__)
    split = argv.index("--")
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--cpu", choices=sorted(CPU_EXTENSIONS))
    parser.add_argument("--extensions")
    parser.add_argument("--flavor-list", required=True)
    options = parser.parse_args(argv[:split])
    with open(options.flavor_list, encoding="utf-8") as names:
        FLAVORS.extend(line.split()[0] for line in names if line.strip())
    command = argv[split + 1:]
    CASES[options.case](command, options)
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{options.case}: {'failed' if failures else 'passed'}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
