// Region coder: dead-zone scalar quantization of 20 coefficients, grouped into
// vectors, each sent as its Huffman code followed by the signs of its nonzero levels,
// packed most significant bit first into 32-bit words.
//
// The level of a coefficient of magnitude a is computed by the operators in two parts,
// a * quant_scale in Q13 and the fractional product a * quant_scale_frac cut to 16 bits.
// Without that cut the two parts are one product: level = (a * scale + offset) >> 15,
// with scale = 4 quant_scale + quant_scale_frac and the offset in Q15. The cut lowers
// the level by exactly one per wrap of the fractional product, and it only wraps for
// magnitudes from 16384 / quant_scale_frac on; for every category and quantizer index
// the frame encoder passes, the level there is so far above max_level that the clamp
// hides the difference. Such (category, index) pairs are "plain" (checked below for all
// 64 indices); the others, from index 45 on, take their levels from the operators.
//
// Categories 0 to 2 and 6 append a vector's code and sign bits from one table entry,
// found by a signed key (each coefficient's digit is 2 level + 1 below zero). The SSE2
// builds find the levels and keys of a whole region in registers.
//
// The levels must fit 16 bits before their extraction (the frame encoder's are at most
// 45); the clamped level then is min(level, max_level), found without a branch: by one
// product, or for the coarse categories (max_level up to 4) by comparing the magnitude
// with the smallest magnitude of each level, without a product. The sign bits of a vector
// are gathered from its negative coefficients by a table, so that no decision per
// coefficient depends on the data; the one data-dependent test left is per vector, for
// the all-zero vectors of categories 0 to 2.
#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "encoder/signed_vector_codes.h"
#include "encoder/tables.h"
#include "fixedpoint/shortcut_check.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace QUELLMARK_BUILD {

