// The Jacobian's pattern from the diagram and its column groups (see jacobian_pattern.hpp).
#include "jacobian_pattern.hpp"

#include <algorithm>
#include <cstddef>

namespace refsim {

namespace {

// For every output port, the blocks whose states it depends on: its own block's, and through the inputs
// it reads directly, those of the output ports driving them (a search over the ports, so that loops end).
std::vector<std::vector<std::vector<bool>>> port_reach(const std::vector<PatternBlock>& blocks) {
    const std::size_t n = blocks.size();
    std::vector<std::vector<std::vector<bool>>> reach(n);
    for (std::size_t a = 0; a < n; ++a) {
        reach[a].resize(blocks[a].output_reads.size());
        for (std::size_t p = 0; p < blocks[a].output_reads.size(); ++p) {
            // Indexed by block, not by state: reach[a][p][b] is true when port p of block a
            // depends on the states of block b.
            std::vector<bool>& states_of = reach[a][p];
            states_of.assign(n, false);
            std::vector<std::vector<bool>> seen(n);
            for (std::size_t b = 0; b < n; ++b) seen[b].assign(blocks[b].output_reads.size(), false);
            std::vector<std::pair<int, int>> open{{static_cast<int>(a), static_cast<int>(p)}};
            // Ports are marked when queued rather than when popped, so each enters the list at
            // most once and an algebraic loop cannot keep the search going.
            seen[a][p] = true;
            while (!open.empty()) {
                // Taken by value, because pop_back() destroys the element and a reference to it
                // would dangle.
                const auto [b, q] = open.back();
                open.pop_back();
                states_of[static_cast<std::size_t>(b)] = true;
                const PatternBlock& pb = blocks[static_cast<std::size_t>(b)];
                // A port with an empty read list ends the chain here. If block 1 reads its input
                // directly from port 0 of block 0, and that port reads nothing, block 1's port
                // reaches blocks 0 and 1.
                for (int input : pb.output_reads[static_cast<std::size_t>(q)])
                    for (const auto& [c, r] : pb.drivers[static_cast<std::size_t>(input)])
                        if (!seen[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)]) {
                            seen[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)] = true;
                            open.emplace_back(c, r);
                        }
            }
        }
    }
    return reach;
}

}  // namespace

JacobianPattern jacobian_pattern(const std::vector<PatternBlock>& blocks) {
    const std::size_t n = blocks.size();
    const auto reach = port_reach(blocks);
    // rows_of[a][b]: block b's derivatives depend on block a's states.
    std::vector<std::vector<bool>> rows_of(n, std::vector<bool>(n, false));
    // Every input port counts here, whether or not an output reads it directly, since the
    // derivatives may use inputs that have no feedthrough.
    for (std::size_t b = 0; b < n; ++b) {
        rows_of[b][b] = true;
        for (const auto& port : blocks[b].drivers)
            for (const auto& [c, r] : port)
                for (std::size_t a = 0; a < n; ++a)
                    if (reach[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)][a]) rows_of[a][b] = true;
    }
    int num_states = 0;
    // The highest end of any block's range: offsets 0 and 2 with counts 2 and 1 give 3. Without
    // blocks it stays 0 and the pattern is empty.
    for (const PatternBlock& b : blocks) num_states = std::max(num_states, b.offset + b.count);
    JacobianPattern p;
    p.rows.resize(static_cast<std::size_t>(num_states));
    for (std::size_t a = 0; a < n; ++a) {
        // Dependence is tracked per block, so all states of block a share this one list.
        std::vector<int> rows;
        for (std::size_t b = 0; b < n; ++b)
            if (rows_of[a][b])
                for (int k = 0; k < blocks[b].count; ++k) rows.push_back(blocks[b].offset + k);
        // Blocks may come in any offset order, so the ascending order of rows has to be made here.
        std::sort(rows.begin(), rows.end());
        for (int k = 0; k < blocks[a].count; ++k) p.rows[static_cast<std::size_t>(blocks[a].offset + k)] = rows;
    }
    p.groups = colour_columns(p.rows, num_states);
    return p;
}

// Row indices must lie in [0, num_rows), as they index the flags unchecked. With rows {0,1}, {1},
// {2}, column 1 clashes with column 0 on row 1 and opens a second group, while column 2 joins the
// first: {0,2}, {1}.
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
        // No existing group was free; groups and taken grow together so that g indexes both.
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
