// Categorizations worked out by hand, shared by the encoder's tests and the frame
// reader's: the two implementations of the procedure must both give them.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

namespace categorization_cases {

struct Known {
    const char* what;
    std::vector<int> coded_idx;  // 28 coded region power indices
    int bits_left;
    int budget;
    int offset;
    std::vector<int> categorization0;  // empty where only budget and offset are known
    std::vector<int> balance_order;    // 31 entries, or empty
};

inline std::vector<int> runs(std::initializer_list<std::pair<int, int>> parts) {
    std::vector<int> v;
    for (const auto& [count, value] : parts) v.insert(v.end(), count, value);
    return v;
}

inline std::vector<int> counting(int from, int to) {  // from, from +/- 1, ..., to
    std::vector<int> v;
    for (int r = from;; r += to >= from ? 1 : -1) {
        v.push_back(r);
        if (r == to) break;
    }
    return v;
}

inline std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<Known> known() {
    return {
        // A silent frame at normalization shift 0: budget 640 + 247 * 5 / 8, threshold 762;
        // offset 4 puts every region in category 4 (812 bits). 12 rich steps, 19 lean.
        {"flat silent frame", runs({{28, -5}}), 887, 794, 4, runs({{12, 3}, {16, 4}}),
         concat(counting(11, 0), counting(27, 9))},
        // The silent frame as the frame loop delivers it (shift 9): 9 rich steps, 22 lean.
        {"silent frame at shift 9", concat({-6}, runs({{27, -15}})), 885, 793, -6, runs({{1, 0}, {9, 3}, {18, 4}}),
         concat(counting(9, 1), counting(27, 6))},
        // Budget 648, threshold 616: the first trial (offset 0, every region in category 5)
        // estimates exactly 616 and is taken, and so is offset 1 (the same categories).
        {"first trial estimates exactly the threshold", runs({{28, -10}}), 653, 648, 1, {}, {}},
    };
}

// The budget counts five eighths of the bits above 640, rounded down.
struct Budget {
    int bits_left;
    int budget;
};
inline constexpr Budget budgets[] = {{569, 569}, {640, 640}, {641, 640}, {648, 645}, {888, 795}};

}  // namespace categorization_cases