namespace {

// The quantizer scale (step * rms + 4096) >> 13 of a category and quantizer index:
// quant_scale in its upper bits, quant_scale_frac in its two low bits.
constexpr Fix32 quantizer_scale(int category, int quant_index) {
    return (Fix32{step_inverse[category]} * rms_inverse[quant_index] + 4096) >> 13;
}

// The dead-zone offset in Q15.
constexpr Fix32 rounding_offset(int category) { return 4 * level_offset[category] + level_offset_frac[category]; }

// The level before the clamp, without the cut of the fractional product.
constexpr Fix32 uncut_level(int category, int quant_index, Fix32 magnitude) {
    return static_cast<Fix32>((std::int64_t{magnitude} * quantizer_scale(category, quant_index) +
                               rounding_offset(category)) >> 15);
}

// The coarse categories compare magnitudes; the others multiply.
constexpr int LARGEST_COMPARED_LEVEL = 4;
constexpr bool compares_magnitudes(int category) { return max_level[category] <= LARGEST_COMPARED_LEVEL; }

// Above every magnitude: a level no coefficient reaches.
constexpr std::uint32_t UNREACHED = 0xFFFFFFFFu;

constexpr std::uint32_t lane_pair(Fix32 value) { return (static_cast<std::uint32_t>(value) & 0xFFFF) * 0x10001u; }

// Magnitudes above level_limit(category, index, l) have at least level l (compared
// categories; UNREACHED where no magnitude does).
constexpr std::uint32_t level_limit(int category, int quant_index, int level) {
    const Fix32 needed = 32768 * level - rounding_offset(category);
    const Fix32 scale = quantizer_scale(category, quant_index);
    const Fix32 start = scale > 0 ? (needed + scale - 1) / scale : 32768;
    return start <= 32767 ? static_cast<std::uint32_t>(start - 1) : UNREACHED;
}

// 32 bytes, so that a plan's address is a shift of its index.
struct QuantizerPlan {
    bool plain;
    std::uint32_t scale;
    // The level limits doubled (UNREACHED stays), for 2|x|: the level is the number of
    // them below it, each comparison's carry added straight into the level.
    std::uint32_t doubled_limit[LARGEST_COMPARED_LEVEL];
    // |x| is at most the first level limit exactly when x + zero_offset, read unsigned, is
    // below zero_span: one comparison without taking the magnitude.
    std::uint32_t zero_offset;
    std::uint32_t zero_span;
};

struct QuantizerPlans {
    QuantizerPlan plan[7][64];
};

// The clamped level is min(uncut level, max_level) for every magnitude 0 .. 32767 when,
// from each magnitude where the fractional product wraps once more (k times in all), the
// uncut level is at least max_level + k; and -32768, whose magnitude the operators take
// as 32767, gives the same clamped level at 32768.
constexpr bool plain_levels(int category, int quant_index) {
    const Fix32 frac = quantizer_scale(category, quant_index) & 3;
    const Fix32 top = max_level[category];
    for (Fix32 wraps = 1; frac > 0; ++wraps) {
        const Fix32 first = (32768 * wraps - 16384 + frac - 1) / frac;
        if (first > 32767) break;
        if (uncut_level(category, quant_index, first) < top + wraps) return false;
    }
    const Fix32 at_32767 = uncut_level(category, quant_index, 32767);
    const Fix32 at_32768 = uncut_level(category, quant_index, 32768);
    return (at_32767 < top ? at_32767 : top) == (at_32768 < top ? at_32768 : top);
}

constexpr QuantizerPlans make_quantizer_plans() {
    QuantizerPlans plans{};
    for (int category = 0; category < 7; ++category) {
        for (int index = 0; index < 64; ++index) {
            QuantizerPlan& plan = plans.plan[category][index];
            plan.plain = plain_levels(category, index);
            plan.scale = static_cast<std::uint32_t>(quantizer_scale(category, index));
            for (int level = 1; level <= LARGEST_COMPARED_LEVEL; ++level) {
                const std::uint32_t limit = level_limit(category, index, level);
                plan.doubled_limit[level - 1] = limit != UNREACHED ? 2 * limit : UNREACHED;
            }
            const std::uint32_t first_limit = level_limit(category, index, 1);
            plan.zero_offset = first_limit != UNREACHED ? first_limit : 32768u;
            plan.zero_span = first_limit != UNREACHED ? 2 * first_limit + 1 : UNREACHED;
        }
    }
    return plans;
}

inline constexpr QuantizerPlans quantizer_plans = make_quantizer_plans();
static_assert(sizeof(QuantizerPlan) == 32);

// 2x XOR (x >> 31) is at most 65535 (x = -32768): above every doubled limit of a level
// some magnitude reaches (at most 2 * 32767), below UNREACHED.
constexpr bool doubled_limits_fit() {
    for (const auto& plans : quantizer_plans.plan) {
        for (const QuantizerPlan& plan : plans) {
            for (const std::uint32_t limit : plan.doubled_limit) {
                if (limit != UNREACHED && limit > 2 * 32767) return false;
            }
        }
    }
    return true;
}
static_assert(doubled_limits_fit());

// The same for the SSE2 coder, each value a pair of 16-bit lanes (one 32-bit load to
// broadcast): magnitudes above level_limit[l - 1] have at least level l (compared
// categories); the multiplied categories cap the magnitude at cap (the first at
// max_level, so that levels fit 16 bits) and split the scale at bit 15, the low part
// beside the offset.
struct alignas(32) LanePlan {
    std::uint32_t level_limit[LARGEST_COMPARED_LEVEL];
    std::uint32_t cap;
    std::uint32_t scale_low_and_offset;
    std::uint32_t scale_high;
};

struct LanePlans {
    LanePlan plan[7][64];
};

constexpr LanePlans make_lane_plans() {
    LanePlans plans{};
    for (int category = 0; category < 7; ++category) {
        for (int index = 0; index < 64; ++index) {
            LanePlan& plan = plans.plan[category][index];
            for (int level = 0; level < LARGEST_COMPARED_LEVEL; ++level) {
                const std::uint32_t limit = level_limit(category, index, level + 1);
                plan.level_limit[level] = lane_pair(limit != UNREACHED ? limit : 32767);
            }
            const Fix32 scale = quantizer_scale(category, index);
            const Fix32 cap = scale > 0 ? (32768 * max_level[category] - rounding_offset(category) + scale - 1) / scale : 32767;
            plan.cap = lane_pair(cap < 32767 ? cap : 32767);
            plan.scale_low_and_offset = static_cast<std::uint32_t>(rounding_offset(category)) << 16 | (scale & 32767);
            plan.scale_high = lane_pair(scale >> 15);
        }
    }
    return plans;
}

inline constexpr LanePlans lane_plans = make_lane_plans();

// The product of a magnitude (up to 32768) and the largest scale, with the offset, fits
// 32 unsigned bits.
constexpr bool products_fit_32_bits() {
    for (int category = 0; category < 7; ++category) {
        const std::int64_t largest = 32768LL * quantizer_scale(category, 0) + rounding_offset(category);
        if (largest > 0xFFFFFFFFLL) return false;
    }
    return true;
}
static_assert(products_fit_32_bits());
// Every index the frame encoder passes is plain.
constexpr bool frame_indices_plain() {
    for (int category = 0; category < 7; ++category) {
        for (int index = LOWEST_QUANT_INDEX; index <= HIGHEST_QUANT_INDEX; ++index) {
            if (!quantizer_plans.plan[category][index].plain) return false;
        }
    }
    return true;
}
static_assert(frame_indices_plain());

// The SSE2 coder's levels of the multiplied categories: min(a, cap) times the low part
// of the scale plus the offset in a 32-bit lane, shifted down, plus min(a, cap) times
// the high part; both parts and their sum fit 16 bits (a level of at most
// max_level + 3), and the level before the final min is at least max_level from cap on.
constexpr bool vector_levels_fit() {
    for (int category = 0; category < 7; ++category) {
        if (compares_magnitudes(category)) continue;
        for (int index = 0; index < 64; ++index) {
            if (!quantizer_plans.plan[category][index].plain) continue;
            const LanePlan& plan = lane_plans.plan[category][index];
            const Fix32 cap = plan.cap & 0xFFFF;
            const Fix32 scale_high = plan.scale_high & 0xFFFF;
            const Fix32 scale_low = plan.scale_low_and_offset & 0xFFFF;
            if (cap > 32767 || scale_high > 2 || scale_low > 32767 || rounding_offset(category) > 32767) return false;
            if (scale_high * 32768 + scale_low != quantizer_scale(category, index)) return false;
            const Fix32 high = cap * scale_high;
            const Fix32 low = (cap * scale_low + rounding_offset(category)) >> 15;
            if (high + low > 32767) return false;
            if (cap < 32767 && high + low < max_level[category]) return false;
            if (high + low != uncut_level(category, index, cap)) return false;
        }
    }
    return true;
}
static_assert(vector_levels_fit());

// The sign bits of a vector of LENGTH coefficients, at [nonzero mask][negative mask]:
// a 1 for each nonzero level whose coefficient is positive, in coefficient order.
template <int LENGTH>
struct SignTable {
    std::uint8_t bits[1 << (2 * LENGTH)];
};

template <int LENGTH>
constexpr SignTable<LENGTH> make_sign_table() {
    SignTable<LENGTH> table{};
    for (int nonzero = 0; nonzero < (1 << LENGTH); ++nonzero) {
        for (int negative = 0; negative < (1 << LENGTH); ++negative) {
            int bits = 0;
            for (int i = LENGTH - 1; i >= 0; --i) {
                if ((nonzero >> i) & 1) bits = 2 * bits + (((negative >> i) & 1) ^ 1);
            }
            table.bits[(nonzero << LENGTH) | negative] = static_cast<std::uint8_t>(bits);
        }
    }
    return table;
}

template <int LENGTH>
inline constexpr SignTable<LENGTH> sign_tables = make_sign_table<LENGTH>();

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

// Categories 0 to 2 have two coefficients per vector, and most of their vectors are all
// zero (81% in the built-in signal): one test per vector settles those.
constexpr bool tests_zero_vectors(int category) { return !compares_magnitudes(category); }

// Categories 0 to 2 and 6 take a vector's whole code from one lookup by its signed key;
// the tables of the others would be too large (2401 to 6561 keys of 4 bytes).
constexpr bool has_signed_codes(int category) { return category <= 2 || category == 6; }

template <int CATEGORY>
constexpr const SignedCodes<CATEGORY>* signed_codes_of() {
    if constexpr (CATEGORY == 0) {
        return &signed_codes_cat0;
    } else if constexpr (CATEGORY == 1) {
        return &signed_codes_cat1;
    } else if constexpr (CATEGORY == 2) {
        return &signed_codes_cat2;
    } else if constexpr (CATEGORY == 6) {
        return &signed_codes_cat6;
    } else {
        return nullptr;
    }
}

template <int CATEGORY>
constexpr const VectorCodes<CATEGORY>* vector_codes_of() {
    if constexpr (CATEGORY == 3) {
        return &vector_codes_cat3;
    } else if constexpr (CATEGORY == 4) {
        return &vector_codes_cat4;
    } else if constexpr (CATEGORY == 5) {
        return &vector_codes_cat5;
    } else {
        return nullptr;
    }
}

// One instance per category and kind of level, so that the vector shape, the level
// limit and the offsets are constants of the loops.
template <int CATEGORY, bool PLAIN>
Fix16 code_region_in(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    constexpr int VECTOR_LENGTH = coefs_per_vector[CATEGORY];
    constexpr int VECTOR_COUNT = vectors_per_region[CATEGORY];
    constexpr int LEVEL_LIMIT = max_level[CATEGORY];
    constexpr int RADIX = LEVEL_LIMIT + 1;
    constexpr std::uint32_t OFFSET = rounding_offset(CATEGORY);
    const SignTable<VECTOR_LENGTH>& signs = sign_tables<VECTOR_LENGTH>;

    const QuantizerPlan& plan = quantizer_plans.plan[CATEGORY][quant_index];
    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(plan.scale),
                             reference::quantizer_scale(CATEGORY, quant_index));
    const std::uint32_t scale = plan.scale;
    // Copied, so that the loops keep them in registers or their own stack slots rather
    // than reload them after every store of a word.
    std::uint32_t doubled_limit[LARGEST_COMPARED_LEVEL];
    for (int l = 0; l < LARGEST_COMPARED_LEVEL; ++l) doubled_limit[l] = plan.doubled_limit[l];

