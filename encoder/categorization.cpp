// Categorization: from the coded region powers and the bits left, derive an ordered
// family of categorizations (categorization 0 plus balance_order) and start the rate
// control at the middle one.
//
// All values here are small (indices -15 .. 24, offsets -32 .. 31, estimates below
// 1500 bits), so the operators never saturate and plain arithmetic gives their values.
#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "encoder/tables.h"
#include "fixedpoint/shortcut_check.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace QUELLMARK_BUILD {

namespace {

constexpr int limit_category(int category) {
    if (category < 0) return 0;
    if (category > 7) return 7;
    return category;
}

// The ranges the plain arithmetic below relies on: coded indices, offset trials, and
// the estimate of a whole frame (both sides of the balance search added up).
constexpr int LOWEST_CODED_INDEX = -15;
constexpr int HIGHEST_CODED_INDEX = 24;
constexpr int LOWEST_TRIAL = -32;
constexpr int HIGHEST_TRIAL = 31;
static_assert(2 * MAX_REGIONS * category_bit_estimate[0] <= 32767);

// The change of a region's estimate from category k - 1 to k.
struct EstimateSteps {
    int step[8];
};
constexpr EstimateSteps make_estimate_steps() {
    EstimateSteps steps{};
    for (int k = 1; k < 8; ++k) steps.step[k] = category_bit_estimate[k] - category_bit_estimate[k - 1];
    return steps;
}
inline constexpr EstimateSteps estimate_steps = make_estimate_steps();

// The indices the trials look up: from the lowest trial (-31: the bisection tries
// -32 + its steps) less 14 to the highest less 2; every coded index lies within.
constexpr int AT_MOST_LOWEST = LOWEST_TRIAL + 1 - 2 * 7;
constexpr int AT_MOST_HIGHEST = HIGHEST_TRIAL - 2;
static_assert(AT_MOST_LOWEST <= LOWEST_CODED_INDEX && HIGHEST_CODED_INDEX <= AT_MOST_HIGHEST);

}  // namespace

CategoryOffset find_category_offset(const Fix16 region_power_idx[MAX_REGIONS], int region_count,
                                    Fix16 bits_left) {
    // Above the pivot only five eighths of the extra bits count toward the budget.
    const int pivot = region_count == 14 ? 320 : 640;
    CategoryOffset result;
    const int excess = bits_left - pivot;
    result.category_budget = static_cast<Fix16>(excess > 0 ? pivot + (static_cast<Fix16>(excess * 5) >> 3) : bits_left);
    QUELLMARK_CHECK_SHORTCUT("categorization", result.category_budget,
                             reference::category_budget(bits_left, static_cast<Fix16>(pivot)));

    // Bisection for the largest offset whose estimate reaches the threshold. A region of
    // index v is in category k (1 .. 6) at offset t when v is t - 2k - 1 or t - 2k, in 7
    // when v is t - 14 or below, else in 0; so with at_most[x] the number of regions of
    // index x or below, the estimate at t is e0 regions + the sum over k = 1 .. 7 of
    // (e_k - e_(k-1)) at_most[t - 2k]: seven lookups per trial, not one per region.
    int at_most_of[AT_MOST_HIGHEST - AT_MOST_LOWEST + 1];
    int* const at_most = at_most_of - AT_MOST_LOWEST;
#pragma GCC unroll 8
    for (int x = AT_MOST_LOWEST; x <= AT_MOST_HIGHEST; ++x) at_most[x] = 0;
#pragma GCC unroll 4
    for (int r = 0; r < region_count; ++r) ++at_most[region_power_idx[r]];
#pragma GCC unroll 8
    for (int x = LOWEST_CODED_INDEX + 1; x <= AT_MOST_HIGHEST; ++x) at_most[x] += at_most[x - 1];
    int answer = -32;
    const int threshold = result.category_budget - 32;
    const int all_in_zero = category_bit_estimate[0] * region_count;
    int trial = 0;
    for (int step = 32; step > 0; step >>= 1) {
        trial = answer + step;
        int estimate = all_in_zero;
#pragma GCC unroll 7
        for (int k = 1; k <= 7; ++k) estimate += estimate_steps.step[k] * at_most[trial - 2 * k];
        QUELLMARK_CHECK_SHORTCUT("categorization", estimate,
                                 reference::offset_estimate(region_power_idx, region_count, static_cast<Fix16>(trial)));
        if (estimate < threshold) trial = answer;
        answer = trial;
    }
    result.category_offset = static_cast<Fix16>(trial);
    return result;
}

