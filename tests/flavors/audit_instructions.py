#!/usr/bin/env python3
"""Instruction audit of the 32-bit program and its flavor builds.

1. Each flavor build (its archive): sorts every instruction into the extension it needs
   and fails if a build uses an extension outside the set its processor target allows, or
   any instruction that no build may use (x87, MMX, 3DNow!, SSE3 and later, division).
   The builds for processors without CMOV (generic, k6-3, c3) must also be free of
   everything else newer than the Pentium (long NOPs, ENDBR32, ...).
2. The whole linked program: every instruction outside the flavor builds' functions must
   be one the Pentium has. Fails on CMOVcc, FCMOVcc, FCOMI/FUCOMI, ENDBR32, long NOPs and
   hints (0F 18 to 0F 1F), MMX, SSE or later, and the other P6 additions. qemu executes
   most of these on any processor model, so only the disassembly proves their absence.
3. Prints which flavors compile to identical machine code (the builds' own names masked):
   a near-tie between identical builds is noise.

usage: audit_instructions.py SUMMARY_FILE GROUPS_FILE OBJDUMP PROGRAM name=archive ...
SUMMARY_FILE receives one line per flavor (its name, then the extensions it uses),
GROUPS_FILE one line per set of flavors with identical machine code (their names).
"""
import re
import subprocess
import sys

# Extensions each flavor may use (what its target has, within the builds' common limits).
ALLOWED = {
    "generic": set(), "k6-3": set(), "c3": set(),
    "i686": {"CMOV"}, "athlon": {"CMOV"},
    "pentium3m": {"CMOV", "SSE"}, "athlon-xp": {"CMOV", "SSE"}, "c3-2": {"CMOV", "SSE"},
}
FULL = {"CMOV", "SSE", "SSE2"}
FORBIDDEN = {"x87", "MMX", "3DNow!", "SSE3+", "division"}

SSE_ON_XMM = {
    "movaps", "movups", "movss", "movlps", "movhps", "movhlps", "movlhps", "movmskps", "movntps",
    "addps", "addss", "subps", "subss", "mulps", "mulss", "divps", "divss", "rcpps", "rcpss",
    "sqrtps", "sqrtss", "rsqrtps", "rsqrtss", "maxps", "maxss", "minps", "minss", "comiss", "ucomiss",
    "andps", "andnps", "orps", "xorps", "shufps", "unpckhps", "unpcklps", "cvtpi2ps", "cvtsi2ss",
    "cvtps2pi", "cvttps2pi", "cvtss2si", "cvttss2si",
}
SSE_OTHER = {"ldmxcsr", "stmxcsr", "sfence", "prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2"}
SSE2_OTHER = {"lfence", "mfence", "clflush", "movnti"}
THREE_DNOW = re.compile(r"(femms|pf[a-z0-9]+|pi2f[dw]|pavgusb|pmulhrw|pswapd|prefetchw?)")
# Matched against the whole mnemonic (AT&T suffixes included where they occur).
SSE3_AND_LATER = re.compile(
    r"(addsubp[sd]|hadd[a-z]*|hsub[a-z]*|lddqu|movddup|movs[hl]dup|fisttp[a-z]*|monitor|mwait|pshufb|"
    r"phadd[a-z]*|phsub[a-z]*|pmaddubsw|pmulhrsw|psign[bwd]|pabs[bwd]|palignr|pblend[a-z]*|blendv?p[sd]|"
    r"pmov[sz]x[a-z]*|ptest|pmins[bd]|pmaxs[bd]|pminu[wd]|pmaxu[wd]|pmulld|pmuldq|pcmpeqq|pcmpgtq|"
    r"packusdw|pextr[bdq]|pinsr[bdq]|extractps|insertps|round[ps][sd]|dpp[sd]|mpsadbw|phminposuw|"
    r"crc32[a-z]*|popcnt[a-z]*|pcmp[ei]str[im]|lzcnt[a-z]*|tzcnt[a-z]*|andn[lq]?|bextr[a-z]*|bls[a-z]+|"
    r"bzhi[a-z]*|pdep[a-z]*|pext[lq]?|sarx[a-z]*|shlx[a-z]*|shrx[a-z]*|rorx[a-z]*|movbe[a-z]*|extrq|"
    r"insertq|movnts[sd]|v[a-z0-9]+)")