    const std::uint32_t zero_offset = plan.zero_offset;
    const std::uint32_t zero_span = plan.zero_span;
    constexpr std::uint32_t zero_codeword = zero_vector_code[CATEGORY];
    constexpr int zero_bits = zero_vector_bits[CATEGORY];

    constexpr bool SIGNED_KEYS = has_signed_codes(CATEGORY);
    // The compared categories (3 to 5) of the plain indices add their levels' comparisons
    // to the vector's index as they go.
    constexpr bool COUNTS_INTO_INDEX = PLAIN && compares_magnitudes(CATEGORY) && LEVEL_LIMIT > 1 && !SIGNED_KEYS;
    constexpr int SIGNED_RADIX = 2 * RADIX;
    // A key of one-level vectors with a level digit of 1 for every coefficient.
    constexpr std::uint32_t LEVEL_DIGIT_ONES = [] {
        std::uint32_t ones = 0;
        for (int i = 0; i < VECTOR_LENGTH; ++i) ones = SIGNED_RADIX * ones + 2;
        return ones;
    }();
    static_assert(LEVEL_LIMIT != 1 || SIGNED_RADIX == 4);

    RegionWords out{words, 0, 32, 0};
    // Unrolled where it pays for its code: category 6 whole (four vectors of short code,
    // no loop branch left), categories 0 to 2 two vectors a pass (five passes, an end a
    // short branch history still predicts; all ten unrolled spill the words' state to the
    // stack). Categories 3 to 5 gain little for their long vectors, and the coder's code
    // should stay well inside a 16 KB instruction cache.
    constexpr int VECTORS_PER_PASS = !PLAIN ? 1 : tests_zero_vectors(CATEGORY) ? 2 : CATEGORY == 6 ? VECTOR_COUNT : 1;
    static_assert(VECTOR_COUNT % VECTORS_PER_PASS == 0);
    for (int first = 0; first < VECTOR_COUNT; first += VECTORS_PER_PASS) {
#pragma GCC unroll 5
        for (int n = first; n < first + VECTORS_PER_PASS; ++n) {
            if constexpr (PLAIN && tests_zero_vectors(CATEGORY)) {
                bool all_zero = true;
                for (int i = 0; i < VECTOR_LENGTH; ++i) {
                    all_zero &= static_cast<std::uint32_t>(coefs[n * VECTOR_LENGTH + i] + zero_offset) < zero_span;
                }
                if (all_zero) {
                    if constexpr (checked_build) {
                        for (int i = 0; i < VECTOR_LENGTH; ++i) {
                            QUELLMARK_CHECK_SHORTCUT("region coder", 0,
                                                     reference::clamped_level(CATEGORY, quant_index, coefs[n * VECTOR_LENGTH + i]));
                        }
                    }
                    append_code(out, zero_codeword, zero_bits);
                    continue;
                }
            }
            int vector_index = 0;
            std::uint32_t negative = 0;
            std::uint32_t signed_key = 0;
    #pragma GCC unroll 5
            for (int i = 0; i < VECTOR_LENGTH; ++i) {
                const Fix32 x = coefs[n * VECTOR_LENGTH + i];
                const Fix32 sign = x >> 31;  // -1 below zero
                const std::uint32_t a = static_cast<std::uint32_t>((x ^ sign) - sign);  // -32768 gives 32768
                negative = 2 * negative - static_cast<std::uint32_t>(sign);
                int level;
                if constexpr (!PLAIN) {
                    level = reference::clamped_level(CATEGORY, quant_index, static_cast<Fix16>(x));
                } else if constexpr (LEVEL_LIMIT == 1) {
                    // A single nonzero level: the zero-level test settles it, without the magnitude.
                    level = static_cast<std::uint32_t>(x + zero_offset) < zero_span ? 0 : 1;
                } else if constexpr (COUNTS_INTO_INDEX) {
                    // Each comparison's carry goes straight into the vector's index. The doubled
                    // coefficient's ones' complement is 2|x| or 2|x| - 1, above 2 limit exactly
                    // when |x| is above limit: no correction of the complement.
                    const std::uint32_t doubled = static_cast<std::uint32_t>(x) * 2;
                    const std::uint32_t twice_magnitude = doubled ^ static_cast<std::uint32_t>(sign);
                    const int scaled_index = vector_index * RADIX;
                    vector_index = scaled_index;
    #pragma GCC unroll 4
                    for (int l = 0; l < LEVEL_LIMIT; ++l) vector_index += doubled_limit[l] < twice_magnitude ? 1 : 0;
                    level = vector_index - scaled_index;
                } else {
                    const std::uint32_t uncut = (a * scale + OFFSET) >> 15;
                    level = static_cast<int>(uncut < LEVEL_LIMIT ? uncut : LEVEL_LIMIT);
                }
                if constexpr (PLAIN) {
                    QUELLMARK_CHECK_SHORTCUT("region coder", level, reference::clamped_level(CATEGORY, quant_index, static_cast<Fix16>(x)));
                }
                if constexpr (SIGNED_KEYS && PLAIN && LEVEL_LIMIT == 1) {
                    // The level less one is the zero-level test's borrow (0 or all ones, one sbb);
                    // the ones each digit lacks are added once per vector. Where the level is 1,
                    // the offset coefficient has the sign of the coefficient (it is at most
                    // 2 * 32767 above zero): the sign digit comes from the tested value, which
                    // then needs no copy (an add in place of a lea).
                    const std::uint32_t shifted = static_cast<std::uint32_t>(x) + zero_offset;
                    const std::uint32_t zero_level = shifted < zero_span;
                    const std::uint32_t level_less_one = 0u - zero_level;
                    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(level_less_one + 1),
                                             reference::clamped_level(CATEGORY, quant_index, static_cast<Fix16>(x)));
                    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>(zero_level | (shifted >> 31)),
                                             static_cast<Fix32>(zero_level | (static_cast<std::uint32_t>(x) >> 31)));
                    signed_key = 4 * signed_key + 2 * level_less_one + (shifted >> 31);
                } else if constexpr (SIGNED_KEYS) {
                    signed_key = signed_key * SIGNED_RADIX + 2 * static_cast<std::uint32_t>(level) + (static_cast<std::uint32_t>(x) >> 31);
                } else {
                    // Stays within the table, far from 16-bit limits.
                    if constexpr (!COUNTS_INTO_INDEX) vector_index = vector_index * RADIX + level;
                }
            }
            if constexpr (SIGNED_KEYS) {
                if constexpr (PLAIN && LEVEL_LIMIT == 1) signed_key += LEVEL_DIGIT_ONES;  // wraps back into the table
                const std::uint32_t entry = signed_codes_of<CATEGORY>()->entry[signed_key];
                append_packed_code(out, entry);
                continue;
            }

