// Region powers: measure each 20-coefficient region's energy as a log2 index, code the
// indices (region 0 directly, the others as Huffman-coded differences), and re-base
// them for the quantizer.
#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "encoder/tables.h"
#include "fixedpoint/shortcut_check.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace QUELLMARK_BUILD {

namespace {

// The sum of the squares of a region's 20 coefficients, capped at 0x7FFFFFFF (which sets
// the saturation flag, as the saturating sum would).
inline Fix32 region_square_sum(const Fix16* coefs) {
#ifdef __SSE2__
    // Pairs of squares by 16-bit multiply-adds: each lane is at most 2^31 and exact read
    // as unsigned; the lanes are widened to 64 bits and summed there.
    const __m128i zero = _mm_setzero_si128();
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + 8));
    const __m128i x2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefs + 16));
    const __m128i s0 = _mm_madd_epi16(x0, x0);
    const __m128i s1 = _mm_madd_epi16(x1, x1);
    const __m128i s2 = _mm_madd_epi16(x2, x2);
    __m128i sums = _mm_add_epi64(_mm_unpacklo_epi32(s0, zero), _mm_unpackhi_epi32(s0, zero));
    sums = _mm_add_epi64(sums, _mm_add_epi64(_mm_unpacklo_epi32(s1, zero), _mm_unpackhi_epi32(s1, zero)));
    sums = _mm_add_epi64(sums, _mm_unpacklo_epi32(s2, zero));
    sums = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
    std::uint64_t sum;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&sum), sums);
    if (sum > FIX32_MAX) {
        saturation_flag = 1;
        return FIX32_MAX;
    }
    return static_cast<Fix32>(sum);
#else
    // 32-bit sums: a square is at most 2^30, so a sum still at most 0x7FFFFFFF stays
    // within 32 bits after two more squares (0x7FFFFFFF + 2^31 < 2^32). The sums only grow,
    // so a sum above it after a pair means saturation, as it would after the first square
    // that passed it.
    static_assert(REGION_SIZE % 2 == 0);
    std::uint32_t sum = 0;
#pragma GCC unroll 10
    for (int i = 0; i < REGION_SIZE; i += 2) {
        sum += static_cast<std::uint32_t>(Fix32{coefs[i]} * coefs[i]) +
               static_cast<std::uint32_t>(Fix32{coefs[i + 1]} * coefs[i + 1]);
        if (sum > static_cast<std::uint32_t>(FIX32_MAX)) {
            saturation_flag = 1;
            return FIX32_MAX;
        }
    }
    return static_cast<Fix32>(sum);
#endif
}

// The doubled energy normalized to the top 16 of 32 bits rounds the exponent up from
// 2 * 28963 on, that is from ROUNDING_STEP << 16. For each position of the top bit, the
// least doubled energy that normalizes to that or more. Their proof is a runtime test:
// RegionPowers.EnergiesAtEachRoundingThresholdGiveTheOperatorsIndex
// (tests/encoder/region_powers_test.cpp) measures energies on both sides of each threshold
// and compares the index with the operators'.
constexpr std::uint64_t ROUNDING_STEP = 2 * 28963;
struct RoundingThresholds {
    std::uint32_t at[32];
};
constexpr RoundingThresholds make_rounding_thresholds() {
    RoundingThresholds thresholds{};
    for (int top_bit = 0; top_bit < 32; ++top_bit) {
        const int doublings = 31 - top_bit;
        const std::uint64_t step = ROUNDING_STEP << 16;
        thresholds.at[top_bit] = static_cast<std::uint32_t>((step + (1ull << doublings) - 1) >> doublings);
    }
    return thresholds;
}
inline constexpr RoundingThresholds rounding_thresholds = make_rounding_thresholds();

