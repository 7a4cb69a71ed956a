// Fast fixed-point DCT-IV of 640 values: six butterfly stages split the frame into
// 64 groups of 10, a 10 x 10 matrix transforms each group, and six rotation stages
// merge the groups back pairwise.
#include "encoder/encoder.h"
#include "encoder/tables.h"

namespace QUELLMARK_BUILD {

namespace {

// Halved sums of even-odd pairs to the front of each block, halved differences to
// the back in reverse order. Cannot saturate: two Fix16 sum within Fix32, and half
// of it fits Fix16.
void butterfly_stage(const Fix16* in, Fix16* out, int block_length) {
    const int half = block_length / 2;
    for (int b = 0; b < 640; b += block_length) {
        for (int k = 0; k < half; ++k) {
            const Fix16 a = in[b + 2 * k];
            const Fix16 d = in[b + 2 * k + 1];
            out[b + k] = extract_l(L_shr(L_add(a, d), 1));
            out[b + block_length - 1 - k] = extract_l(L_shr(L_sub(a, d), 1));
        }
    }
}

void core_stage(const Fix16* in, Fix16* out) {
    for (int g = 0; g < 640; g += 10) {
        const Fix16* u = in + g;
        for (int k = 0; k < 10; ++k) {
            Fix32 acc = L_mult(core_matrix[k], u[0]);
            for (int i = 1; i < 10; ++i) acc = L_mac(acc, core_matrix[10 * i + k], u[i]);
            out[g + k] = round(acc);
        }
    }
}

void rotation_stage(const Fix16* in, Fix16* out, int block_length, const Fix16* table) {
    const int half = block_length / 2;
    for (int b = 0; b < 640; b += block_length) {
        const Fix16* p = in + b;
        const Fix16* q = in + b + half;
        Fix16* front = out + b;
        Fix16* back = out + b + block_length - 1;
        for (int m = 0; m < block_length / 4; ++m) {
            const Fix16 c0 = table[4 * m], s0 = table[4 * m + 1];
            const Fix16 c1 = table[4 * m + 2], s1 = table[4 * m + 3];
            front[2 * m] = round(L_add(L_mult(c0, p[2 * m]), L_mult(negate(s0), q[2 * m])));
            back[-2 * m] = round(L_add(L_mult(s0, p[2 * m]), L_mult(c0, q[2 * m])));
            front[2 * m + 1] = round(L_add(L_mult(c1, p[2 * m + 1]), L_mult(s1, q[2 * m + 1])));
            back[-2 * m - 1] = round(L_add(L_mult(s1, p[2 * m + 1]), L_mult(negate(c1), q[2 * m + 1])));
        }
    }
}

}  // namespace

void dct_iv_640(const Fix16 v[640], Fix16 c[640]) {
    Fix16 work_a[640];
    Fix16 work_b[640];

    butterfly_stage(v, work_a, 640);
    butterfly_stage(work_a, work_b, 320);
    butterfly_stage(work_b, work_a, 160);
    butterfly_stage(work_a, work_b, 80);
    butterfly_stage(work_b, work_a, 40);
    butterfly_stage(work_a, work_b, 20);

    core_stage(work_b, work_a);

    rotation_stage(work_a, work_b, 20, rotation_20);
    rotation_stage(work_b, work_a, 40, rotation_40);
    rotation_stage(work_a, work_b, 80, rotation_80);
    rotation_stage(work_b, work_a, 160, rotation_160);
    rotation_stage(work_a, work_b, 320, rotation_320);
    rotation_stage(work_b, c, 640, rotation_640);
}

}  // namespace QUELLMARK_BUILD