            const VectorCode& code = vector_codes_of<CATEGORY>()->code[vector_index];
            const std::uint32_t sign_bits = signs.bits[code.sign_row + negative];
            append_packed_code(out, code.code_and_bits, sign_bits);
        }
    }
    return finish_region(out, words);
}

#ifdef __SSE2__
// The SSE2 builds find the levels of a whole region in registers (categories 0 to 2 by
// the product, 3 to 6 by comparisons), then each vector's key by multiply-adds of its
// digits: the signed key of categories 0 to 2 and 6, 32 vector_index + negative mask of
// categories 3 to 5. The codes are then appended as in the scalar coder.
inline __m128i broadcast(std::uint32_t lane_pair) { return _mm_set1_epi32(static_cast<int>(lane_pair)); }

// |x| for eight coefficients, -32768 taken as 32767 (its clamped level is the same, as
// plain_levels checks).
inline __m128i saturated_magnitudes(__m128i x) { return _mm_max_epi16(x, _mm_subs_epi16(_mm_setzero_si128(), x)); }

// The levels of eight coefficients (of the low four when LOW_HALF, the others then
// undefined).
template <int CATEGORY, bool LOW_HALF = false>
inline __m128i multiplied_levels(const LanePlan& plan, __m128i x) {
    const __m128i capped = _mm_min_epi16(saturated_magnitudes(x), broadcast(plan.cap));
    const __m128i low_scale_and_offset = broadcast(plan.scale_low_and_offset);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i low_front = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(capped, ones), low_scale_and_offset), 15);
    const __m128i low_back =
        LOW_HALF ? low_front : _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(capped, ones), low_scale_and_offset), 15);
    const __m128i level = _mm_add_epi16(_mm_packs_epi32(low_front, low_back), _mm_mullo_epi16(capped, broadcast(plan.scale_high)));
    return _mm_min_epi16(level, _mm_set1_epi16(max_level[CATEGORY]));
}