DIVISION = re.compile(r"(i?div[bwlq]?|div[ps][sd])")

# Newer than the Pentium besides the extensions above: the P6's x87 compares and moves, and
# its system instructions.
P6_X87 = re.compile(r"(fcmov[a-z]+|f(u)?comip?)")
P6_OTHER = {"sysenter", "sysexit", "fxsave", "fxrstor", "rdpmc"}
PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}

FLAVOR_NAMESPACE = "quellmark_flavor_"


def classify(mnemonic, operands):
    if DIVISION.fullmatch(mnemonic):
        return "division"
    if mnemonic.startswith("f") and mnemonic not in ("femms",):
        return "x87"
    if mnemonic.startswith("cmov"):
        return "CMOV"
    if THREE_DNOW.fullmatch(mnemonic):
        return "3DNow!"
    if SSE3_AND_LATER.fullmatch(mnemonic):
        return "SSE3+"
    if "%mm" in operands or mnemonic == "emms":
        return "MMX"
    if mnemonic in SSE_OTHER:
        return "SSE"
    if mnemonic in SSE2_OTHER:
        return "SSE2"
    if "%xmm" in operands:
        return "SSE" if mnemonic in SSE_ON_XMM else "SSE2"
    if "%ymm" in operands or "%zmm" in operands:
        return "SSE3+"
    return None


def newer_than_pentium(code, mnemonic, operands):
    """Why the instruction (its bytes, mnemonic and operands) is not a Pentium's, or None."""
    opcode = code
    while opcode and opcode[0] in PREFIXES:
        opcode = opcode[1:]
    if len(opcode) >= 2 and opcode[0] == 0x0F and 0x18 <= opcode[1] <= 0x1F:
        return "ENDBR32" if mnemonic.startswith("endbr") else "long NOP or hint (0F 18 to 0F 1F)"
    if P6_X87.fullmatch(mnemonic):
        return "FCMOV/FCOMI"
    if mnemonic in P6_OTHER:
        return "P6 system instruction"
    extension = classify(mnemonic, operands)
    if extension in ("x87", "division"):
        return None
    return extension


def instructions(objdump, path, *options):
    """(address, code bytes, mnemonic, operands, line) of each instruction objdump shows."""
    text = subprocess.run([objdump, "-d", "--insn-width=16", *options, path], check=True,
                          capture_output=True, text=True).stdout
    for line in text.splitlines():
        parts = line.split("\t")
        found = re.match(r"^\s*([0-9a-f]+):$", parts[0])
        if len(parts) < 3 or not found:
            continue
        code = bytes.fromhex(parts[1].replace(" ", ""))
        fields = parts[2].split(None, 1)
        if not fields:
            continue
        mnemonic = fields[0]
        if mnemonic in ("rep", "repz", "repnz", "lock", "data16", "notrack") and len(fields) > 1:
            fields = fields[1].split(None, 1)
            mnemonic = fields[0]
        operands = fields[1] if len(fields) > 1 else ""
        yield int(found.group(1), 16), code, mnemonic, operands, line


def audit_flavor(objdump, name, archive):
    """Extension -> mnemonic -> count, and the instructions newer than the Pentium."""
    used = {}
    post_pentium = []
    for _address, code, mnemonic, operands, line in instructions(objdump, archive):
        extension = classify(mnemonic, operands)
        if extension:
            used.setdefault(extension, {}).setdefault(mnemonic, 0)
            used[extension][mnemonic] += 1
        if not ALLOWED.get(name, FULL) and newer_than_pentium(code, mnemonic, operands):
            post_pentium.append(line.strip())
    return used, post_pentium


