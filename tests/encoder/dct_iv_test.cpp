// The fixed-point DCT-IV against known coefficient sets, and against the transform
// written with the saturating operators alone at the edges of its plain paths and for
// every normalization shift.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "encoder/dct_iv_bounds.h"
#include "encoder/encoder.h"
#include "encoder/operator_reference.h"
#include "fixedpoint/shortcut_check.h"

namespace {

using namespace QUELLMARK_BUILD;

using Values = std::vector<Fix16>;

// The SSE2 transform works in its output where that starts on a 16-byte boundary, and in
// an array of its own otherwise; the frame loop has it write over its input. Every case
// runs all three ways, with the same coefficients.
Values transform(const Values& v, Fix16 shift = 0) {
    alignas(16) Fix16 c[641];
    dct_iv_640_scaled(v.data(), shift, c + 1);
    const Values unaligned(c + 1, c + 641);
    dct_iv_640_scaled(v.data(), shift, c);
    const Values aligned(c, c + 640);
    EXPECT_EQ(aligned, unaligned);
    std::copy(v.begin(), v.end(), c);
    dct_iv_640_scaled(c, shift, c);
    EXPECT_EQ(Values(c, c + 640), aligned);
    return aligned;
}

Values reference_transform(const Values& v, Fix16 shift = 0) {
    Fix16 c[640];
    reference::dct_iv_640(v.data(), shift, c);
    return Values(c, c + 640);
}

Values slice(const Values& c, int from, int to) { return Values(c.begin() + from, c.begin() + to); }

int largest_magnitude(const Fix16* values, int count) {
    int largest = 0;
    for (int i = 0; i < count; ++i) largest = std::max(largest, std::abs(int{values[i]}));
    return largest;
}

TEST(DctIv, ZeroInputGivesZeroCoefficients) { EXPECT_EQ(transform(Values(640, 0)), Values(640, 0)); }

TEST(DctIv, ImpulseAndConstantInputsGiveTheKnownCoefficients) {
    Values impulse(640, 0);
    impulse[0] = 16384;
    saturation_flag = 0;
    const Values c = transform(impulse);
    EXPECT_EQ(slice(c, 0, 10), (Values{46, 46, 46, 46, 47, 46, 47, 46, 46, 46}));
    EXPECT_EQ(slice(c, 635, 640), (Values{0, 1, -1, 1, 0}));

    const Values d = transform(Values(640, 10000));
    EXPECT_EQ(slice(d, 0, 10), (Values{11589, -3863, 2318, -1656, 1287, -1053, 891, -773, 682, -611}));
    EXPECT_EQ(slice(d, 635, 640), (Values{-14, 14, -14, 14, -13}));
    EXPECT_EQ(saturation_flag, 0);
}

// A full-scale square wave matched to basis function k: every stage gathers its energy
// into fewer values, so the later rotations see far larger inputs than the first.
Values matched_square_wave(int k, Fix16 amplitude) {
    Values v(640);
    for (int n = 0; n < 640; ++n) {
        v[n] = std::cos(M_PI * (n + 0.5) * (k + 0.5) / 640) >= 0 ? amplitude : static_cast<Fix16>(-amplitude);
    }
    return v;
}

// The input whose butterfly stages leave group 0 of the core's input equal to u and
// every other value 0: each stage is undone exactly (a = f + g, d = f - g).
Values with_core_input(const Fix16 (&u)[10]) {
    std::vector<int> values(640, 0);
    for (int i = 0; i < 10; ++i) values[i] = u[i];
    for (int length = 20; length <= 640; length *= 2) {
        std::vector<int> in(640, 0);
        for (int b = 0; b < 640; b += length) {
            for (int k = 0; k < length / 2; ++k) {
                const int f = values[b + k];
                const int g = values[b + length - 1 - k];
                in[b + 2 * k] = f + g;
                in[b + 2 * k + 1] = f - g;
            }
        }
        values = in;
    }
    Values v(640);
    for (int n = 0; n < 640; ++n) v[n] = static_cast<Fix16>(values[n]);
    return v;
}

// An input whose core output (the first rotation's input) has the largest magnitude
// target: ten inputs with the signs of the heaviest column, the lightest one adjusted.
Values with_core_output_peak(int target) {
    int heaviest = 0;
    int heaviest_weight = 0;
    for (int k = 0; k < 10; ++k) {
        int weight = 0;
        for (int i = 0; i < 10; ++i) weight += std::abs(core_matrix[10 * i + k]);
        if (weight > heaviest_weight) {
            heaviest = k;
            heaviest_weight = weight;
        }
    }
    int lightest = 0;
    for (int i = 1; i < 10; ++i) {
        if (std::abs(core_matrix[10 * i + heaviest]) < std::abs(core_matrix[10 * lightest + heaviest])) lightest = i;
    }
    const int magnitude = static_cast<int>(std::int64_t{target} * 32768 / heaviest_weight);
    for (int m = magnitude - 2; m <= magnitude + 2; ++m) {
        for (int fine = -m; fine <= m; ++fine) {
            Fix16 u[10];
            for (int i = 0; i < 10; ++i) u[i] = static_cast<Fix16>(core_matrix[10 * i + heaviest] < 0 ? -m : m);
            u[lightest] = static_cast<Fix16>(core_matrix[10 * lightest + heaviest] < 0 ? -fine : fine);
            int peak = 0;
            for (int k = 0; k < 10; ++k) {
                Fix32 acc = L_mult(core_matrix[k], u[0]);
                for (int i = 1; i < 10; ++i) acc = L_mac(acc, core_matrix[10 * i + k], u[i]);
                peak = std::max(peak, std::abs(int{round(acc)}));
            }
            if (peak == target) return with_core_input(u);
        }
    }
    ADD_FAILURE() << "no core input found for a peak of " << target;
    return Values(640, 0);
}

// A case of the table below; a case built to sit at a hand-over names the largest
// magnitude its input must give the core's input or the first rotation's (the core's
// output), which the test checks before it compares the transforms.
struct EdgeCase {
    std::string what;
    Values input;
    std::optional<int> core_input_peak = std::nullopt;
    std::optional<int> core_output_peak = std::nullopt;
};

TEST(DctIv, EqualsTheOperatorsAtEveryHandOverAndWhereItSaturates) {
    const int core_limit = CORE_PLAIN_LIMIT;
    const int rotation_limit = ROTATION_PLAIN_LIMIT;
    const int pair_limit = ROTATION_PAIR_PLAIN_LIMIT;
    const int fused_limit = CORE_AND_ROTATION_PAIR_PLAIN_LIMIT;
    std::vector<EdgeCase> cases = {
        {"core input at its plain limit", Values(640, static_cast<Fix16>(core_limit)), core_limit},
        {"core input one above its plain limit", Values(640, static_cast<Fix16>(core_limit + 1)), core_limit + 1},
        {"core input one above, negative", Values(640, static_cast<Fix16>(-core_limit - 1)), core_limit + 1},
        {"rotation input at its plain limit", with_core_output_peak(rotation_limit), {}, rotation_limit},
        {"rotation input one above its plain limit", with_core_output_peak(rotation_limit + 1), {}, rotation_limit + 1},
        {"rotation input at the paired stages' limit", with_core_output_peak(pair_limit), {}, pair_limit},
        {"rotation input one above the paired stages' limit", with_core_output_peak(pair_limit + 1), {},
         pair_limit + 1},
        {"core input at the limit of the core with the first rotations", Values(640, static_cast<Fix16>(fused_limit)),
         fused_limit},
        {"core input one above the limit of the core with the first rotations",
         Values(640, static_cast<Fix16>(-fused_limit - 1)), fused_limit + 1},
        {"constant -32768", Values(640, -32768)},
        {"alternating full scale", [] {
             Values v(640);
             for (int n = 0; n < 640; ++n) v[n] = n % 2 ? Fix16{-32768} : Fix16{32767};
             return v;
         }()},
    };
    for (const int k : {0, 1, 100, 189, 210, 320, 500, 639}) {
        for (const Fix16 amplitude : {Fix16{12000}, Fix16{20000}, Fix16{30000}, Fix16{32767}}) {
            cases.push_back({"basis " + std::to_string(k) + " square wave at " + std::to_string(amplitude),
                             matched_square_wave(k, amplitude)});
        }
    }

    // The constructed inputs really sit at the limits.
    for (const EdgeCase& c : cases) {
        Fix16 core_input[640];
        Fix16 core_output[640];
        reference::butterflies(c.input.data(), 0, core_input);
        reference::core(core_input, core_output);
        if (c.core_input_peak) {
            ASSERT_EQ(largest_magnitude(core_input, 640), *c.core_input_peak) << c.what;
        }
        if (c.core_output_peak) {
            ASSERT_EQ(largest_magnitude(core_output, 640), *c.core_output_peak) << c.what;
        }
    }

    int saturating = 0;
    for (const EdgeCase& c : cases) {
        saturation_flag = 0;
        const Values expected = reference_transform(c.input);
        const int expected_flag = saturation_flag;
        saturation_flag = 0;
        EXPECT_EQ(transform(c.input), expected) << c.what;
        EXPECT_EQ(saturation_flag, expected_flag) << c.what;
        saturating += expected_flag;
    }
    EXPECT_GE(saturating, 8);  // the table keeps cases on both sides of saturation
}

TEST(DctIv, SaturatesWhereTheOperatorsDo) {
    struct Case {
        std::string what;
        Values input;
        int index;
        Fix16 coefficient;
        int flag;
    };
    const Case cases[] = {
        {"ten equal values of 16067 in each group", Values(640, 16067), 0, 18623, 0},
        {"ten equal values of 16068 saturate the core", Values(640, 16068), 0, 18623, 1},
        {"full scale", Values(640, 32767), 0, 18623, 1},
        {"square wave matched to 189 at 30000", matched_square_wave(189, 30000), 189, 32767, 1},
        {"square wave matched to 210 at full scale", matched_square_wave(210, 32767), 210, 32767, 1},
    };
    for (const Case& c : cases) {
        saturation_flag = 0;
        EXPECT_EQ(transform(c.input)[c.index], c.coefficient) << c.what;
        EXPECT_EQ(saturation_flag, c.flag) << c.what;
    }
}

// The encoder hands the frame's normalization shift to the transform, which scales the
// values as it reads them: the same coefficients as the operators' transform of the
// values scaled by shl, for every shift the encoder chooses, for right shifts (beyond 15
// only the sign is left) and for left shifts up to 15, where only 0 and -1 stay in range.
TEST(DctIv, ScalesItsInputByTheShiftItIsGiven) {
    for (const Fix16 shift :
         {Fix16{-20}, Fix16{-2}, Fix16{-1}, Fix16{0}, Fix16{1}, Fix16{2}, Fix16{3}, Fix16{4}, Fix16{5}, Fix16{6},
          Fix16{7}, Fix16{8}, Fix16{9}, Fix16{14}, Fix16{15}}) {
        // The values that shl takes to [-32768, 32767] without saturating.
        const int highest = shift > 0 ? 32767 >> shift : 32767;
        const int lowest = shift > 0 ? -(32768 >> shift) : -32768;
        const Fix16 amplitude = static_cast<Fix16>(highest);
        const Values inputs[] = {
            matched_square_wave(7, amplitude), matched_square_wave(500, amplitude), [&] {
                Values v(640);
                std::uint32_t state = 12345u + static_cast<std::uint32_t>(shift);
                for (Fix16& x : v) {
                    state = state * 1664525u + 1013904223u;
                    x = static_cast<Fix16>(static_cast<std::int32_t>(state >> 16) % (highest - lowest + 1) + lowest);
                }
                return v;
            }()};
        for (const Values& v : inputs) {
            saturation_flag = 0;
            const Values expected = reference_transform(v, shift);
            const int expected_flag = saturation_flag;
            saturation_flag = 0;
            EXPECT_EQ(transform(v, shift), expected) << "shift " << shift;
            EXPECT_EQ(saturation_flag, expected_flag) << "shift " << shift;
        }
    }
}

// Scaling that would saturate breaks the transform's contract; the checked build stops
// there instead of letting the builds disagree.
TEST(DctIvDeathTest, TheCheckedBuildRejectsAShiftThatSaturates) {
    if (!checked_build) GTEST_SKIP() << "only the checked build checks the contract";
    EXPECT_DEATH(transform(Values(640, 20000), 1), "DCT-IV input scaling");
}

}  // namespace