template <int CATEGORY>
Fix16 code_region_by_lanes(const LanePlan& plan, [[maybe_unused]] Fix16 quant_index, const Fix16* coefs,
                           std::uint32_t* words) {
    QUELLMARK_CHECK_SHORTCUT("region coder", static_cast<Fix32>((plan.scale_high & 0xFFFF) * 32768 + (plan.scale_low_and_offset & 0xFFFF)),
                             reference::quantizer_scale(CATEGORY, quant_index));
    RegionWords out{words, 0, 32, 0};
    if constexpr (CATEGORY == 6) {
        // One vector of five per register, at lanes 0 .. 4 (the last at 3 .. 7, so that no
        // load passes the region); digits 2 level + (below zero), weighted 4^(4 - i) and
        // summed in pairs, then the four registers' sums added across.
        static_assert(coefs_per_vector[CATEGORY] == 5 && max_level[CATEGORY] == 1);
        const __m128i limit = broadcast(plan.level_limit[0]);
        const __m128i weights = _mm_setr_epi16(256, 64, 16, 4, 1, 0, 0, 0);
        const __m128i last_weights = _mm_setr_epi16(0, 0, 0, 256, 64, 16, 4, 1);
        const auto pair_sums = [&](const Fix16* at, __m128i lane_weights) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i nonzero = _mm_cmpgt_epi16(saturated_magnitudes(x), limit);  // -1 for level 1
            const __m128i digits = _mm_sub_epi16(_mm_sub_epi16(_mm_srli_epi16(x, 15), nonzero), nonzero);
            return _mm_madd_epi16(digits, lane_weights);
        };
        const __m128i sums0 = pair_sums(coefs, weights);
        const __m128i sums1 = pair_sums(coefs + 5, weights);
        const __m128i sums2 = pair_sums(coefs + 10, weights);
        const __m128i sums3 = pair_sums(coefs + 12, last_weights);
        const __m128i halves01 = _mm_add_epi32(_mm_unpacklo_epi32(sums0, sums1), _mm_unpackhi_epi32(sums0, sums1));
        const __m128i halves23 = _mm_add_epi32(_mm_unpacklo_epi32(sums2, sums3), _mm_unpackhi_epi32(sums2, sums3));
        alignas(16) std::uint32_t keys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(keys),
                        _mm_add_epi32(_mm_unpacklo_epi64(halves01, halves23), _mm_unpackhi_epi64(halves01, halves23)));
        if constexpr (checked_build) {
            for (int i = 0; i < REGION_SIZE; ++i) {
                const int digit = static_cast<int>(keys[i / 5] >> (2 * (4 - i % 5))) & 3;
                QUELLMARK_CHECK_SHORTCUT("region coder", digit >> 1, reference::clamped_level(CATEGORY, quant_index, coefs[i]));
            }
        }
