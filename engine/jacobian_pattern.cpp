// The Jacobian's pattern from the diagram and its column groups (see jacobian_pattern.hpp).
#include "jacobian_pattern.hpp"

#include <algorithm>
#include <cstddef>

namespace refsim {

namespace {

// reach[a]: the blocks whose outputs depend on block a's states: a itself and, through direct
// feedthrough, every block driven by one of those.
std::vector<std::vector<bool>> output_reach(std::size_t n, const std::vector<std::pair<int, int>>& feedthrough) {
    std::vector<std::vector<int>> driven(n);
    for (const auto& [from, to] : feedthrough) driven[static_cast<std::size_t>(from)].push_back(to);
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    for (std::size_t a = 0; a < n; ++a) {
        std::vector<int> open{static_cast<int>(a)};
        reach[a][a] = true;
        while (!open.empty()) {
            const int b = open.back();
            open.pop_back();
            for (int c : driven[static_cast<std::size_t>(b)])
                if (!reach[a][static_cast<std::size_t>(c)]) {
                    reach[a][static_cast<std::size_t>(c)] = true;
                    open.push_back(c);
                }
        }
    }
    return reach;
}

}  // namespace

JacobianPattern jacobian_pattern(const std::vector<BlockStates>& blocks, const std::vector<std::pair<int, int>>& connections,
                                 const std::vector<std::pair<int, int>>& feedthrough) {
    const std::size_t n = blocks.size();
    const std::vector<std::vector<bool>> reach = output_reach(n, feedthrough);
    // rows_of[a][b]: block b's derivatives depend on block a's states.
    std::vector<std::vector<bool>> rows_of(n, std::vector<bool>(n, false));
    for (std::size_t a = 0; a < n; ++a) {
        rows_of[a][a] = true;
        for (const auto& [from, to] : connections)
            if (reach[a][static_cast<std::size_t>(from)]) rows_of[a][static_cast<std::size_t>(to)] = true;
    }
    int num_states = 0;
    for (const BlockStates& b : blocks) num_states = std::max(num_states, b.offset + b.count);
    JacobianPattern p;
    p.rows.resize(static_cast<std::size_t>(num_states));
    for (std::size_t a = 0; a < n; ++a) {
        std::vector<int> rows;
        for (std::size_t b = 0; b < n; ++b)
            if (rows_of[a][b])
                for (int k = 0; k < blocks[b].count; ++k) rows.push_back(blocks[b].offset + k);
        std::sort(rows.begin(), rows.end());
        for (int k = 0; k < blocks[a].count; ++k) p.rows[static_cast<std::size_t>(blocks[a].offset + k)] = rows;
    }
    p.groups = colour_columns(p.rows, num_states);
    return p;
}

std::vector<std::vector<int>> colour_columns(const std::vector<std::vector<int>>& rows, int num_rows) {
    std::vector<std::vector<int>> groups;
    std::vector<std::vector<bool>> taken;  // taken[g][i]: a column of group g reaches row i
    for (std::size_t j = 0; j < rows.size(); ++j) {
        std::size_t g = 0;
        for (; g < groups.size(); ++g) {
            bool free = true;
            for (int i : rows[j])
                if (taken[g][static_cast<std::size_t>(i)]) {
                    free = false;
                    break;
                }
            if (free) break;
        }
        if (g == groups.size()) {
            groups.emplace_back();
            taken.emplace_back(static_cast<std::size_t>(num_rows), false);
        }
        groups[g].push_back(static_cast<int>(j));
        for (int i : rows[j]) taken[g][static_cast<std::size_t>(i)] = true;
    }
    return groups;
}

}  // namespace refsim
