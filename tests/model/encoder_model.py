#!/usr/bin/env python3
"""Bit-exact reference model of the quellmark encoder, written for clarity, not speed.

It is an independent second reading of the encoder's arithmetic: every step is
written out with the named saturating operators in the order the algorithm
gives, so that a frame from the C++ encoder can be checked byte for byte.
Python integers are unbounded, so every operator here narrows its result to
the stated width explicitly.

    python3 encoder_model.py --self-test     checks the model against known values
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import model_tables  # noqa: E402

# ---------------------------------------------------------------------------
# Saturating operators
# ---------------------------------------------------------------------------

MAX_16 = 32767
MIN_16 = -32768
MAX_32 = 0x7FFFFFFF
MIN_32 = -0x80000000

# Set to 1 by any operator that saturates; never cleared by the encoder.
saturation_flag = 0


def _set_flag():
    global saturation_flag
    saturation_flag = 1


def wrap16(x):
    """Plain two's-complement narrowing to 16 bits."""
    return ((x + 0x8000) & 0xFFFF) - 0x8000


def wrap32(x):
    """Plain two's-complement narrowing to 32 bits."""
    return ((x + 0x80000000) & 0xFFFFFFFF) - 0x80000000


def sat16(x):
    if x > MAX_16:
        _set_flag()
        return MAX_16
    if x < MIN_16:
        _set_flag()
        return MIN_16
    return x


def sat32(x):
    if x > MAX_32:
        _set_flag()
        return MAX_32
    if x < MIN_32:
        _set_flag()
        return MIN_32
    return x


def add(a, b):
    return sat16(a + b)


def sub(a, b):
    return sat16(a - b)


def negate(a):
    return MAX_16 if a == MIN_16 else -a


def abs_s(a):
    if a == MIN_16:
        return MAX_16
    return -a if a < 0 else a


def shl(a, n):
    if n < 0:
        return shr(a, 16 if n < -16 else -n)
    if n > 15:
        if a == 0:
            return 0
        _set_flag()
        return MAX_16 if a > 0 else MIN_16
    r = a << n
    if r > MAX_16 or r < MIN_16:
        _set_flag()
        return MAX_16 if a > 0 else MIN_16
    return r


def shr(a, n):
    if n < 0:
        return shl(a, 16 if n < -16 else -n)
    if n >= 15:
        return -1 if a < 0 else 0
    return a >> n


def L_mult(a, b):
    if a == MIN_16 and b == MIN_16:
        _set_flag()
        return MAX_32
    return a * b * 2


def L_mult0(a, b):
    return a * b


def L_add(a, b):
    return sat32(a + b)


def L_sub(a, b):
    return sat32(a - b)


def L_mac(acc, a, b):
    return L_add(acc, L_mult(a, b))


def L_shl(a, n):
    if n <= 0:
        return L_shr(a, 32 if n < -32 else -n)
    for _ in range(n):
        if a > 0x3FFFFFFF:
            _set_flag()
            return MAX_32
        if a < -0x40000000:
            _set_flag()
            return MIN_32
        a *= 2
    return a


def L_shr(a, n):
    if n < 0:
        return L_shl(a, 32 if n < -32 else -n)
    if n > 30:
        return -1 if a < 0 else 0
    return a >> n


def extract_l(a):
    return wrap16(a)


def extract_h(a):
    return wrap16(a >> 16)


def L_deposit_h(a):
    return a * 65536


def L_deposit_l(a):
    return a


def round_fx(a):
    """The rounding extraction `round` (not Python's round)."""
    return extract_h(L_add(a, 32768))


def norm_s(a):
    if a == 0:
        return 0
    if a == -1:
        return 15
    if a < 0:
        a = -1 - a
    n = 0
    while a < 16384:
        a <<= 1
        n += 1
    return n


# ---------------------------------------------------------------------------
# Tables computed from their formulas
# ---------------------------------------------------------------------------


def _round_half_up(x):
    return int(math.floor(x + 0.5))


CORE_MATRIX = tuple(
    _round_half_up(10485.76 * math.cos(math.pi * (2 * i + 1) * (2 * k + 1) / 40))
    for i in range(10) for k in range(10))


