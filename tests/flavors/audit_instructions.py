#!/usr/bin/env python3
"""Instruction audit of the flavor builds.

Disassembles each flavor's object code and sorts every instruction into the extension it
needs. Fails if a build uses an extension outside the set its processor target allows, or
any instruction that no build may use (x87, MMX, 3DNow!, SSE3 and later, division).
Prints which extensions each flavor really uses and writes them to a summary file that the
emulator tests read to know which flavors must run on a processor without SSE.

usage: audit_instructions.py SUMMARY_FILE OBJDUMP name=archive [name=archive ...]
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
THREE_DNOW = re.compile(r"^(femms|pf\w+|pi2f[dw]|pavgusb|pmulhrw|pswapd|prefetchw?)$")
SSE3_AND_LATER = re.compile(
    r"^(addsubp[sd]|hadd|hsub|lddqu|movddup|movs[hl]dup|fisttp|monitor|mwait|pshufb|phadd|phsub|"
    r"pmaddubsw|pmulhrsw|psign|pabs|palignr|pblend|blendv?p|pmov[sz]x|ptest|pmins[bd]|pmaxs[bd]|"
    r"pminu[wd]|pmaxu[wd]|pmulld|pmuldq|pcmpeqq|pcmpgtq|packusdw|pextr[bdq]|pinsr[bdq]|extractps|"
    r"insertps|round[ps][sd]|dpp[sd]|mpsadbw|phminposuw|crc32|popcnt|pcmp[ei]str|lzcnt|tzcnt|andn|"
    r"bextr|bls|bzhi|pdep|pext|sarx|shlx|shrx|rorx|movbe|extrq|insertq|movnts[sd]|v\w+)")
DIVISION = re.compile(r"^(i?div[bwlq]?|div[ps][sd])$")


def classify(mnemonic, operands):
    if DIVISION.match(mnemonic):
        return "division"
    if mnemonic.startswith("f") and mnemonic not in ("femms",):
        return "x87"
    if mnemonic.startswith("cmov"):
        return "CMOV"
    if THREE_DNOW.match(mnemonic):
        return "3DNow!"
    if SSE3_AND_LATER.match(mnemonic):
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


def audit(objdump, archive):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", archive], check=True,
                          capture_output=True, text=True).stdout
    used = {}
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) < 2 or not re.match(r"^\s*[0-9a-f]+:$", parts[0]):
            continue
        fields = parts[1].split(None, 1)
        if not fields:
            continue
        mnemonic = fields[0]
        if mnemonic in ("rep", "repz", "repnz", "lock", "data16") and len(fields) > 1:
            fields = fields[1].split(None, 1)
            mnemonic = fields[0]
        operands = fields[1] if len(fields) > 1 else ""
        extension = classify(mnemonic, operands)
        if extension:
            used.setdefault(extension, {}).setdefault(mnemonic, 0)
            used[extension][mnemonic] += 1
    return used


def main():
    summary_path, objdump, pairs = sys.argv[1], sys.argv[2], sys.argv[3:]
    failed = False
    summary = []
    for pair in pairs:
        name, archive = pair.split("=", 1)
        used = audit(objdump, archive)
        allowed = ALLOWED.get(name, FULL)
        bad = sorted(ext for ext in used if ext not in allowed or ext in FORBIDDEN)
        extensions = sorted(ext for ext in used if ext not in FORBIDDEN)
        detail = "; ".join(f"{ext}: " + ", ".join(f"{m} x{n}" for m, n in sorted(used[ext].items()))
                           for ext in sorted(used))
        print(f"{name:13} uses {' '.join(extensions) or 'no extension'}" + (f"  ({detail})" if detail else ""))
        if bad:
            print(f"{name:13} FAILS: not allowed here: {', '.join(bad)}")
            failed = True
        summary.append(f"{name} {' '.join(extensions)}".rstrip())
    with open(summary_path, "w") as out:
        out.write("\n".join(summary) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