// A region's bias for category c is offset_gap - 2 c. Each side of the balance search
// keeps one key per region, bias * 32 + region, so that one minimum (or maximum) over
// the keys finds the region with the smallest (largest) bias, ties going to the lowest
// (highest) region. Regions that cannot move on that side hold a key that never wins.
// Keys fit 16 bits (biases lie in -54 .. 46).
constexpr int KEY_LANES = 32;
constexpr int KEY_ROUNDS = 5;  // 2^5 lanes
constexpr Fix16 NO_RICH_KEY = 32767;
constexpr Fix16 NO_LEAN_KEY = -32768;
static_assert(MAX_REGIONS <= KEY_LANES && KEY_LANES == 1 << KEY_ROUNDS);
static_assert((LOWEST_TRIAL - HIGHEST_CODED_INDEX - 2 * 7) * KEY_LANES > NO_LEAN_KEY &&
              (HIGHEST_TRIAL - LOWEST_CODED_INDEX) * KEY_LANES + KEY_LANES - 1 < NO_RICH_KEY);

#ifdef __SSE2__
using TournamentKey = Fix16;  // 16-bit lanes
#else
using TournamentKey = std::int32_t;  // plain loads and keys: no sign extension per match or step
#endif

inline TournamentKey rich_key(int offset_gap, int category, int region) {
    return category > 0 ? static_cast<TournamentKey>((offset_gap - 2 * category) * 32 + region) : NO_RICH_KEY;
}

inline TournamentKey lean_key(int offset_gap, int category, int region) {
    return category < 7 ? static_cast<TournamentKey>((offset_gap - 2 * category) * 32 + region) : NO_LEAN_KEY;
}

// The keys of one side and their smallest (Lowest) or largest: the lanes are the
// leaves 32 .. 63 of node. The SSE2 builds search all 32 lanes at every step, in four
// registers; the others keep a tournament, each inner node i (1 .. 31) holding the
// winner of nodes 2i and 2i + 1, so that a step that changes one key replays only its
// five matches. The keys are distinct, so both find the same key.
template <bool Lowest>
struct KeyTournament {
    using Key = TournamentKey;
    alignas(16) Key node[2 * KEY_LANES];

    static Key winner_of(Key a, Key b) {
        if constexpr (Lowest) {
            return a < b ? a : b;
        } else {
            return a > b ? a : b;
        }
    }
#ifdef __SSE2__
    void start() {}
    void replace(int lane, Key key) { node[KEY_LANES + lane] = key; }
    // Four registers of eight keys, folded to one lane with 16-bit minima (maxima).
    static __m128i winner_of(__m128i a, __m128i b) {
        if constexpr (Lowest) {
            return _mm_min_epi16(a, b);
        } else {
            return _mm_max_epi16(a, b);
        }
    }
    Fix16 winner() const {
        const __m128i* keys = reinterpret_cast<const __m128i*>(node + KEY_LANES);
        __m128i best = winner_of(winner_of(_mm_load_si128(keys), _mm_load_si128(keys + 1)),
                                 winner_of(_mm_load_si128(keys + 2), _mm_load_si128(keys + 3)));
        best = winner_of(best, _mm_shuffle_epi32(best, 0x4E));
        best = winner_of(best, _mm_shuffle_epi32(best, 0xB1));
        best = winner_of(best, _mm_shufflelo_epi16(best, 0xB1));
        return static_cast<Fix16>(_mm_cvtsi128_si32(best));
    }
#else
    void start() {
        for (int i = KEY_LANES - 1; i >= 1; --i) node[i] = winner_of(node[2 * i], node[2 * i + 1]);
    }
    // The five matches of the lane's path, a fixed count: no loop exit to predict.
    void replace(int lane, Key key) {
        int i = KEY_LANES + lane;
        node[i] = key;
#pragma GCC unroll 5
        for (int match = 0; match < KEY_ROUNDS; ++match) {
            i >>= 1;
            node[i] = winner_of(node[2 * i], node[2 * i + 1]);
        }
    }
    Key winner() const { return node[1]; }
#endif
};