// The raw indices: an energy exponent (the doubled energy's top bit, 0 .. 31, less 16,
// plus one where it rounds up), less 2 norm_shift, plus 11. The constraint only raises an
// index to its upper neighbour's less 11, so it stays within them.
constexpr int TOP_BIT_EXPONENT_OFFSET = -16;
constexpr int LOWEST_EXPONENT = 0 + TOP_BIT_EXPONENT_OFFSET;
constexpr int HIGHEST_EXPONENT = 31 + TOP_BIT_EXPONENT_OFFSET + 1;
constexpr int LOWEST_RAW_INDEX = LOWEST_EXPONENT - 2 * LARGEST_NORM_SHIFT + 11;
constexpr int HIGHEST_RAW_INDEX = HIGHEST_EXPONENT - 2 * SMALLEST_NORM_SHIFT + 11;

// Each raw index clamped into LOWEST_CODED_INDEX .. HIGHEST_CODED_INDEX: one lookup
// instead of two compares (two branches without conditional moves).
struct CodedIndexTable {
    int of[HIGHEST_RAW_INDEX - LOWEST_RAW_INDEX + 1];
};
constexpr CodedIndexTable make_coded_index_table() {
    CodedIndexTable table{};
    for (int raw = LOWEST_RAW_INDEX; raw <= HIGHEST_RAW_INDEX; ++raw) {
        const int clamped = raw < LOWEST_CODED_INDEX ? LOWEST_CODED_INDEX : raw > HIGHEST_CODED_INDEX ? HIGHEST_CODED_INDEX : raw;
        table.of[raw - LOWEST_RAW_INDEX] = clamped;
    }
    return table;
}
inline constexpr CodedIndexTable coded_index_table = make_coded_index_table();

// The plain scaling on re-basing: 65536 c + 32768 fits 32 bits for every Fix16 c
// (32767 * 65536 + 32768 < 2^31, -32768 * 65536 = -2^31), and a shift by 16 + s stays
// below 31 up to LARGEST_PLAIN_DOWN_SHIFT. The largest down-shift of a coded index, from
// the highest coded index at the largest norm_shift, is within it.
constexpr Fix16 LARGEST_PLAIN_DOWN_SHIFT = 14;
constexpr int LARGEST_DOWN_SHIFT = (HIGHEST_CODED_INDEX + 2 * LARGEST_NORM_SHIFT + QUANT_POWER_OFFSET - LOUD_INDEX_BASE) >> 1;
static_assert(LARGEST_DOWN_SHIFT <= LARGEST_PLAIN_DOWN_SHIFT);

}  // namespace

void measure_region_powers(const Fix16 frame_coefs[640], Fix16 norm_shift, int region_count,
                           Fix16 region_power_idx[MAX_REGIONS]) {
    // The index less its rounding step is the top bit less 16, less 2 norm_shift, plus 11.
    const int index_offset = TOP_BIT_EXPONENT_OFFSET - 2 * norm_shift + 11;
    for (int r = 0; r < region_count; ++r) {
        const Fix16* coefs = frame_coefs + REGION_SIZE * r;
        // The squares are not negative, so the saturating running sum ends at the plain
        // sum capped at 0x7FFFFFFF, and it saturates exactly when that sum is larger.
        Fix32 region_energy = region_square_sum(coefs);
        // Checked on its own: the index alone would hide an error the normalization rounds away.
        QUELLMARK_CHECK_SAME_VALUE("region powers", region_energy, reference::region_energy(coefs));

        // Normalize the energy into 32768 .. 65535 by halving or doubling, counting the
        // steps in the exponent; an empty region ends at exponent -16. Without branches:
        // the halving-or-doubling test and the rounding test below depend on the signal and
        // mispredict on long pipelines. The energy is doubled first (it is below 2^31), so
        // that an empty region needs no test of its own: its top bit at 0 gives exponent -16.
        // The exponent is the doubled energy's top bit less 16, plus one where the normalized
        // energy reaches the rounding step, which is a threshold per top bit (no shift).
        static_assert(2ull * FIX32_MAX <= 0xFFFFFFFFull);
        const std::uint32_t doubled_energy = static_cast<std::uint32_t>(region_energy) << 1;
        const int top_bit = __builtin_clz(doubled_energy | 1) ^ 31;
        const std::uint32_t unrounded_index = static_cast<std::uint32_t>(top_bit + index_offset);
        // Nothing here can saturate.
        region_power_idx[r] = static_cast<Fix16>(unrounded_index + (doubled_energy >= rounding_thresholds.at[top_bit] ? 1 : 0));
        // The energy sum of a loud region saturates on both paths.
        QUELLMARK_CHECK_SAME_VALUE("region powers", region_power_idx[r], reference::raw_power_index(coefs, norm_shift));
    }
}

