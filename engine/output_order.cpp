// Ordering the output pass of a diagram and solving its algebraic loops.
#include "refsim/output_order.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <sstream>
#include <stdexcept>

namespace refsim {

namespace {

using Graph = std::vector<std::set<int>>;  // successors of each block

// Kahn's algorithm, the lowest ready index first; the blocks left over lie on or behind a cycle.
std::vector<int> topological(const Graph& succ, std::vector<int>* indegree_left) {
    const int n = static_cast<int>(succ.size());
    std::vector<int> indegree(static_cast<std::size_t>(n), 0);
    for (const auto& s : succ)
        for (int j : s) ++indegree[static_cast<std::size_t>(j)];
    std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
    for (int i = 0; i < n; ++i)
        if (indegree[static_cast<std::size_t>(i)] == 0) ready.push(i);
    std::vector<int> order;
    while (!ready.empty()) {
        const int i = ready.top();
        ready.pop();
        order.push_back(i);
        for (int s : succ[static_cast<std::size_t>(i)])
            if (--indegree[static_cast<std::size_t>(s)] == 0) ready.push(s);
    }
    if (indegree_left != nullptr) *indegree_left = std::move(indegree);
    return order;
}

// Strongly connected components (Tarjan), numbered; comp[i] for each block.
std::vector<int> components(const Graph& succ, int* count) {
    const int n = static_cast<int>(succ.size());
    std::vector<int> index(static_cast<std::size_t>(n), -1), low(static_cast<std::size_t>(n), 0),
        comp(static_cast<std::size_t>(n), -1);
    std::vector<int> stack;
    std::vector<bool> on_stack(static_cast<std::size_t>(n), false);
    int next = 0, c = 0;
    std::function<void(int)> visit = [&](int v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        on_stack[v] = true;
        for (int w : succ[v]) {
            if (index[w] < 0) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (on_stack[w]) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        if (low[v] == index[v]) {
            for (;;) {
                const int w = stack.back();
                stack.pop_back();
                on_stack[w] = false;
                comp[w] = c;
                if (w == v) break;
            }
            ++c;
        }
    };
    for (int v = 0; v < n; ++v)
        if (index[v] < 0) visit(v);
    *count = c;
    return comp;
}

// A shortest cycle from `start` back to itself within its component, in signal direction.
std::vector<int> cycle_through(const Graph& succ, const std::vector<int>& comp, int start) {
    std::map<int, int> parent;
    std::queue<int> q;
    q.push(start);
    while (!q.empty()) {
        const int v = q.front();
        q.pop();
        for (int w : succ[v]) {
            if (comp[w] != comp[start]) continue;
            if (w == start) {
                std::vector<int> path{v};
                while (path.back() != start) path.push_back(parent.at(path.back()));
                std::reverse(path.begin(), path.end());
                return path;
            }
            if (parent.count(w) == 0 && w != start) {
                parent[w] = v;
                q.push(w);
            }
        }
    }
    return {start};
}

std::string path_text(const std::vector<OrderedBlock>& blocks, const std::vector<int>& cycle) {
    std::string s;
    for (int b : cycle) s += blocks[b].name + " -> ";
    return s + blocks[cycle.front()].name;
}

bool reads_inputs(const OrderedBlock& b, int port) {
    for (bool d : b.depends[port])
        if (d) return true;
    return false;
}

bool read_by_outputs(const OrderedBlock& b, int input) {
    for (const auto& row : b.depends)
        if (row[input]) return true;
    return false;
}

}  // namespace

OutputOrder order_outputs(const std::vector<OrderedBlock>& blocks, const std::vector<FeedthroughLink>& links,
                          bool solve_loops, std::string* loop_error) {
    const int n = static_cast<int>(blocks.size());
    OutputOrder out;
    Graph strict(static_cast<std::size_t>(n));
    for (const FeedthroughLink& l : links) strict[l.src].insert(l.dst);
    out.order = topological(strict, nullptr);
    if (static_cast<int>(out.order.size()) == n) {
        for (int i : out.order) out.steps.push_back({i, -1});
        return out;
    }

    // Inside a cycle, only what the ports really depend on orders the blocks.
    int count = 0;
    const std::vector<int> strict_comp = components(strict, &count);
    Graph relaxed(static_cast<std::size_t>(n));
    std::vector<const FeedthroughLink*> independent;  // links left out because their port reads no input
    for (const FeedthroughLink& l : links) {
        const bool inside = strict_comp[l.src] == strict_comp[l.dst];
        if (inside && !reads_inputs(blocks[l.src], l.src_port)) {
            independent.push_back(&l);
            continue;
        }
        if (inside && !read_by_outputs(blocks[l.dst], l.dst_port)) continue;
        relaxed[l.src].insert(l.dst);
    }
    std::vector<int> left;
    out.order = topological(relaxed, &left);
    std::vector<int> comp;
    if (static_cast<int>(out.order.size()) != n) {
        comp = components(relaxed, &count);
        // The lowest block that lies on a cycle.
        int start = -1;
        for (int j = 0; j < n && start < 0; ++j)
            if (left[j] > 0 && (relaxed[j].count(j) || std::count(comp.begin(), comp.end(), comp[j]) > 1)) start = j;
        if (!solve_loops) {
            *loop_error = "algebraic loop: " + path_text(blocks, cycle_through(relaxed, comp, start));
            return {};
        }
        // Order the components; each loop is one step, its blocks in model order.
        Graph between(static_cast<std::size_t>(count));
        std::vector<int> lowest(static_cast<std::size_t>(count), n);
        for (int i = 0; i < n; ++i) lowest[comp[i]] = std::min(lowest[comp[i]], i);
        for (int i = 0; i < n; ++i)
            for (int j : relaxed[i])
                if (comp[i] != comp[j]) between[comp[i]].insert(comp[j]);
        // Kahn on the components, ties by their lowest block.
        std::vector<int> indeg(static_cast<std::size_t>(count), 0);
        for (const auto& s : between)
            for (int j : s) ++indeg[j];
        std::priority_queue<std::pair<int, int>, std::vector<std::pair<int, int>>, std::greater<>> ready;
        for (int c = 0; c < count; ++c)
            if (indeg[c] == 0) ready.push({lowest[c], c});
        out.order.clear();
        std::vector<int> loop_of(static_cast<std::size_t>(count), -1);
        while (!ready.empty()) {
            const int c = ready.top().second;
            ready.pop();
            std::vector<int> members;
            for (int i = 0; i < n; ++i)
                if (comp[i] == c) members.push_back(i);
            if (members.size() > 1 || relaxed[members[0]].count(members[0])) {
                AlgebraicLoop loop;
                loop.blocks = members;
                loop.path = path_text(blocks, cycle_through(relaxed, comp, members[0]));
                loop_of[c] = static_cast<int>(out.loops.size());
                out.steps.push_back({-1, loop_of[c]});
                out.loops.push_back(std::move(loop));
            } else {
                out.steps.push_back({members[0], -1});
            }
            out.order.insert(out.order.end(), members.begin(), members.end());
            for (int s : between[c])
                if (--indeg[s] == 0) ready.push({lowest[s], s});
        }
        // Every link that stays inside a loop is torn open.
        for (const FeedthroughLink& l : links) {
            if (comp[l.src] != comp[l.dst] || loop_of[comp[l.src]] < 0) continue;
            if (!relaxed[l.src].count(l.dst)) continue;
            if (!reads_inputs(blocks[l.src], l.src_port) || !read_by_outputs(blocks[l.dst], l.dst_port)) continue;
            const int k = loop_of[comp[l.src]];
            out.torn_inputs.push_back({k, -1, l.dst, l.dst_port, l.dst_element});
            // The signal index is resolved by the diagram, which knows the source buffers: keep the
            // source in the link order here.
            out.torn_inputs.back().signal = static_cast<int>(&l - links.data());
        }
    }

    if (out.steps.empty())
        for (int i : out.order) out.steps.push_back({i, -1});

    // Independent ports read before their block's call.
    std::vector<int> position(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) position[out.order[k]] = k;
    for (const FeedthroughLink* l : independent) {
        const bool same_loop = !comp.empty() && comp[l->src] == comp[l->dst];
        if (position[l->dst] > position[l->src] && !same_loop) continue;
        const std::pair<int, int> p{l->src, l->src_port};
        if (std::find(out.prefill.begin(), out.prefill.end(), p) == out.prefill.end()) out.prefill.push_back(p);
    }
    return out;
}

namespace {

// Solves A s = b in place (A row-major n x n) by Gaussian elimination with partial pivoting; false when
// a pivot vanishes against the matrix's size.
bool solve_linear(std::vector<double>& A, std::vector<double>& b, int n) {
    double scale = 0.0;
    for (double a : A) scale = std::max(scale, std::fabs(a));
    if (!(scale > 0.0) || !std::isfinite(scale)) return false;
    for (int k = 0; k < n; ++k) {
        int pivot = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(A[i * n + k]) > std::fabs(A[pivot * n + k])) pivot = i;
        if (!(std::fabs(A[pivot * n + k]) > 1e-12 * scale)) return false;
        if (pivot != k) {
            for (int j = 0; j < n; ++j) std::swap(A[k * n + j], A[pivot * n + j]);
            std::swap(b[k], b[pivot]);
        }
        for (int i = k + 1; i < n; ++i) {
            const double f = A[i * n + k] / A[k * n + k];
            for (int j = k; j < n; ++j) A[i * n + j] -= f * A[k * n + j];
            b[i] -= f * b[k];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        double s = b[k];
        for (int j = k + 1; j < n; ++j) s -= A[k * n + j] * b[j];
        b[k] = s / A[k * n + k];
    }
    return true;
}

}  // namespace

void solve_algebraic_loop(AlgebraicLoop& loop, double t, const std::function<void(int)>& call_block) {
    auto evaluate = [&] {
        for (int b : loop.blocks) call_block(b);
    };
    // Successive substitution, each block reading what the blocks before it gave: from a start far off
    // (the zeros before the first pass) this reaches values the blocks can evaluate.
    auto sweep = [&] {
        for (int b : loop.blocks) {
            for (std::size_t i = 0; i < loop.sources.size(); ++i) loop.values[i] = *loop.sources[i];
            call_block(b);
        }
    };
    const int n = static_cast<int>(loop.sources.size());
    loop.residual.resize(static_cast<std::size_t>(n));
    loop.trial.resize(static_cast<std::size_t>(n));
    loop.step.resize(static_cast<std::size_t>(n));
    loop.jacobian.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    auto residual = [&](std::vector<double>& F) {
        evaluate();
        for (int i = 0; i < n; ++i) F[i] = *loop.sources[i] - loop.values[i];
    };
    auto converged = [&]() {
        for (int i = 0; i < n; ++i) {
            const double F = loop.residual[i];
            if (!(std::fabs(F) <= 1e-10 * std::fabs(loop.values[i]) + 1e-300)) return false;
        }
        return true;
    };
    auto fail = [&](const std::string& why) {
        std::ostringstream os;
        os.precision(10);
        os << "algebraic loop " << loop.path << " " << why << " at t = " << t << " s";
        throw std::runtime_error(os.str());
    };

    for (int i = 0; i < n; ++i) loop.values[i] = *loop.sources[i];
    constexpr int kMaxIterations = 50;
    double largest = 0.0;
    auto finite = [&] {
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(loop.residual[i])) return false;
        return true;
    };
    for (int iteration = 0; iteration <= kMaxIterations; ++iteration) {
        residual(loop.residual);
        if (iteration == 0 && !finite()) {
            for (std::size_t k = 0; k <= loop.blocks.size(); ++k) sweep();
            for (int i = 0; i < n; ++i) loop.values[i] = *loop.sources[i];
            residual(loop.residual);
        }
        if (!finite()) fail("reached a value that is not finite");
        if (converged() && loop.checked) return;
        if (iteration == kMaxIterations) break;
        // Difference quotients, one signal at a time.
        const std::vector<double> base = loop.values;
        for (int j = 0; j < n; ++j) {
            const double h = 1e-7 * std::max(std::fabs(base[j]), 1e-6);
            loop.values = base;
            loop.values[j] = base[j] + h;
            residual(loop.trial);
            for (int i = 0; i < n; ++i) loop.jacobian[i * n + j] = (loop.trial[i] - loop.residual[i]) / h;
        }
        loop.values = base;
        for (int i = 0; i < n; ++i) loop.step[i] = -loop.residual[i];
        if (!solve_linear(loop.jacobian, loop.step, n))
            fail("has no unique solution (its Jacobian is singular); break it with a Memory block");
        if (converged()) {
            // The first solution of the run, now known to be unique: the blocks' last call was at a
            // perturbed value, so evaluate once more at the solution.
            loop.checked = true;
            residual(loop.residual);
            return;
        }
        for (int i = 0; i < n; ++i) loop.values[i] = base[i] + loop.step[i];
        largest = 0.0;
        for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(loop.residual[i]));
    }
    std::ostringstream why;
    why << "did not converge in " << kMaxIterations << " Newton iterations (largest residual " << largest << ")";
    fail(why.str());
}

}  // namespace refsim