def machine_code(objdump, archive, flavor_id):
    """The build's disassembly with relocations, its own names masked, so that two builds
    compare equal exactly when their machine code is the same."""
    text = subprocess.run([objdump, "-d", "-r", "--insn-width=16", archive], check=True,
                          capture_output=True, text=True).stdout
    namespace = FLAVOR_NAMESPACE + flavor_id
    text = text.replace(f"{len(namespace)}{namespace}", "<build>").replace(namespace, "<build>")
    return [line for line in text.splitlines() if not line.startswith("In archive")]


def flavor_ranges(objdump, program):
    """Address ranges of the flavor builds' functions in the linked program."""
    text = subprocess.run([objdump, "-t", program], check=True, capture_output=True, text=True).stdout
    ranges = []
    for line in text.splitlines():
        # "08049000 l     F .text\t00000123 name": address, seven flag columns, section, size.
        found = re.match(r"^([0-9a-f]+) .{6}F \S+\t([0-9a-f]+) (\S+)$", line)
        if found and FLAVOR_NAMESPACE in found.group(3):
            start, size = int(found.group(1), 16), int(found.group(2), 16)
            ranges.append((start, start + size))
    return sorted(ranges)


def audit_program(objdump, program):
    """The instructions outside the flavor builds that the Pentium lacks (with the reason),
    and how many instructions were checked and skipped."""
    ranges = flavor_ranges(objdump, program)
    problems = []
    checked = skipped = 0
    index = 0
    for address, code, mnemonic, operands, line in instructions(objdump, program):
        while index < len(ranges) and ranges[index][1] <= address:
            index += 1
        if index < len(ranges) and ranges[index][0] <= address:
            skipped += 1
            continue
        checked += 1
        reason = newer_than_pentium(code, mnemonic, operands)
        if reason:
            problems.append((reason, line.strip()))
    return problems, checked, skipped


def main():
    summary_path, groups_path, objdump, program, pairs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
    failed = False

    summary = []
    code_of = {}
    for pair in pairs:
        name, archive = pair.split("=", 1)
        flavor_id = re.search(r"libquellmark_flavor_([a-z0-9_]+)\.a$", archive).group(1)
        used, post_pentium = audit_flavor(objdump, name, archive)
        allowed = ALLOWED.get(name, FULL)
        bad = sorted(ext for ext in used if ext not in allowed or ext in FORBIDDEN)
        extensions = sorted(ext for ext in used if ext not in FORBIDDEN)
        detail = "; ".join(f"{ext}: " + ", ".join(f"{m} x{n}" for m, n in sorted(used[ext].items()))
                           for ext in sorted(used))
        print(f"{name:13} uses {' '.join(extensions) or 'no extension'}" + (f"  ({detail})" if detail else ""))
        if bad:
            print(f"{name:13} FAILS: not allowed here: {', '.join(bad)}")
            failed = True
        if post_pentium:
            print(f"{name:13} FAILS: {len(post_pentium)} instructions newer than the Pentium, e.g. {post_pentium[0]}")
            failed = True
        summary.append(f"{name} {' '.join(extensions)}".rstrip())
        code_of[name] = machine_code(objdump, archive, flavor_id)
    with open(summary_path, "w") as out:
        out.write("\n".join(summary) + "\n")

    groups = []
    for name, code in code_of.items():
        for group in groups:
            if code_of[group[0]] == code:
                group.append(name)
                break
        else:
            groups.append([name])
    print(f"\n{len(groups)} distinct builds; identical machine code:")
    for group in groups:
        if len(group) > 1:
            print("  " + " = ".join(group))
    if all(len(group) == 1 for group in groups):
        print("  none")
    with open(groups_path, "w") as out:
        out.write("".join(" ".join(group) + "\n" for group in groups if len(group) > 1))

    problems, checked, skipped = audit_program(objdump, program)
    print(f"\nwhole program: {checked} instructions outside the flavor builds checked, {skipped} inside skipped")
    if checked == 0 or skipped == 0:
        print("FAILS: the program's disassembly or its flavor builds were not found")
        failed = True
    for reason, line in problems[:40]:
        print(f"FAILS: newer than the Pentium ({reason}): {line}")
    if problems:
        print(f"FAILS: {len(problems)} instructions outside the flavor builds are newer than the Pentium")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
