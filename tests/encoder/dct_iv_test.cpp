// The fixed-point DCT-IV against known coefficient sets, and against the transform
// written with the saturating operators alone at the edges of its plain paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "encoder/operator_reference.h"

namespace {

using namespace QUELLMARK_BUILD;

using Values = std::vector<Fix16>;

Values transform(const Values& v) {
    Fix16 c[640];
    dct_iv_640(v.data(), c);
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

TEST(DctIv, TheCoreSaturatesFromTenEqualValuesOf16068) {
    saturation_flag = 0;
    EXPECT_EQ(transform(Values(640, 16067))[0], 18623);
    EXPECT_EQ(saturation_flag, 0);

    for (const Fix16 level : {Fix16{16068}, Fix16{32767}}) {
        saturation_flag = 0;
        EXPECT_EQ(transform(Values(640, level))[0], 18623) << level;
        EXPECT_EQ(saturation_flag, 1) << level;
    }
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

// Where each plain path hands over to the operators: the largest input magnitude for
// which 2 * weight * magnitude plus the rounding offset still fits 32 bits.
int plain_limit(int weight) { return (2147483647 - 32768) / (2 * weight); }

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

struct EdgeCase {
    std::string what;
    Values input;
};

TEST(DctIv, EqualsTheOperatorsAtEveryHandOverAndWhereItSaturates) {
    const int core_limit = plain_limit(CORE_WEIGHT_LIMIT);
    const int rotation_limit = plain_limit(ROTATION_WEIGHT_LIMIT);
    std::vector<EdgeCase> cases = {
        {"core input at its plain limit", Values(640, static_cast<Fix16>(core_limit))},
        {"core input one above its plain limit", Values(640, static_cast<Fix16>(core_limit + 1))},
        {"core input one above, negative", Values(640, static_cast<Fix16>(-core_limit - 1))},
        {"rotation input at its plain limit", with_core_output_peak(rotation_limit)},
        {"rotation input one above its plain limit", with_core_output_peak(rotation_limit + 1)},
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
    Fix16 split[640];
    Fix16 core_output[640];
    reference::butterflies(cases[0].input.data(), split);
    ASSERT_EQ(largest_magnitude(split, 640), core_limit);
    for (const int at : {3, 4}) {
        reference::butterflies(cases[at].input.data(), split);
        reference::core(split, core_output);
        ASSERT_EQ(largest_magnitude(core_output, 640), rotation_limit + (at - 3)) << cases[at].what;
    }

    int saturating = 0;
    for (const EdgeCase& c : cases) {
        Fix16 expected[640];
        saturation_flag = 0;
        reference::dct_iv_640(c.input.data(), expected);
        const int expected_flag = saturation_flag;
        saturation_flag = 0;
        EXPECT_EQ(transform(c.input), Values(expected, expected + 640)) << c.what;
        EXPECT_EQ(saturation_flag, expected_flag) << c.what;
        saturating += expected_flag;
    }
    EXPECT_GE(saturating, 8);  // the table keeps cases on both sides of saturation
}

TEST(DctIv, FullScaleSquareWavesSaturateTheirOwnCoefficient) {
    saturation_flag = 0;
    EXPECT_EQ(transform(matched_square_wave(189, 30000))[189], 32767);
    EXPECT_EQ(saturation_flag, 1);
    EXPECT_EQ(transform(matched_square_wave(210, 32767))[210], 32767);
}

}  // namespace
