// How the region coder writes a region: each vector's code and sign bits appended to
// 32-bit words, most significant bit first, and the tables a vector's code comes from.
// Part of region_coder.cpp, which includes it once; both coders (the scalar one and the
// SSE2 one) write through it.
#pragma once

#include <cstdint>

#include "encoder/encoder.h"
#include "encoder/signed_vector_codes.h"
#include "fixedpoint/shortcut_check.h"

namespace QUELLMARK_BUILD {

namespace {

// The sign bits of a vector of Length coefficients, at [nonzero mask][negative mask]:
// a 1 for each nonzero level whose coefficient is positive, in coefficient order.
template <int Length>
struct SignTable {
    std::uint8_t bits[1 << (2 * Length)];
};

template <int Length>
constexpr SignTable<Length> make_sign_table() {
    SignTable<Length> table{};
    for (int nonzero = 0; nonzero < (1 << Length); ++nonzero) {
        for (int negative = 0; negative < (1 << Length); ++negative) {
            int bits = 0;
            for (int i = Length - 1; i >= 0; --i) {
                if ((nonzero >> i) & 1) bits = 2 * bits + (((negative >> i) & 1) ^ 1);
            }
            table.bits[(nonzero << Length) | negative] = static_cast<std::uint8_t>(bits);
        }
    }
    return table;
}

template <int Length>
inline constexpr SignTable<Length> sign_tables = make_sign_table<Length>();

// Categories 0 to 2 and 6 take a vector's whole code from one lookup by its signed key;
// the tables of the others would be too large (2401 to 6561 keys of 4 bytes).
constexpr bool has_signed_codes(int category) { return category <= 2 || category == 6; }

template <int Category>
constexpr const SignedCodes<Category>* signed_codes_of() {
    if constexpr (Category == 0) {
        return &signed_codes_cat0;
    } else if constexpr (Category == 1) {
        return &signed_codes_cat1;
    } else if constexpr (Category == 2) {
        return &signed_codes_cat2;
    } else if constexpr (Category == 6) {
        return &signed_codes_cat6;
    } else {
        return nullptr;
    }
}

template <int Category>
constexpr const VectorCodes<Category>* vector_codes_of() {
    if constexpr (Category == 3) {
        return &vector_codes_cat3;
    } else if constexpr (Category == 4) {
        return &vector_codes_cat4;
    } else if constexpr (Category == 5) {
        return &vector_codes_cat5;
    } else {
        return nullptr;
    }
}

// The words of a region as they are written: completed words up to next_word (one
// pointer, not a base and a count, to spare a register), and the pending one, its codes
// so far right-aligned in pending_bits, with pending_room bits still free. The checked
// build also keeps the pending word as the operators build it, left-aligned.
struct RegionWords {
    std::uint32_t* next_word;
    std::uint32_t pending_bits;
    int pending_room;
    Fix32 operator_word;
};

// Appends the n_bits (1 .. 31) low bits of codeword, most significant first: a shift
// of the pending bits, so that a one-bit code is one lea. The bits of a code split over
// two words stay in pending_bits above the new word's share; the shifts of the codes
// after it, and the word's final one, take them out.
inline void append_code(RegionWords& out, std::uint32_t codeword, int n_bits) {
    const int j = out.pending_room - n_bits;
    if (j >= 0) {
        // A word this fills exactly stays pending until the next codeword starts.
        if constexpr (checked_build) out.operator_word = L_add(out.operator_word, static_cast<Fix32>(codeword << j));
        out.pending_bits = (out.pending_bits << n_bits) | codeword;
        out.pending_room = j;
    } else {
        const std::uint32_t word = (out.pending_bits << out.pending_room) | (codeword >> -j);
        QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(word),
                                 L_add(out.operator_word, L_shr(static_cast<Fix32>(codeword), static_cast<Fix16>(-j))));
        *out.next_word++ = word;
        out.pending_room = 32 + j;
        out.pending_bits = codeword;
        if constexpr (checked_build) out.operator_word = static_cast<Fix32>(codeword << out.pending_room);
    }
}

// Appends a code stored as a table entry, above its bit count (SIGNED_CODE_COUNT_BITS),
// with sign_bits (below the stored code's bits, counted in them) filled in.
inline void append_packed_code(RegionWords& out, std::uint32_t code_and_bits, std::uint32_t sign_bits = 0) {
    append_code(out, (code_and_bits >> SIGNED_CODE_COUNT_BITS) | sign_bits,
                static_cast<int>(code_and_bits & ((1u << SIGNED_CODE_COUNT_BITS) - 1)));
}

// The pending word, written at a region's end (every region has a code, so that the
// room is below 32); returns the region's bit count.
inline Fix16 finish_region(RegionWords& out, const std::uint32_t* words) {
    const std::uint32_t word = out.pending_bits << out.pending_room;
    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(word), out.operator_word);
    *out.next_word = word;
    // The bits are the completed words and the used part of the pending one.
    return static_cast<Fix16>(32 * (out.next_word - words) + 32 - out.pending_room);
}

}  // namespace

}  // namespace QUELLMARK_BUILD