def _rotation_table(length):
    table = []
    for j in range(length // 2):
        t = math.pi * (2 * j + 1) / (4 * length)
        table.append(_round_half_up(29828.12 * math.cos(t)))
        table.append(-_round_half_up(29828.12 * math.sin(t)))
    return tuple(table)


ROTATION_TABLES = {length: _rotation_table(length) for length in (20, 40, 80, 160, 320)}
ROTATION_TABLES[640] = tuple(model_tables.ROTATION_640)

RMS_INVERSE = tuple(
    min(32767, int(math.floor(32768 * 2 ** ((24 - i) / 2) + 0.5))) for i in range(64))

ANALYSIS_WINDOW = model_tables.ANALYSIS_WINDOW
POWER_DIFF_LEN_TABLE = model_tables.POWER_DIFF_LEN_TABLE
POWER_DIFF_CODE_TABLE = model_tables.POWER_DIFF_CODE_TABLE
VQ_LENGTH_TABLES = model_tables.VQ_LENGTH_TABLES
VQ_CODE_TABLES = model_tables.VQ_CODE_TABLES

CATEGORY_BIT_ESTIMATE = (52, 47, 43, 37, 29, 22, 16, 0)
COEFS_PER_VECTOR = (2, 2, 2, 4, 4, 5, 5, 1)
VECTORS_PER_REGION = (10, 10, 10, 5, 5, 4, 4, 20)
MAX_LEVEL = (13, 9, 6, 4, 3, 2, 1, 1)
STEP_INVERSE = (23167, 16384, 11585, 8192, 5793, 4096, 2896, 2896)
LEVEL_OFFSET = (2457, 2703, 2949, 3195, 3440, 3686, 4096, 4096)
LEVEL_OFFSET_FRAC = (2, 1, 0, 0, 3, 2, 0, 0)

FRAME_SAMPLES = 640
FRAME_BITS = 960
REGION_COUNT = 28
REGION_SIZE = 20

# ---------------------------------------------------------------------------
# Windowing, normalization shift, transform
# ---------------------------------------------------------------------------


def window_and_fold(h, x):
    w = ANALYSIS_WINDOW
    v = [0] * 640
    for i in range(320):
        acc = L_mult(w[319 - i], h[319 - i])
        acc = L_mac(acc, w[320 + i], h[320 + i])
        v[i] = round_fx(acc)
    for i in range(320):
        acc = L_mult(w[639 - i], x[i])
        acc = L_mac(acc, negate(w[i]), x[639 - i])
        v[320 + i] = round_fx(acc)
    return v


def choose_norm_shift(v):
    max_magnitude = 0
    for value in v:
        a = abs_s(value)
        if sub(a, max_magnitude) > 0:
            max_magnitude = a
    if sub(max_magnitude, 14000) >= 0:
        shift = 0
    else:
        m = max_magnitude
        if sub(m, 438) < 0:
            m = add(m, 1)
        t = extract_l(L_shr(L_mult(m, 9587), 20))
        shift = 9 if t == 0 else sub(norm_s(t), 6)
    magnitude_sum = 0
    for value in v:
        magnitude_sum = L_add(magnitude_sum, abs_s(value))
    if L_shr(magnitude_sum, 7) > max_magnitude:
        shift = sub(shift, 1)
    return shift


def apply_norm_shift(v, shift):
    for k in range(640):
        v[k] = shl(v[k], shift)


def dct_iv_640(v):
    data = list(v)
    # Butterflies: six halvings of the block length, 640 down to 20.
    for s in range(6):
        length = 640 >> s
        out = [0] * 640
        for b in range(1 << s):
            base = b * length
            for k in range(length // 2):
                a = data[base + 2 * k]
                d = data[base + 2 * k + 1]
                out[base + k] = extract_l(L_shr(L_add(a, d), 1))
                out[base + length - 1 - k] = extract_l(L_shr(L_sub(a, d), 1))
        data = out
    # 10-point DCT-IV of each group of ten.
    m = CORE_MATRIX
    out = [0] * 640
    for g in range(64):
        u = data[10 * g:10 * g + 10]
        for k in range(10):
            acc = L_mult(m[k], u[0])
            for i in range(1, 10):
                acc = L_mac(acc, m[10 * i + k], u[i])
            out[10 * g + k] = round_fx(acc)
    data = out
    # Rotations: merge pairs of halves, block length 20 up to 640.
    for r in range(6):
        length = 20 << r
        table = ROTATION_TABLES[length]
        half = length // 2
        out = [0] * 640
        for b in range(32 >> r):
            base = b * length
            p = data[base:base + half]
            q = data[base + half:base + length]
            for m_ in range(length // 4):
                c0, s0 = table[4 * m_], table[4 * m_ + 1]
                c1, s1 = table[4 * m_ + 2], table[4 * m_ + 3]
                out[base + 2 * m_] = round_fx(
                    L_add(L_mult(c0, p[2 * m_]), L_mult(negate(s0), q[2 * m_])))
                out[base + length - 1 - 2 * m_] = round_fx(
                    L_add(L_mult(s0, p[2 * m_]), L_mult(c0, q[2 * m_])))
                out[base + 2 * m_ + 1] = round_fx(
                    L_add(L_mult(c1, p[2 * m_ + 1]), L_mult(s1, q[2 * m_ + 1])))
                out[base + length - 2 - 2 * m_] = round_fx(
                    L_add(L_mult(s1, p[2 * m_ + 1]), L_mult(negate(c1), q[2 * m_ + 1])))
        data = out
    return data


# ---------------------------------------------------------------------------
# Region powers
# ---------------------------------------------------------------------------


def measure_region_powers(coefs, norm_shift, region_count):
    idx = [0] * region_count
    for r in range(region_count):
        energy = 0
        for c in coefs[REGION_SIZE * r:REGION_SIZE * r + REGION_SIZE]:
            energy = L_add(energy, L_mult0(c, c))
        exponent = 0
        while energy & 0x7FFF0000:
            energy = L_shr(energy, 1)
            exponent = add(exponent, 1)
        t = L_sub(energy, 32767)
        g = add(exponent, 15)
        while t <= 0 and g >= 0:
            energy = L_shl(energy, 1)
            t = L_sub(energy, 32767)
            exponent = wrap16(exponent - 1)
            g = add(exponent, 15)
        if L_sub(L_shr(energy, 1), 28963) >= 0:
            exponent = add(exponent, 1)
        idx[r] = extract_l(L_sub(L_add(L_sub(exponent, wrap16(2 * norm_shift)), 35), 24))
    return idx


def code_region_powers(idx, region_count):
    """Constrains, clamps and codes the indices in place; returns codes, lengths, total."""
    for r in range(region_count - 2, -1, -1):
        t = sub(idx[r + 1], 11)
        if sub(idx[r], t) < 0:
            idx[r] = t
    if idx[0] < -6:
        idx[0] = -6
    elif idx[0] > 24:
        idx[0] = 24
    for r in range(1, region_count):
        if idx[r] < -15:
            idx[r] = -15
        elif idx[r] > 24:
            idx[r] = 24
    power_code = [0] * (region_count + 1)
    power_code_len = [0] * (region_count + 1)
    power_code[0] = add(idx[0], 7)
    power_code_len[0] = 5
    total = 5
    for r in range(1, region_count):
        p = idx[r - 1]
        d = sub(idx[r], p)
        j = add(d, 12)
        if j < 0:
            j = 0
        assert j <= 23, "difference above 11 cannot be coded"
        idx[r] = sub(add(j, p), 12)
        power_code_len[r] = POWER_DIFF_LEN_TABLE[r][j]
        power_code[r] = POWER_DIFF_CODE_TABLE[r][j]
        total = add(total, power_code_len[r])
    return power_code, power_code_len, total


def rebase_region_powers(idx, coefs, norm_shift, region_count):
    base = add(shl(norm_shift, 1), 24)
    for r in range(region_count):
        idx[r] = add(idx[r], base)
    for r in range(region_count):
        s = shr(sub(idx[r], 39), 1)
        if s > 0:
            for k in range(REGION_SIZE * r, REGION_SIZE * r + REGION_SIZE):
                coefs[k] = extract_h(L_shr(L_add(L_deposit_h(coefs[k]), 32768), s))
            idx[r] = sub(idx[r], shl(s, 1))


# ---------------------------------------------------------------------------
# Categorization
# ---------------------------------------------------------------------------


def _limit_category(c):
    return 0 if c < 0 else (7 if c > 7 else c)


def find_category_offset(idx, region_count, bits_left):
    """Returns (category_budget, category_offset)."""
    pivot = 640 if region_count == 28 else 320
    t = sub(bits_left, pivot)
    if t > 0:
        budget = add(pivot, shr(wrap16(t * 5), 3))
    else:
        budget = bits_left
    answer = -32
    step = 32
    threshold = sub(budget, 32)
    while True:
        trial = add(answer, step)
        estimate = 0
        for r in range(region_count):
            c = _limit_category(shr(sub(trial, idx[r]), 1))
            estimate = add(estimate, CATEGORY_BIT_ESTIMATE[c])
        if sub(estimate, threshold) < 0:
            trial = answer
        step = shr(step, 1)
        if step <= 0:
            break
        answer = trial
    return budget, trial


def build_balance_order(idx, region_count, offset, budget):
    """Returns (categorization 0, balance_order)."""
    count = 32 if region_count == 28 else 16

    def bias(r, c):
        return sub(sub(offset, idx[r]), shl(c, 1))

    initial = [_limit_category(shr(sub(offset, idx[r]), 1)) for r in range(region_count)]
    b = 0
    for c in initial:
        b = add(b, CATEGORY_BIT_ESTIMATE[c])
    rich = list(initial)
    lean = list(initial)
    rich_bits = lean_bits = b
    rich_cursor = lean_cursor = count
    rich_region = lean_region = 0
    work = [0] * (2 * count)
    for _ in range(count - 1):
        if sub(add(rich_bits, lean_bits), shl(budget, 1)) <= 0:
            best = 99
            for r in range(region_count):
                if rich[r] > 0:
                    bb = bias(r, rich[r])
                    if sub(bb, best) < 0:
                        best = bb
                        rich_region = r
            rich_cursor = sub(rich_cursor, 1)
            work[rich_cursor] = rich_region
            rich_bits = sub(rich_bits, CATEGORY_BIT_ESTIMATE[rich[rich_region]])
            rich[rich_region] = sub(rich[rich_region], 1)
            rich_bits = add(rich_bits, CATEGORY_BIT_ESTIMATE[rich[rich_region]])
        else:
            best = -99
            for r in range(region_count - 1, -1, -1):
                if lean[r] < 7:
                    bb = bias(r, lean[r])
                    if sub(bb, best) > 0:
                        best = bb
                        lean_region = r
            work[lean_cursor] = lean_region
            lean_cursor = add(lean_cursor, 1)
            lean_bits = sub(lean_bits, CATEGORY_BIT_ESTIMATE[lean[lean_region]])
            lean[lean_region] = add(lean[lean_region], 1)
            lean_bits = add(lean_bits, CATEGORY_BIT_ESTIMATE[lean[lean_region]])
    return rich, work[rich_cursor:rich_cursor + count - 1]


def start_categorization(category, balance_order, region_count):
    """Turns categorization 0 into the starting one in place; returns its number."""
    count = 32 if region_count == 28 else 16
    for i in range(count // 2 - 1):
        r = balance_order[i]
        category[r] = add(category[r], 1)
    return count // 2 - 1


# ---------------------------------------------------------------------------
# Region coding
# ---------------------------------------------------------------------------


def code_region(category, quant_idx, coefs):
    """Returns (region_bit_count, list of 32-bit words as unsigned ints)."""
    d = COEFS_PER_VECTOR[category]
    v = VECTORS_PER_REGION[category]
    m = MAX_LEVEL[category]
    radix = add(m, 1)
    a_ = L_shr(L_mult(STEP_INVERSE[category], RMS_INVERSE[quant_idx]), 1)
    a_ = L_add(a_, 4096)
    a_ = L_shr(a_, 13)
    quant_scale_frac = a_ & 3
    quant_scale = extract_l(L_shr(a_, 2))
    offset = LEVEL_OFFSET[category]
    offset_frac = LEVEL_OFFSET_FRAC[category]
    lengths = VQ_LENGTH_TABLES[category]
    codes = VQ_CODE_TABLES[category]

    words = []
    pending_word = 0          # kept as a signed 32-bit value, as the arithmetic sees it
    pending_room = 32
    bit_count = 0
    pos = 0
    for _ in range(v):
        vector_index = 0
        sign_bits = 0
        nonzero_count = 0
        for _k in range(d):
            x = coefs[pos]
            pos += 1
            a = abs_s(x)
            main = L_shr(L_mult(a, quant_scale), 1)
            low = wrap16(L_mult(a, quant_scale_frac)) >> 1
            low = extract_l(L_add(low, offset_frac)) >> 2
            acc = L_add(L_add(main, offset), low)
            level = extract_l(L_shr(acc, 13))
            if level != 0:
                nonzero_count = add(nonzero_count, 1)
                sign_bits = shl(sign_bits, 1)
                if x > 0:
                    sign_bits = add(sign_bits, 1)
                if sub(level, m) > 0:
                    level = m
            vector_index = wrap16(vector_index * radix)
            vector_index = add(vector_index, level)
        code = codes[vector_index]
        n_bits = add(lengths[vector_index], nonzero_count)
        bit_count = add(bit_count, n_bits)
        codeword = L_add(wrap32(code << nonzero_count), L_deposit_l(sign_bits))
        j = sub(pending_room, n_bits)
        if j >= 0:
            pending_word = L_add(pending_word, wrap32(codeword << j))
            pending_room = j
        else:
            jj = negate(j)
            pending_word = L_add(pending_word, L_shr(codeword, jj))
            words.append(pending_word & 0xFFFFFFFF)
            pending_room = 32 - jj
            pending_word = wrap32(codeword << pending_room)
    words.append(pending_word & 0xFFFFFFFF)
    return bit_count, words


# ---------------------------------------------------------------------------
# Rate control and packing
# ---------------------------------------------------------------------------


def rate_control(category, balance_order, rate_control_index, bits_left, idx, coefs,
                 region_count):
    """Returns (rate_control_index, region_bit_count, region_code_words); category in place."""
    count = 32 if region_count == 28 else 16
    bit_count = [0] * region_count
    code_words = [[] for _ in range(region_count)]

    def code(r):
        if sub(category[r], 7) < 0:
            bit_count[r], code_words[r] = code_region(
                category[r], idx[r], coefs[REGION_SIZE * r:REGION_SIZE * r + REGION_SIZE])
        else:
            bit_count[r] = 0

    total = 0
    for r in range(region_count):
        code(r)
        total = add(total, bit_count[r])
    if sub(total, bits_left) < 0:
        while True:
            rate_control_index = wrap16(rate_control_index - 1)
            r = balance_order[rate_control_index]
            category[r] = sub(category[r], 1)
            total = sub(total, bit_count[r])
            code(r)
            total = add(total, bit_count[r])
            if sub(total, bits_left) >= 0 or rate_control_index <= 0:
                break
    while sub(total, bits_left) > 0 and sub(rate_control_index, count - 1) < 0:
        r = balance_order[rate_control_index]
        category[r] = add(category[r], 1)
        total = sub(total, bit_count[r])
        code(r)
        total = add(total, bit_count[r])
        rate_control_index = wrap16(rate_control_index + 1)
    return rate_control_index, bit_count, code_words


class _Packer:
    """Byte packer: places right-aligned bit fields, most significant first."""

    def __init__(self, frame_bytes, frame_bits):
        self.out = frame_bytes
        self.limit = frame_bits // 8
        self.pending_byte = 0
        self.byte_room = 8
        self.byte_count = 0

    def put(self, w, n):
        while n > 0:
            if n < self.byte_room:
                self.pending_byte |= (w << (self.byte_room - n)) & 0xFF
                self.byte_room -= n
                return
            self.pending_byte |= (w >> (n - self.byte_room)) & 0xFF
            # Bits at or beyond the end of the frame are dropped.
            if self.byte_count < self.limit:
                self.out[self.byte_count] = self.pending_byte
                self.byte_count += 1
            n -= self.byte_room
            self.pending_byte = 0
            self.byte_room = 8


def pack_frame(power_code, power_code_len, rate_control_index, bit_count, code_words,
               frame_bits, region_count):
    rate_control_bits = 5 if region_count == 28 else 4
    frame_bytes = bytearray(frame_bits // 8)
    power_code_len[region_count] = rate_control_bits
    power_code[region_count] = rate_control_index
    pk = _Packer(frame_bytes, frame_bits)
    for i in range(region_count + 1):
        pk.put(power_code[i], power_code_len[i])
    for r in range(region_count):
        if pk.byte_count * 8 >= frame_bits or bit_count[r] <= 0:
            continue
        remaining = bit_count[r]
        for word in code_words[r]:
            if remaining <= 0:
                break
            nb = min(remaining, 32)
            pk.put(word >> (32 - nb), nb)
            remaining -= nb
            if pk.byte_count * 8 >= frame_bits:
                break
    if pk.byte_count * 8 < frame_bits:
        if pk.byte_room < 8:
            frame_bytes[pk.byte_count] = pk.pending_byte | (255 >> (8 - pk.byte_room))
        else:
            frame_bytes[pk.byte_count] = 255
        for k in range(pk.byte_count + 1, frame_bits // 8):
            frame_bytes[k] = 255
    return bytes(frame_bytes)


# ---------------------------------------------------------------------------
# Frame encoder and frame loop
# ---------------------------------------------------------------------------


def encode_frame(frame_bits, region_count, frame_coefs, norm_shift, trace=None):
    """Returns the frame's bytes; frame_coefs is re-based in place, as in the encoder.

    With a dict as trace, the intermediate values of every step are stored in it.
    """
    rate_control_bits = 5 if region_count == 28 else 4
    idx = measure_region_powers(frame_coefs, norm_shift, region_count)
    if trace is not None:
        trace["raw_power_idx"] = list(idx)
    power_code, power_code_len, power_bits_total = code_region_powers(idx, region_count)
    bits_left = sub(sub(frame_bits, power_bits_total), rate_control_bits)
    budget, offset = find_category_offset(idx, region_count, bits_left)
    category, balance_order = build_balance_order(idx, region_count, offset, budget)
    if trace is not None:
        trace.update(coded_power_idx=list(idx), power_code=list(power_code),
                     power_code_len=list(power_code_len), bits_left=bits_left,
                     category_budget=budget, category_offset=offset,
                     categorization_0=list(category), balance_order=list(balance_order))
    rebase_region_powers(idx, frame_coefs, norm_shift, region_count)
    rate_control_index = start_categorization(category, balance_order, region_count)
    if trace is not None:
        trace.update(quant_power_idx=list(idx), rebased_coefs=list(frame_coefs),
                     categorization_15=list(category))
    rate_control_index, bit_count, code_words = rate_control(
        category, balance_order, rate_control_index, bits_left, idx, frame_coefs, region_count)
    if trace is not None:
        trace.update(rate_control_index=rate_control_index, final_category=list(category),
                     region_bit_count=list(bit_count))
    return pack_frame(power_code, power_code_len, rate_control_index, bit_count, code_words,
                      frame_bits, region_count)


def encode_buffer(samples, traces=None):
    """Encodes count // 640 whole frames; returns the list of 120-byte frames.

    With a list as traces, one dict of intermediate values per frame is appended.
    """
    frames = []
    history = [0] * FRAME_SAMPLES
    for f in range(len(samples) // FRAME_SAMPLES):
        x = list(samples[FRAME_SAMPLES * f:FRAME_SAMPLES * (f + 1)])
        folded = window_and_fold(history, x)
        history = x
        trace = None
        if traces is not None:
            trace = {"folded": list(folded)}
            traces.append(trace)
        shift = choose_norm_shift(folded)
        apply_norm_shift(folded, shift)
        coefs = dct_iv_640(folded)
        if trace is not None:
            trace.update(norm_shift=shift, coefs=list(coefs))
        frames.append(encode_frame(FRAME_BITS, REGION_COUNT, coefs, shift, trace))
    return frames


# ---------------------------------------------------------------------------
# Self-test: the model against values known independently of it
# ---------------------------------------------------------------------------


class _Checker:
    def __init__(self):
        self.failures = 0
        self.count = 0

    def eq(self, what, got, want):
        self.count += 1
        if got != want:
            self.failures += 1
            print(f"FAIL {what}: got {got!r}, want {want!r}")


def _flagged(fn, *args):
    """Calls fn with a cleared flag; returns (result, flag)."""
    global saturation_flag
    saturation_flag = 0
    result = fn(*args)
    flag = saturation_flag
    saturation_flag = 0
    return result, flag


def _check_operators(ck):
    cases = [
        ("L_mult(-32768,-32768)", L_mult, (-32768, -32768), 2147483647, 1),
        ("L_mult(-32768,32767)", L_mult, (-32768, 32767), -2147418112, 0),
        ("round(max)", round_fx, (2147483647,), 32767, 1),
        ("round(min)", round_fx, (-2147483648,), -32768, 0),
        ("round(32767)", round_fx, (32767,), 0, 0),
        ("round(32768)", round_fx, (32768,), 1, 0),
        ("round(0x7FFF8000)", round_fx, (0x7FFF8000,), 32767, 1),
        ("abs_s(-32768)", abs_s, (-32768,), 32767, 0),
        ("negate(-32768)", negate, (-32768,), 32767, 0),
        ("add(32767,1)", add, (32767, 1), 32767, 1),
        ("sub(-32768,1)", sub, (-32768, 1), -32768, 1),
        ("shl(1,15)", shl, (1, 15), 32767, 1),
        ("shl(-1,15)", shl, (-1, 15), -32768, 0),
        ("shl(0,20)", shl, (0, 20), 0, 0),
        ("shl(-5,-1)", shl, (-5, -1), -3, 0),
        ("shl(5,-40)", shl, (5, -40), 0, 0),
        ("shr(-1,1)", shr, (-1, 1), -1, 0),
        ("shr(-32768,20)", shr, (-32768, 20), -1, 0),
        ("shr(1,-15)", shr, (1, -15), 32767, 1),
        ("L_shl(1,30)", L_shl, (1, 30), 1073741824, 0),
        ("L_shl(1,31)", L_shl, (1, 31), 2147483647, 1),
        ("L_shl(-1,31)", L_shl, (-1, 31), -2147483648, 0),
        ("L_shr(-1,40)", L_shr, (-1, 40), -1, 0),
        ("L_shr(5,-40)", L_shr, (5, -40), 2147483647, 1),
        ("L_shr(0,-40)", L_shr, (0, -40), 0, 0),
        ("norm_s(0)", norm_s, (0,), 0, 0),
        ("norm_s(-1)", norm_s, (-1,), 15, 0),
        ("norm_s(1)", norm_s, (1,), 14, 0),
        ("norm_s(16384)", norm_s, (16384,), 0, 0),
        ("norm_s(-2)", norm_s, (-2,), 14, 0),
        ("norm_s(-32768)", norm_s, (-32768,), 0, 0),
        ("extract_l(65535)", extract_l, (65535,), -1, 0),
        ("extract_h(-1)", extract_h, (-1,), -1, 0),
        ("L_deposit_l(-1)", L_deposit_l, (-1,), -1, 0),
        ("L_deposit_h(-1)", L_deposit_h, (-1,), -65536, 0),
        ("L_mac sat", L_mac, (2147483000, 32767, 32767), 2147483647, 1),
        ("L_add(min,-1)", L_add, (-2147483648, -1), -2147483648, 1),
        ("L_sub(max,-1)", L_sub, (2147483647, -1), 2147483647, 1),
    ]
    for name, fn, args, want, want_flag in cases:
        got, flag = _flagged(fn, *args)
        ck.eq(name, (got, flag), (want, want_flag))
    for x in (1, -1, 123456, -7, 0x12345678):
        ck.eq(f"L_shr({x},-40) == L_shl({x},32)", _flagged(L_shr, x, -40),
              _flagged(L_shl, x, 32))


def _check_tables(ck):
    w = ANALYSIS_WINDOW
    ck.eq("W[0..15]", list(w[0:16]),
          [0, 43, 89, 133, 178, 222, 268, 314, 357, 403, 447, 493, 538, 582, 628, 671])
    ck.eq("W[312..327]", list(w[312:328]),
          [12695, 12727, 12759, 12790, 12823, 12856, 12887, 12920, 12951, 12983, 13016,
           13046, 13078, 13109, 13141, 13173])
    ck.eq("W[624..639]", list(w[624:640]),
          [18303, 18305, 18306, 18308, 18309, 18311, 18312, 18312, 18314, 18315, 18315,
           18316, 18316, 18317, 18317, 18317])
    ck.eq("core matrix row 0", list(CORE_MATRIX[0:10]),
          [10453, 10196, 9688, 8941, 7973, 6810, 5479, 4013, 2448, 823])
    ck.eq("core matrix row 1", list(CORE_MATRIX[10:20]),
          [10196, 7973, 4013, -823, -5479, -8941, -10453, -9688, -6810, -2448])
    ck.eq("core matrix symmetric",
          all(CORE_MATRIX[10 * i + k] == CORE_MATRIX[10 * k + i]
              for i in range(10) for k in range(10)), True)
    ck.eq("R_20", list(ROTATION_TABLES[20]),
          [29805, -1171, 29621, -3506, 29255, -5819, 28708, -8097, 27984, -10324, 27088,
           -12488, 26025, -14575, 24801, -16572, 23425, -18466, 21903, -20247])
    ck.eq("R_640[0..7]", list(ROTATION_TABLES[640][0:8]),
          [29827, -34, 29827, -106, 29827, -177, 29827, -249])
    ck.eq("R_640[632..639]", list(ROTATION_TABLES[640][632:640]),
          [21650, -20518, 21601, -20570, 21551, -20621, 21502, -20674])
    ck.eq("rms_inverse[0..32]", list(RMS_INVERSE[20:33]),
          [32767] * 5 + [23170, 16384, 11585, 8192, 5793, 4096, 2896, 2048])
    ck.eq("rms_inverse[41]", RMS_INVERSE[41], 91)
    ck.eq("rms_inverse[53..57]", list(RMS_INVERSE[53:58]), [1, 1, 1, 1, 0])
    ck.eq("rms_inverse[57..63]", list(RMS_INVERSE[57:64]), [0] * 7)
    ck.eq("power len row 1", list(POWER_DIFF_LEN_TABLE[1]),
          [4, 6, 5, 5, 4, 4, 4, 4, 4, 4, 3, 3, 3, 4, 5, 7, 8, 9, 11, 11, 12, 12, 12, 12])
    ck.eq("power len row 2", list(POWER_DIFF_LEN_TABLE[2]),
          [10, 8, 6, 5, 5, 4, 3, 3, 3, 3, 3, 3, 4, 5, 7, 9, 11, 12, 13, 15, 15, 15, 16, 16])
    ck.eq("power code row 1", list(POWER_DIFF_CODE_TABLE[1]),
          [8, 38, 18, 10, 7, 6, 3, 2, 0, 1, 7, 6, 5, 4, 11, 78, 158, 318, 1278, 1279, 2552,
           2553, 2554, 2555])
    for r in range(13, 28):
        ck.eq(f"power len row {r}", list(POWER_DIFF_LEN_TABLE[r]),
              [13, 14, 14, 14, 10, 8, 7, 7, 5, 4, 3, 3, 2, 3, 3, 4, 5, 5, 7, 9, 11, 14, 14, 14])
        ck.eq(f"power code row {r}", list(POWER_DIFF_CODE_TABLE[r]),
              [2511, 5016, 5018, 5017, 312, 79, 38, 36, 30, 14, 6, 0, 2, 1, 3, 5, 8, 31, 37,
               157, 626, 5019, 5020, 5021])
    # Rows 1..27 are complete prefix codes (Kraft sum exactly 1).
    for r in range(1, 28):
        kraft = sum(2.0 ** -n for n in POWER_DIFF_LEN_TABLE[r])
        ck.eq(f"power row {r} complete", kraft, 1.0)
    ck.eq("vq cat6 lengths", list(VQ_LENGTH_TABLES[6]),
          [1, 4, 4, 6, 4, 6, 6, 8, 4, 6, 6, 8, 6, 9, 8, 10,
           4, 6, 7, 8, 6, 9, 8, 11, 6, 9, 8, 10, 8, 10, 9, 11])
    ck.eq("vq cat6 codes", list(VQ_CODE_TABLES[6]),
          [1, 2, 4, 2, 5, 29, 24, 101, 3, 31, 28, 105, 3, 5, 102, 424,
           1, 30, 0, 107, 27, 200, 103, 806, 1, 4, 104, 402, 3, 425, 213, 807])
    firsts_lasts = [((1, 1), (14, 4473)), ((1, 1), (14, 7916)), ((1, 1), (15, 11584)),
                    ((2, 3), (16, 2274)), ((2, 1), (15, 30181)), ((2, 0), (8, 240)),
                    ((1, 1), (11, 807))]
    for c, (first, last) in enumerate(firsts_lasts):
        lens, codes = VQ_LENGTH_TABLES[c], VQ_CODE_TABLES[c]
        ck.eq(f"vq cat{c} size", len(lens), (MAX_LEVEL[c] + 1) ** COEFS_PER_VECTOR[c])
        ck.eq(f"vq cat{c} first", (lens[0], codes[0]), first)
        ck.eq(f"vq cat{c} last", (lens[-1], codes[-1]), last)
        ck.eq(f"vq cat{c} codes fit", all(v < (1 << n) for v, n in zip(codes, lens)), True)


def _check_window(ck):
    zeros = [0] * 640
    v = window_and_fold(zeros, [32767] * 640)
    ck.eq("fold all 32767: first half", v[:320], [0] * 320)
    ck.eq("fold all 32767: v[320], v[321], v[639]", (v[320], v[321], v[639]),
          (18316, 18273, 31))
    v = window_and_fold(zeros, [-32768] * 640)
    ck.eq("fold all -32768: v[320], v[639]", (v[320], v[639]), (-18317, -31))
    alt = [32767 if k % 2 == 0 else -32768 for k in range(640)]
    global saturation_flag
    saturation_flag = 0
    v = window_and_fold(alt, alt)
    ck.eq("fold alternating: peak, flag", (max(abs(t) for t in v), saturation_flag),
          (25872, 0))
    for n in (0, 100, 319, 320, 500, 639):
        h = [0] * 640
        h[n] = 32767
        v = window_and_fold(h, zeros)
        pos = 319 - n if n < 320 else n - 320
        want = [0] * 640
        want[pos] = round_fx(L_mult(ANALYSIS_WINDOW[n], 32767))
        ck.eq(f"fold single h[{n}]", v, want)


def _check_norm_shift(ck):
    def single(mag):
        v = [0] * 640
        v[17] = mag
        return choose_norm_shift(v)
    ck.eq("norm shift zero frame", choose_norm_shift([0] * 640), 9)
    for mag, want in ((1, 9), (-1, 9), (53, 9), (54, 8), (108, 8), (109, 7), (436, 6),
                      (437, 5), (874, 5), (875, 4), (13999, 1), (14000, 0), (32767, 0),
                      (-32768, 0)):
        ck.eq(f"norm shift single {mag}", single(mag), want)
    v = [0] * 640
    v[3] = -1
    apply_norm_shift(v, single(-1))
    ck.eq("norm shift -1 becomes -512", v[3], -512)
    ck.eq("norm shift all 20000", choose_norm_shift([20000] * 640), -1)
    v = [-3, -1, 3, 20000] * 160
    apply_norm_shift(v, -1)
    ck.eq("apply -1", v[:4], [-2, -1, 1, 10000])
    ck.eq("norm shift 640 x 300", choose_norm_shift([300, -300] * 320), 5)
    ck.eq("norm shift 128 x 300", choose_norm_shift([300] * 128 + [0] * 512), 6)


def _check_dct(ck):
    global saturation_flag
    ck.eq("dct zero", dct_iv_640([0] * 640), [0] * 640)
    v = [0] * 640
    v[0] = 16384
    saturation_flag = 0
    c = dct_iv_640(v)
    ck.eq("dct impulse c[0..9]", c[:10], [46, 46, 46, 46, 47, 46, 47, 46, 46, 46])
    ck.eq("dct impulse c[635..639]", c[635:], [0, 1, -1, 1, 0])
    ck.eq("dct impulse flag", saturation_flag, 0)
    saturation_flag = 0
    c = dct_iv_640([10000] * 640)
    ck.eq("dct 10000 c[0..9]", c[:10],
          [11589, -3863, 2318, -1656, 1287, -1053, 891, -773, 682, -611])
    ck.eq("dct 10000 c[635..639]", c[635:], [-14, 14, -14, 14, -13])
    ck.eq("dct 10000 flag", saturation_flag, 0)
    saturation_flag = 0
    c = dct_iv_640([16067] * 640)
    ck.eq("dct 16067", (c[0], saturation_flag), (18623, 0))
    for level in (16068, 32767):
        saturation_flag = 0
        c = dct_iv_640([level] * 640)
        ck.eq(f"dct {level}", (c[0], saturation_flag), (18623, 1))
    saturation_flag = 0


def _check_region_powers(ck):
    global saturation_flag
    ck.eq("zero region raw index", measure_region_powers([0] * 20, 3, 1), [-11])
    saturation_flag = 0
    idx = measure_region_powers([32767, -32767] * 10, 2, 1)
    ck.eq("full-scale region raw index, flag", (idx, saturation_flag), ([23], 1))
    saturation_flag = 0

    idx = measure_region_powers([0] * 640, 0, 28)
    ck.eq("zero frame shift 0 raw", idx, [-5] * 28)
    code, length, total = code_region_powers(idx, 28)
    ck.eq("zero frame shift 0: code 0, columns, total",
          (code[0], all(code[r] == POWER_DIFF_CODE_TABLE[r][12] for r in range(1, 28)),
           total, sub(sub(960, total), 5)), (2, True, 68, 887))
    budget, offset = find_category_offset(idx, 28, 887)
    ck.eq("zero frame shift 0: budget, offset", (budget, offset), (794, 4))
    cat, order = build_balance_order(idx, 28, offset, budget)
    ck.eq("zero frame shift 0: categorization 0", cat, [3] * 12 + [4] * 16)
    ck.eq("zero frame shift 0: balance order", order,
          list(range(11, -1, -1)) + list(range(27, 8, -1)))
    start_categorization(cat, order, 28)
    ck.eq("zero frame shift 0: categorization 15", cat, [4] * 25 + [5] * 3)

    coefs = [0] * 640
    idx = measure_region_powers(coefs, 9, 28)
    ck.eq("zero frame shift 9 raw", idx, [-23] * 28)
    code, length, total = code_region_powers(idx, 28)
    ck.eq("zero frame shift 9 coded", idx, [-6] + [-15] * 27)
    ck.eq("zero frame shift 9 codes", (code[0], code[1], length[1], total),
          (1, 10, 5, 70))
    budget, offset = find_category_offset(idx, 28, 885)
    ck.eq("zero frame shift 9: budget, offset", (budget, offset), (793, -6))
    cat, order = build_balance_order(idx, 28, offset, budget)
    ck.eq("zero frame shift 9: categorization 0", cat, [0] + [3] * 9 + [4] * 18)
    ck.eq("zero frame shift 9: balance order", order,
          list(range(9, 0, -1)) + list(range(27, 5, -1)))
    rebase_region_powers(idx, coefs, 9, 28)
    ck.eq("zero frame shift 9 rebased", idx, [36] + [27] * 27)
    start_categorization(cat, order, 28)
    ck.eq("zero frame shift 9: categorization 15", cat, [0] + [4] * 21 + [5] * 6)

    def coded(raw):
        idx = list(raw)
        code_region_powers(idx, len(idx))
        return idx
    ck.eq("region 0 -9 codes as -6", coded([-9] + [-6] * 27)[0], -6)
    idx = [26] + [24] * 27
    code, _, _ = code_region_powers(idx, 28)
    ck.eq("region 0 26 codes as 24 value 31", (idx[0], code[0]), (24, 31))
    raw = [-15] * 28
    raw[4], raw[5] = 4, 20
    ck.eq("backward pass raises region 4 and below", coded(raw)[:6],
          [-6, -15, -13, -2, 9, 20])
    raw = [10] * 7 + [-8] * 21
    idx = list(raw)
    code, length, _ = code_region_powers(idx, 28)
    ck.eq("fall of 18 coded as 12", (idx[6], idx[7], idx[8], code[7], length[7]),
          (10, -2, -8, POWER_DIFF_CODE_TABLE[7][0], POWER_DIFF_LEN_TABLE[7][0]))
    idx = [24] * 28
    coefs = [1000, -1000, 32767, -32768] + [0] * 636
    rebase_region_powers(idx, coefs, 9, 28)
    ck.eq("rebase 24 at shift 9", (idx[0], coefs[:4]),
          (40, [(65536 * 1000 + 32768) >> 29, (-65536 * 1000 + 32768) >> 29,
                (65536 * 32767 + 32768) >> 29, (-65536 * 32768 + 32768) >> 29]))
    ck.eq("budget 640", find_category_offset([0] * 28, 28, 640)[0], 640)
    ck.eq("budget 641", find_category_offset([0] * 28, 28, 641)[0], 640)


def _bits(words, n):
    return "".join(format(w, "032b") for w in words)[:n]


def _check_code_region(ck):
    zero = [0] * 20
    want = {0: (10, [0xFFC00000]), 1: (10, [0xFFC00000]), 2: (10, [0xFFC00000]),
            3: (10, [0xFFC00000]), 4: (10, [0x55400000]), 5: (8, [0]),
            6: (4, [0xF0000000])}
    for c in range(7):
        ck.eq(f"zero region cat {c}", code_region(c, 30, zero), want[c])
    # Category 0, index 40: 300 gives level 3, so vector (3, 0) with one sign bit.
    count, words = code_region(0, 40, [300] + [0] * 19)
    lens, codes = VQ_LENGTH_TABLES[0], VQ_CODE_TABLES[0]
    first = format(codes[3 * 14], "0%db" % lens[3 * 14]) + "1"
    ck.eq("cat 0 idx 40 coef 300", (count, _bits(words, count)),
          (lens[42] + 1 + 9, first + "1" * 9))
    # -32768 is quantized as 32767 and sends a 0 sign bit; level clamped to max.
    count, words = code_region(6, 7, [-32768, 32767] + [0] * 18)
    lens, codes = VQ_LENGTH_TABLES[6], VQ_CODE_TABLES[6]
    first = format(codes[24], "0%db" % lens[24]) + "01"
    ck.eq("cat 6 full-scale pair", (count, _bits(words, count)),
          (lens[24] + 2 + 3, first + "111"))
    # Indices 57..63 give zero scale: every level 0.
    ck.eq("index 63 codes as zero", code_region(0, 63, [32767] * 20), want[0])
    # Index 24 and below share one scale.
    ck.eq("index 0 == index 24", code_region(2, 0, [1234, -55] * 10),
          code_region(2, 24, [1234, -55] * 10))
    # A code crossing and a code ending on the word boundary.
    loud = [8000, -8000, 16000, -30000] * 5
    for c in range(7):
        count, words = code_region(c, 27, loud)
        ck.eq(f"cat {c} loud: words", len(words), (count + 31) // 32)
        ck.eq(f"cat {c} loud: unused bits clear",
              int(_bits(words, 32 * len(words))[count:] or "0", 2), 0)
    count, words = code_region(0, 7, [32767, -32768] * 10)
    ck.eq("cat 0 clamped full-scale region", (count, len(words)),
          (10 * (VQ_LENGTH_TABLES[0][195] + 2), 5))
    # Four 16-bit codewords end exactly on the second word boundary: two words.
    word = ((VQ_CODE_TABLES[6][31] << 5 | 31) << 16) | (VQ_CODE_TABLES[6][31] << 5 | 31)
    ck.eq("64-bit region writes two words", code_region(6, 7, [9000] * 20),
          (64, [word, word]))


def _check_frames(ck):
    frames = encode_buffer([0] * 1280)
    want = ("00001" + "01010" + "".join(
        format(POWER_DIFF_CODE_TABLE[r][12], "0%db" % POWER_DIFF_LEN_TABLE[r][12])
        for r in range(2, 28)) + "00000" + "1" * 100 + "01" * 90)
    want = want + "1" * (960 - len(want))
    ck.eq("zero frame layout length", len(want), 960)
    packed = bytes(int(want[8 * k:8 * k + 8], 2) for k in range(120))
    ck.eq("zero frames", frames, [packed, packed])
    ck.eq("whole frames only", len(encode_buffer([0] * 1919)), 2)
    ck.eq("no frames", encode_buffer([]), [])
    # A long region code run into the frame end: the frame is cut at bit 959.
    words = [[0xFFFFFFFF] * 6 for _ in range(28)]
    frame = pack_frame([1] + [0] * 28, [5] + [0] * 28, 31, [180] * 28, words, 960, 28)
    ck.eq("cut frame", frame, bytes([0x08 | 0x07]) + b"\xff" * 119)
    frame = pack_frame([1] + [0] * 28, [5] + [0] * 28, 0, [0] * 28, words, 960, 28)
    ck.eq("fill frame", frame, bytes([0x08, 0x00 | 0x3F]) + b"\xff" * 118)


def self_test():
    global saturation_flag
    ck = _Checker()
    for check in (_check_operators, _check_tables, _check_window, _check_norm_shift,
                  _check_dct, _check_region_powers, _check_code_region, _check_frames):
        check(ck)
    saturation_flag = 0
    print(f"self-test: {ck.count - ck.failures} passed, {ck.failures} failed")
    return ck.failures == 0


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        sys.exit(0 if self_test() else 1)
    print(__doc__.strip())
    sys.exit(2)