// The raw indices lie within LOWEST_RAW_INDEX .. HIGHEST_RAW_INDEX (-23 .. 29) and the
// coded ones within LOWEST_CODED_INDEX .. HIGHEST_CODED_INDEX (-15 .. 24), so none of the
// operators of the constraint, the clamps and the differences can saturate here: plain
// arithmetic gives their values.
void code_region_powers(Fix16 region_power_idx[MAX_REGIONS], int region_count, RegionPowerCodes& codes) {
    [[maybe_unused]] Fix16 raw_idx[MAX_REGIONS];
    if constexpr (checked_build) {
        for (int r = 0; r < region_count; ++r) {
            raw_idx[r] = region_power_idx[r];
            // The clamp table covers the raw indices the measuring stage can give, no more.
            const int raw = raw_idx[r];
            QUELLMARK_CHECK_SHORTCUT("region power coding", raw,
                                     raw < LOWEST_RAW_INDEX ? LOWEST_RAW_INDEX : raw > HIGHEST_RAW_INDEX ? HIGHEST_RAW_INDEX : raw);
        }
    }

    // No index may lie more than 11 below its upper neighbour, as that neighbour ends up
    // (it stays in a register from the step before).
    int upper = region_power_idx[region_count - 1];
    for (int r = region_count - 2; r >= 0; --r) {
        int current = region_power_idx[r];
        if (current < upper - 11) {
            current = upper - 11;
            region_power_idx[r] = static_cast<Fix16>(current);
        }
        upper = current;
    }

    if (region_power_idx[0] < LOWEST_FIRST_CODED_INDEX) region_power_idx[0] = LOWEST_FIRST_CODED_INDEX;
    if (region_power_idx[0] > HIGHEST_CODED_INDEX) region_power_idx[0] = HIGHEST_CODED_INDEX;

    codes.power_code[0] = static_cast<std::uint16_t>(region_power_idx[0] + 7);
    codes.power_code_len[0] = 5;
    int bits_total = 5;
    // Each index is clamped as it is coded (the clamp reads no neighbour), and the coded
    // index stays in a register for the next difference: one pass over the indices.
    const int* const coded_index_of = coded_index_table.of - LOWEST_RAW_INDEX;
    int previous = region_power_idx[0];
    for (int r = 1; r < region_count; ++r) {
        const int current = coded_index_of[region_power_idx[r]];
        // A fall of more than 12 is coded as a fall of 12; the index follows its code.
        int column = current - previous + 12;
        if (column < 0) column = 0;
        previous = column + previous - 12;
        region_power_idx[r] = static_cast<Fix16>(previous);

        codes.power_code_len[r] = power_diff_len_table[r][column];
        codes.power_code[r] = power_diff_code_table[r][column];
        bits_total += codes.power_code_len[r];
    }
    codes.power_bits_total = static_cast<Fix16>(bits_total);

    if constexpr (checked_build) {
        [[maybe_unused]] RegionPowerCodes operator_codes;
        QUELLMARK_CHECK_SHORTCUT("region power coding", codes.power_bits_total,
                                 reference::code_region_powers(raw_idx, region_count, operator_codes));
        for (int r = 0; r < region_count; ++r) {
            QUELLMARK_CHECK_SHORTCUT("region power coding", region_power_idx[r], raw_idx[r]);
            QUELLMARK_CHECK_SHORTCUT("region power coding", codes.power_code[r], operator_codes.power_code[r]);
            QUELLMARK_CHECK_SHORTCUT("region power coding", codes.power_code_len[r], operator_codes.power_code_len[r]);
        }
    }
}