void build_balance_order(const Fix16 region_power_idx[MAX_REGIONS], int region_count,
                         CategoryOffset offset, Fix16 region_category[MAX_REGIONS],
                         Fix16 balance_order[MAX_CATEGORIZATIONS - 1]) {
    const int count = categorization_count(region_count);
    int offset_gap[MAX_REGIONS];
    int rich_category[MAX_REGIONS];
    int lean_category[MAX_REGIONS];
    KeyTournament<true> rich_keys;
    KeyTournament<false> lean_keys;
    Fix16 balance_work[2 * MAX_CATEGORIZATIONS];

    int initial_bits = 0;
    for (int r = 0; r < KEY_LANES; ++r) {
        rich_keys.node[KEY_LANES + r] = NO_RICH_KEY;
        lean_keys.node[KEY_LANES + r] = NO_LEAN_KEY;
    }
    for (int r = 0; r < region_count; ++r) {
        offset_gap[r] = offset.category_offset - region_power_idx[r];
        const int category = limit_category(offset_gap[r] >> 1);
        QUELLMARK_CHECK_SHORTCUT("categorization", category,
                                 reference::limited_category(offset.category_offset, region_power_idx[r]));
        rich_category[r] = category;
        lean_category[r] = category;
        rich_keys.node[KEY_LANES + r] = rich_key(offset_gap[r], category, r);
        lean_keys.node[KEY_LANES + r] = lean_key(offset_gap[r], category, r);
        initial_bits += category_bit_estimate[category];
    }
    rich_keys.start();
    lean_keys.start();

    int rich_bits = initial_bits;
    int lean_bits = initial_bits;
    int rich_cursor = count;
    int lean_cursor = count;
    int rich_region = 0;
    int lean_region = 0;
    const int twice_budget = 2 * offset.category_budget;

    for (int step = 0; step < count - 1; ++step) {
        if (rich_bits + lean_bits <= twice_budget) {
            // Rich step: one more category step of bits where the bias is smallest.
            const auto best = rich_keys.winner();
            if (best != NO_RICH_KEY) rich_region = best & 31;
            QUELLMARK_CHECK_SHORTCUT("categorization", rich_region,
                                     reference::rich_choice(offset.category_offset, region_power_idx, rich_category,
                                                            region_count, rich_region));
            balance_work[--rich_cursor] = static_cast<Fix16>(rich_region);
            rich_bits -= category_bit_estimate[rich_category[rich_region]];
            --rich_category[rich_region];
            rich_bits += category_bit_estimate[rich_category[rich_region]];
            rich_keys.replace(rich_region, rich_key(offset_gap[rich_region], rich_category[rich_region], rich_region));
        } else {
            // Lean step: one category step fewer where the bias is largest.
            const auto best = lean_keys.winner();
            if (best != NO_LEAN_KEY) lean_region = best & 31;
            QUELLMARK_CHECK_SHORTCUT("categorization", lean_region,
                                     reference::lean_choice(offset.category_offset, region_power_idx, lean_category,
                                                            region_count, lean_region));
            balance_work[lean_cursor++] = static_cast<Fix16>(lean_region);
            lean_bits -= category_bit_estimate[lean_category[lean_region]];
            ++lean_category[lean_region];
            lean_bits += category_bit_estimate[lean_category[lean_region]];
            lean_keys.replace(lean_region, lean_key(offset_gap[lean_region], lean_category[lean_region], lean_region));
        }
    }

    for (int r = 0; r < region_count; ++r) region_category[r] = static_cast<Fix16>(rich_category[r]);
    for (int i = 0; i < count - 1; ++i) balance_order[i] = balance_work[rich_cursor + i];
}

Fix16 start_categorization(Fix16 region_category[MAX_REGIONS], const Fix16 balance_order[MAX_CATEGORIZATIONS - 1],
                           int region_count) {
    const int middle = categorization_count(region_count) / 2 - 1;
    for (int i = 0; i < middle; ++i) ++region_category[balance_order[i]];
    return static_cast<Fix16>(middle);
}

}  // namespace QUELLMARK_BUILD
