#include "tools/synthesis.h"

#include <cmath>
#include <utility>

#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace quellmark_tools {

namespace {

namespace encoder = quellmark_native;

constexpr int N = MLT_COEFFICIENTS;
constexpr int HALF = N / 2;
constexpr int GROUP = 10;
constexpr int ROTATION_STAGES = 6;  // block lengths 20 .. 640
constexpr int SMALLEST_BLOCK = 20;
// A product of two Q15 values doubled and taken from the top 16 bits: x y / 32768.
constexpr double Q15 = 32768.0;

struct InverseTables {
    // The core's inverse, row i: u[i] = sum over k of core[i][k] out[k].
    double core[GROUP][GROUP];
    // Per rotation stage and pair n of a block: the pair's inputs p and q from its outputs
    // o (position n) and o' (position L - 1 - n): p = a o + b o', q = c o + d o'.
    double rotation[ROTATION_STAGES][HALF][4];
    // Sample i and 639 - i of a frame (i < 320) from its own folded value 320 + i (A) and
    // the next frame's folded value 319 - i (B): x_i = own[i] A + next[i] B, and
    // x_(639-i) = -next[i] A + own[i] B.
    double unfold_own[HALF];
    double unfold_next[HALF];
};

const encoder::Fix16* rotation_table(int stage) {
    const encoder::Fix16* const tables[ROTATION_STAGES] = {encoder::rotation_20,  encoder::rotation_40,
                                                           encoder::rotation_80,  encoder::rotation_160,
                                                           encoder::rotation_320, encoder::rotation_640};
    return tables[stage];
}

// Gauss-Jordan elimination with partial pivoting; the core matrix is well conditioned
// (a scaled DCT-IV of ten points).
void invert(double matrix[GROUP][GROUP], double inverse[GROUP][GROUP]) {
    for (int i = 0; i < GROUP; ++i) {
        for (int k = 0; k < GROUP; ++k) inverse[i][k] = i == k ? 1.0 : 0.0;
    }
    for (int column = 0; column < GROUP; ++column) {
        int pivot = column;
        for (int row = column + 1; row < GROUP; ++row) {
            if (std::fabs(matrix[row][column]) > std::fabs(matrix[pivot][column])) pivot = row;
        }
        std::swap(matrix[column], matrix[pivot]);
        std::swap(inverse[column], inverse[pivot]);
        const double scale = 1.0 / matrix[column][column];
        for (int k = 0; k < GROUP; ++k) {
            matrix[column][k] *= scale;
            inverse[column][k] *= scale;
        }
        for (int row = 0; row < GROUP; ++row) {
            if (row == column) continue;
            const double factor = matrix[row][column];
            for (int k = 0; k < GROUP; ++k) {
                matrix[row][k] -= factor * matrix[column][k];
                inverse[row][k] -= factor * inverse[column][k];
            }
        }
    }
}

InverseTables make_inverse_tables() {
    InverseTables tables{};

    // The core: out[k] = sum over i of M[10 i + k] u[i] / 32768.
    double forward[GROUP][GROUP];
    for (int k = 0; k < GROUP; ++k) {
        for (int i = 0; i < GROUP; ++i) forward[k][i] = encoder::core_matrix[GROUP * i + k] / Q15;
    }
    invert(forward, tables.core);

    // A rotation pair: o = (c p + s' q) / 32768 and o' = (s p + c' q) / 32768, with
    // (s', c') = (-s, c) at even n and (s, -c) at odd n.
    for (int stage = 0; stage < ROTATION_STAGES; ++stage) {
        const encoder::Fix16* const table = rotation_table(stage);
        const int length = SMALLEST_BLOCK << stage;
        for (int n = 0; n < length / 2; ++n) {
            const double c = table[2 * n];
            const double s = table[2 * n + 1];
            const bool even = n % 2 == 0;
            const double s_first = even ? -s : s;
            const double c_second = even ? c : -c;
            const double determinant = c * c_second - s_first * s;
            tables.rotation[stage][n][0] = Q15 * c_second / determinant;
            tables.rotation[stage][n][1] = -Q15 * s_first / determinant;
            tables.rotation[stage][n][2] = -Q15 * s / determinant;
            tables.rotation[stage][n][3] = Q15 * c / determinant;
        }
    }

    // The fold: A = (W[639 - i] x_i - W[i] x_(639-i)) / 32768 and
    // B = (W[i] x_i + W[639 - i] x_(639-i)) / 32768.
    for (int i = 0; i < HALF; ++i) {
        const double rising = encoder::analysis_window[i];
        const double falling = encoder::analysis_window[N - 1 - i];
        const double determinant = rising * rising + falling * falling;
        tables.unfold_own[i] = Q15 * falling / determinant;
        tables.unfold_next[i] = Q15 * rising / determinant;
    }
    return tables;
}

const InverseTables& inverse_tables() {
    static const InverseTables tables = make_inverse_tables();
    return tables;
}

// Undoes a butterfly stage of block length L: each block's front holds the halved sums
// of its even-odd pairs, its back the halved differences in reverse order.
void undo_butterflies(const double* in, double* out, int length) {
    for (int b = 0; b < N; b += length) {
        for (int k = 0; k < length / 2; ++k) {
            const double sum = in[b + k];
            const double difference = in[b + length - 1 - k];
            out[b + 2 * k] = sum + difference;
            out[b + 2 * k + 1] = sum - difference;
        }
    }
}

void undo_rotations(const double (*pairs)[4], const double* in, double* out, int length) {
    for (int b = 0; b < N; b += length) {
        for (int n = 0; n < length / 2; ++n) {
            const double o = in[b + n];
            const double o_mirror = in[b + length - 1 - n];
            out[b + n] = pairs[n][0] * o + pairs[n][1] * o_mirror;
            out[b + length / 2 + n] = pairs[n][2] * o + pairs[n][3] * o_mirror;
        }
    }
}

void undo_core(const double (*core)[GROUP], const double* in, double* out) {
    for (int g = 0; g < N; g += GROUP) {
        for (int i = 0; i < GROUP; ++i) {
            double sum = 0.0;
            for (int k = 0; k < GROUP; ++k) sum += core[i][k] * in[g + k];
            out[g + i] = sum;
        }
    }
}

}  // namespace