#pragma GCC unroll 10
        for (int n = 0; n < vectors_per_region[CATEGORY]; ++n) {
            const std::uint32_t entry = signed_codes_cat6.entry[keys[n]];
            append_packed_code(out, entry);
        }
    } else if constexpr (compares_magnitudes(CATEGORY)) {
        // Categories 3 to 5: levels by comparisons; each lane weighted so that a vector's
        // sum is 32 vector_index + its negative coefficients (first in the highest bit),
        // below 32768 in every lane.
        constexpr int LENGTH = coefs_per_vector[CATEGORY];
        constexpr int RADIX = max_level[CATEGORY] + 1;
        constexpr int LEVEL_LIMIT = max_level[CATEGORY];
        static_assert((LENGTH == 4 || LENGTH == 5) && LEVEL_LIMIT >= 2);
        constexpr auto level_weight = [](int i) {
            int weight = 32;
            for (int k = i + 1; k < LENGTH; ++k) weight *= RADIX;
            return static_cast<std::int16_t>(weight);
        };
        constexpr auto sign_weight = [](int i) { return static_cast<std::int16_t>(1 << (LENGTH - 1 - i)); };
        static_assert(LEVEL_LIMIT * level_weight(0) + sign_weight(0) <= 32767);
        __m128i limits[LEVEL_LIMIT];
        for (int l = 0; l < LEVEL_LIMIT; ++l) limits[l] = broadcast(plan.level_limit[l]);
        const auto lane_values = [&](__m128i x, __m128i level_weights, __m128i sign_weights) {
            const __m128i a = saturated_magnitudes(x);
            __m128i minus_level = _mm_cmpgt_epi16(a, limits[0]);
            for (int l = 1; l < LEVEL_LIMIT; ++l) minus_level = _mm_add_epi16(minus_level, _mm_cmpgt_epi16(a, limits[l]));
            const __m128i level = _mm_sub_epi16(_mm_setzero_si128(), minus_level);
            return _mm_madd_epi16(_mm_add_epi16(_mm_mullo_epi16(level, level_weights),
                                                _mm_and_si128(_mm_srai_epi16(x, 15), sign_weights)),
                                  _mm_set1_epi16(1));
        };
        int keys[5];
        if constexpr (LENGTH == 4) {
            // Two vectors per register; the pair sums of each vector added in the tail.
            const __m128i level_weights = _mm_setr_epi16(level_weight(0), level_weight(1), level_weight(2), level_weight(3),
                                                          level_weight(0), level_weight(1), level_weight(2), level_weight(3));
            const __m128i sign_weights = _mm_setr_epi16(sign_weight(0), sign_weight(1), sign_weight(2), sign_weight(3),
                                                         sign_weight(0), sign_weight(1), sign_weight(2), sign_weight(3));
            alignas(16) std::int32_t sums[12];
            _mm_store_si128(reinterpret_cast<__m128i*>(sums),
                            lane_values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs)), level_weights, sign_weights));
            _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4),
                            lane_values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + 8)), level_weights, sign_weights));
            _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8),
                            lane_values(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefs + 16)), level_weights, sign_weights));
            for (int n = 0; n < 5; ++n) keys[n] = sums[2 * n] + sums[2 * n + 1];
        } else {
            // One vector per register, as in category 6.
            const __m128i level_weights = _mm_setr_epi16(level_weight(0), level_weight(1), level_weight(2), level_weight(3),
                                                          level_weight(4), 0, 0, 0);
            const __m128i sign_weights = _mm_setr_epi16(sign_weight(0), sign_weight(1), sign_weight(2), sign_weight(3),
                                                         sign_weight(4), 0, 0, 0);
            const __m128i last_level_weights = _mm_setr_epi16(0, 0, 0, level_weight(0), level_weight(1), level_weight(2),
                                                               level_weight(3), level_weight(4));
            const __m128i last_sign_weights = _mm_setr_epi16(0, 0, 0, sign_weight(0), sign_weight(1), sign_weight(2),
                                                              sign_weight(3), sign_weight(4));
            const auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + at)); };
            const __m128i sums0 = lane_values(load(0), level_weights, sign_weights);
            const __m128i sums1 = lane_values(load(5), level_weights, sign_weights);
            const __m128i sums2 = lane_values(load(10), level_weights, sign_weights);
            const __m128i sums3 = lane_values(load(12), last_level_weights, last_sign_weights);
            const __m128i halves01 = _mm_add_epi32(_mm_unpacklo_epi32(sums0, sums1), _mm_unpackhi_epi32(sums0, sums1));
            const __m128i halves23 = _mm_add_epi32(_mm_unpacklo_epi32(sums2, sums3), _mm_unpackhi_epi32(sums2, sums3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys),
                             _mm_add_epi32(_mm_unpacklo_epi64(halves01, halves23), _mm_unpackhi_epi64(halves01, halves23)));
        }
        const SignTable<LENGTH>& signs = sign_tables<LENGTH>;
