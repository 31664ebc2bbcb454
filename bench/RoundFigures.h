#pragma once
// Figures of runs repeated in rounds, the CPU counts (or builds) taking
// turns within each round, as the scaling benches print them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace qz::bench {

// The middle value; of an even count the upper of the two.
inline double MedianOf(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A count's speed against one CPU's, both by round: the ratio of the
// medians, then the median and range of each round's own ratio. "-" when
// the rounds do not pair up.
inline std::string RatioToOne(const std::vector<double>& fps, const std::vector<double>& one) {
    if (fps.empty() || fps.size() != one.size() || MedianOf(one) <= 0) return "-";
    std::vector<double> each;
    for (size_t r = 0; r < fps.size(); ++r) each.push_back(one[r] > 0 ? fps[r] / one[r] : 0.0);
    char text[96];
    std::snprintf(text, sizeof text, "%.2fx (rounds %.2fx [%.2f-%.2f])", MedianOf(fps) / MedianOf(one), MedianOf(each),
                  *std::min_element(each.begin(), each.end()), *std::max_element(each.begin(), each.end()));
    return text;
}

} // namespace qz::bench