void inverse_dct_iv(const double coefficients[MLT_COEFFICIENTS], double folded[MLT_COEFFICIENTS]) {
    const InverseTables& tables = inverse_tables();
    double work_a[N];
    double work_b[N];
    const double* in = coefficients;
    double* out = work_a;
    for (int stage = ROTATION_STAGES - 1; stage >= 0; --stage) {
        undo_rotations(tables.rotation[stage], in, out, SMALLEST_BLOCK << stage);
        in = out;
        out = out == work_a ? work_b : work_a;
    }
    undo_core(tables.core, in, out);
    in = out;
    out = out == work_a ? work_b : work_a;
    for (int length = SMALLEST_BLOCK; length < N; length *= 2) {
        undo_butterflies(in, out, length);
        in = out;
        out = out == work_a ? work_b : work_a;
    }
    undo_butterflies(in, folded, N);
}

void start_synthesis(Synthesis& synthesis) {
    for (double& value : synthesis.carried) value = 0.0;
}

void synthesize_frame(Synthesis& synthesis, const double coefficients[MLT_COEFFICIENTS],
                      double previous_samples[MLT_COEFFICIENTS]) {
    const InverseTables& tables = inverse_tables();
    double folded[N];
    inverse_dct_iv(coefficients, folded);
    for (int i = 0; i < HALF; ++i) {
        // This frame's first half completes the previous frame's pair (i, 639 - i) ...
        const double next = folded[HALF - 1 - i];
        previous_samples[i] = synthesis.carried[i] + tables.unfold_next[i] * next;
        previous_samples[N - 1 - i] = synthesis.carried[N - 1 - i] + tables.unfold_own[i] * next;
        // ... and its second half starts its own.
        const double own = folded[HALF + i];
        synthesis.carried[i] = tables.unfold_own[i] * own;
        synthesis.carried[N - 1 - i] = -tables.unfold_next[i] * own;
    }
}

void finish_synthesis(const Synthesis& synthesis, double last_samples[MLT_COEFFICIENTS]) {
    for (int i = 0; i < N; ++i) last_samples[i] = synthesis.carried[i];
}

}  // namespace quellmark_tools
