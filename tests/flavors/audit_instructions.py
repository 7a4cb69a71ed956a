#!/usr/bin/env python3
"""Instruction audit of the flavor builds.

Disassembles each flavor's object code and sorts every instruction into the extension it
needs. Fails if a build uses an extension outside the set its processor target allows, or
any instruction that no build may use (x87, MMX, 3DNow!, SSE3 and later, division).
Prints which extensions each flavor really uses and writes them to a summary file that the
emulator tests read to know which flavors must run on a processor without SSE.

usage: audit_instructions.py SUMMARY_FILE NO_SSE_FILE OBJDUMP name=archive [name=archive ...]
SUMMARY_FILE receives one line per flavor (its name, then the extensions it uses);
NO_SSE_FILE the names of the flavors that use neither SSE nor SSE2, one a line: those a
processor with CMOV but without SSE can run.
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
    summary_path, no_sse_path, objdump, pairs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    no_sse = []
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
        if not {"SSE", "SSE2"} & set(extensions):
            no_sse.append(name)
    with open(summary_path, "w") as out:
        out.write("\n".join(summary) + "\n")
    with open(no_sse_path, "w") as out:
        out.write("\n".join(no_sse) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