#pragma GCC unroll 10
        for (int n = 0; n < vectors_per_region[CATEGORY]; ++n) {
            const int vector_index = keys[n] >> 5;
            const int negative = keys[n] & 31;
            if constexpr (checked_build) {
                int rest = vector_index;
                for (int i = LENGTH - 1; i >= 0; --i) {
                    QUELLMARK_CHECK_SHORTCUT("region coder", rest % RADIX,
                                             reference::clamped_level(CATEGORY, quant_index, coefs[n * LENGTH + i]));
                    rest /= RADIX;
                }
            }
            const VectorCode& code = vector_codes_of<CATEGORY>()->code[vector_index];
            const std::uint32_t sign_bits = signs.bits[code.sign_row + negative];
            append_packed_code(out, code.code_and_bits, sign_bits);
        }
    } else {
        const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs));
        const __m128i middle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + 8));
        const __m128i back = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefs + 16));
        const __m128i level_front = multiplied_levels<CATEGORY>(plan, front);
        const __m128i level_middle = multiplied_levels<CATEGORY>(plan, middle);
        const __m128i level_back = multiplied_levels<CATEGORY, true>(plan, back);
        if constexpr (checked_build) {
            alignas(16) Fix16 levels[24];
            _mm_store_si128(reinterpret_cast<__m128i*>(levels), level_front);
            _mm_store_si128(reinterpret_cast<__m128i*>(levels + 8), level_middle);
            _mm_store_si128(reinterpret_cast<__m128i*>(levels + 16), level_back);
            for (int i = 0; i < REGION_SIZE; ++i) {
                QUELLMARK_CHECK_SHORTCUT("region coder", levels[i], reference::clamped_level(CATEGORY, quant_index, coefs[i]));
            }
        }
        // Digits 2 level + (below zero), keys d0 * 2 (max_level + 1) + d1 (levels fit 4 bits).
        constexpr int SIGNED_RADIX = 2 * (max_level[CATEGORY] + 1);
        static_assert(coefs_per_vector[CATEGORY] == 2);
        const __m128i weights = _mm_set1_epi32((1 << 16) | SIGNED_RADIX);
        const auto keys_of = [&](__m128i level, __m128i x) {
            return _mm_madd_epi16(_mm_add_epi16(_mm_add_epi16(level, level), _mm_srli_epi16(x, 15)), weights);
        };
        alignas(16) std::uint32_t keys[12];
        _mm_store_si128(reinterpret_cast<__m128i*>(keys), keys_of(level_front, front));
        _mm_store_si128(reinterpret_cast<__m128i*>(keys + 4), keys_of(level_middle, middle));
        _mm_store_si128(reinterpret_cast<__m128i*>(keys + 8), keys_of(level_back, back));
        const SignedCodes<CATEGORY>& codes = *signed_codes_of<CATEGORY>();