void rebase_region_powers(Fix16 region_power_idx[MAX_REGIONS], Fix16 frame_coefs[640], Fix16 norm_shift,
                          int region_count) {
    // Coded indices and norm shifts are small, so none of the index arithmetic below can
    // saturate: plain arithmetic gives the operators' values.
    const int quant_power_base = 2 * norm_shift + QUANT_POWER_OFFSET;
    QUELLMARK_CHECK_SHORTCUT("region power re-basing", quant_power_base, add(shl(norm_shift, 1), QUANT_POWER_OFFSET));
    for (int r = 0; r < region_count; ++r) {
        const int index = region_power_idx[r] + quant_power_base;
        QUELLMARK_CHECK_SHORTCUT("region power re-basing", index,
                                 add(region_power_idx[r], static_cast<Fix16>(quant_power_base)));
        // Very loud regions are scaled down so that the quantizer index stays at
        // LOUD_INDEX_BASE or one above (HIGHEST_QUANT_INDEX).
        const int region_down_shift = (index - LOUD_INDEX_BASE) >> 1;
        QUELLMARK_CHECK_SHORTCUT("region power re-basing", region_down_shift,
                                 shr(sub(static_cast<Fix16>(index), LOUD_INDEX_BASE), 1));
        if (region_down_shift <= 0) {
            region_power_idx[r] = static_cast<Fix16>(index);
            continue;
        }
        Fix16* coefs = frame_coefs + REGION_SIZE * r;
        if (region_down_shift <= LARGEST_PLAIN_DOWN_SHIFT) {
            // 65536 c + 32768 fits 32 bits for every Fix16 c, and a shift by 16 + s < 31
            // is a plain arithmetic shift: the operators cannot saturate. That value is
            // (2 c + 1) 32768, so the shift gives (2 c + 1) >> (s + 1), which is c >> s
            // for s >= 1: the added half never reaches the next multiple of 2^s.
            [[maybe_unused]] Fix16 original[REGION_SIZE];
            if constexpr (checked_build) {
                for (int i = 0; i < REGION_SIZE; ++i) original[i] = coefs[i];
            }
#ifdef __SSE2__
            // Eight 16-bit shifts at a time: 20 = 8 + 8 + 4.
            static_assert(REGION_SIZE == 20);
            const __m128i count = _mm_cvtsi32_si128(region_down_shift);
            __m128i* const lanes = reinterpret_cast<__m128i*>(coefs);
            _mm_storeu_si128(lanes, _mm_sra_epi16(_mm_loadu_si128(lanes), count));
            _mm_storeu_si128(lanes + 1, _mm_sra_epi16(_mm_loadu_si128(lanes + 1), count));
            __m128i* const tail = reinterpret_cast<__m128i*>(coefs + 16);
            _mm_storel_epi64(tail, _mm_sra_epi16(_mm_loadl_epi64(tail), count));
#else
            // Written out whole: a loop's exit would be missed once per loud region.
#pragma GCC unroll 20
            for (int i = 0; i < REGION_SIZE; ++i) coefs[i] = static_cast<Fix16>(coefs[i] >> region_down_shift);
#endif
            if constexpr (checked_build) {
                for (int i = 0; i < REGION_SIZE; ++i) {
                    QUELLMARK_CHECK_SHORTCUT("region power re-basing", coefs[i],
                                             reference::rebased_coefficient(original[i], static_cast<Fix16>(region_down_shift)));
                }
            }
        } else {
            for (int i = 0; i < REGION_SIZE; ++i) {
                coefs[i] = reference::rebased_coefficient(coefs[i], static_cast<Fix16>(region_down_shift));
            }
        }
        region_power_idx[r] = static_cast<Fix16>(index - 2 * region_down_shift);
        QUELLMARK_CHECK_SHORTCUT("region power re-basing", region_power_idx[r],
                                 sub(static_cast<Fix16>(index), shl(static_cast<Fix16>(region_down_shift), 1)));
    }
}

}  // namespace QUELLMARK_BUILD