#pragma GCC unroll 10
        for (int n = 0; n < vectors_per_region[CATEGORY]; ++n) {
            const std::uint32_t entry = codes.entry[keys[n]];
            append_packed_code(out, entry);
        }
    }
    return finish_region(out, words);
}
#endif

template <int CATEGORY>
Fix16 code_region_of(Fix16 quant_index, const Fix16* coefs, std::uint32_t* words) {
    const QuantizerPlan& plan = quantizer_plans.plan[CATEGORY][quant_index];
#ifdef __SSE2__
    if (plan.plain) return code_region_by_lanes<CATEGORY>(lane_plans.plan[CATEGORY][quant_index], quant_index, coefs, words);
#endif
    if (plan.plain) return code_region_in<CATEGORY, true>(quant_index, coefs, words);
    return code_region_in<CATEGORY, false>(quant_index, coefs, words);
}

}  // namespace

Fix16 code_region(Fix16 category, Fix16 quant_index, const Fix16 coefs[REGION_SIZE],
                  std::uint32_t words[REGION_WORDS]) {
    switch (category) {
        case 0: return code_region_of<0>(quant_index, coefs, words);
        case 1: return code_region_of<1>(quant_index, coefs, words);
        case 2: return code_region_of<2>(quant_index, coefs, words);
        case 3: return code_region_of<3>(quant_index, coefs, words);
        case 4: return code_region_of<4>(quant_index, coefs, words);
        case 5: return code_region_of<5>(quant_index, coefs, words);
        default: return code_region_of<6>(quant_index, coefs, words);
    }
}

}  // namespace QUELLMARK_BUILD
