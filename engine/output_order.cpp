// Ordering the output pass of a diagram and solving its algebraic loops.
#include "refsim/output_order.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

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


// A link that stays inside a loop and carries a value its destination's outputs need at once.
bool in_loop_link(const FeedthroughLink& l, const std::vector<int>& comp, const std::vector<int>& loop_of,
                  const Graph& relaxed, const std::vector<OrderedBlock>& blocks) {
    if (comp[l.src] != comp[l.dst] || loop_of[comp[l.src]] < 0) return false;
    if (!relaxed[l.src].count(l.dst)) return false;
    return reads_inputs(blocks[l.src], l.src_port) && read_by_outputs(blocks[l.dst], l.dst_port);
}

// The order in which a loop's blocks are computed at each evaluation of the loop.  A signal from a block
// to one computed after it is read as computed; a signal to a block computed before it (or to its own
// block) is torn open and becomes an unknown of the Newton iteration.  Placing block c after the set T
// tears each output element of c that drives a block of T or c itself, so the unknowns of an order are a
// sum over its places, and the fewest are found over the subsets of the loop's blocks.  Among orders
// with as few, those that tear fewer outputs of blocks without continuous states win: such a block's
// outputs follow its inputs, so an unknown torn there depends on the others, where an output of a block
// with states is mostly what its states make it, and the Newton iteration on such unknowns converges at
// once.  Remaining ties go to the order closest to model order.  Loops beyond kExactBlocks blocks keep
// model order.
std::vector<int> evaluation_order(const std::vector<int>& members, const std::vector<const FeedthroughLink*>& inside,
                                  const std::vector<OrderedBlock>& blocks) {
    constexpr std::size_t kExactBlocks = 12;
    const std::size_t k = members.size();
    if (k < 2 || k > kExactBlocks) return members;
    std::map<int, int> local;
    for (std::size_t i = 0; i < k; ++i) local[members[i]] = static_cast<int>(i);
    // For every driving output element inside the loop, the loop blocks it drives (a bit set).
    std::map<std::tuple<int, int, int>, unsigned> drives;
    for (const FeedthroughLink* l : inside) drives[{local.at(l->src), l->src_port, l->src_element}] |= 1u << local.at(l->dst);
    std::vector<std::vector<unsigned>> element_targets(k);
    for (const auto& [element, targets] : drives) element_targets[std::get<0>(element)].push_back(targets);
    // The cost of placing c after `before`: its torn elements, weighted above every count of torn
    // elements of blocks without states.
    const long weight = static_cast<long>(drives.size()) + 1;
    auto cost_of = [&](std::size_t c, unsigned before) {
        long torn = 0;
        for (unsigned targets : element_targets[c])
            if (targets & (before | (1u << c))) ++torn;
        return torn * weight + (blocks[static_cast<std::size_t>(members[c])].has_states ? 0 : torn);
    };
    const unsigned full = (1u << k) - 1u;
    std::vector<long> best(static_cast<std::size_t>(full) + 1u, std::numeric_limits<long>::max());
    std::vector<int> last(static_cast<std::size_t>(full) + 1u, -1);
    best[0] = 0;
    for (unsigned set = 1; set <= full; ++set)
        for (std::size_t c = k; c-- > 0;) {  // the highest block last wins ties: model order
            if (!(set & (1u << c))) continue;
            const unsigned before = set & ~(1u << c);
            const long cost = best[before] + cost_of(c, before);
            if (cost < best[set]) {
                best[set] = cost;
                last[set] = static_cast<int>(c);
            }
        }
    std::vector<int> order(k);
    for (unsigned set = full; set != 0; set &= ~(1u << last[set]))
        order[static_cast<std::size_t>(std::popcount(set)) - 1] = members[static_cast<std::size_t>(last[set])];
    return order;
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
        // Inside each loop the blocks are computed in an order that leaves the fewest signals torn open.
        std::vector<std::vector<const FeedthroughLink*>> inside(out.loops.size());
        for (const FeedthroughLink& l : links)
            if (in_loop_link(l, comp, loop_of, relaxed, blocks)) inside[loop_of[comp[l.src]]].push_back(&l);
        std::vector<int> rank(static_cast<std::size_t>(n), -1);  // a loop block's place in its loop's order
        for (std::size_t k = 0; k < out.loops.size(); ++k) {
            AlgebraicLoop& loop = out.loops[k];
            loop.blocks = evaluation_order(loop.blocks, inside[k], blocks);
            for (std::size_t i = 0; i < loop.blocks.size(); ++i) rank[loop.blocks[i]] = static_cast<int>(i);
        }
        // The signal index of a torn input is resolved by the diagram, which knows the source buffers:
        // the link's index stands for it here.
        for (std::size_t k = 0; k < inside.size(); ++k)
            for (const FeedthroughLink* l : inside[k])
                if (rank[l->src] >= rank[l->dst])  // else the driving block is computed first: no unknown
                    out.torn_inputs.push_back({static_cast<int>(k), static_cast<int>(l - links.data()), l->dst,
                                               l->dst_port, l->dst_element});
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

// Every torn signal agrees with its source to this, relative.
constexpr double kLoopTolerance = 1e-10;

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
    const int n = static_cast<int>(loop.sources.size());
    const std::size_t un = static_cast<std::size_t>(n);
    loop.residual.resize(un);
    loop.trial.resize(un);
    loop.step.resize(un);
    loop.base.resize(un);
    loop.factor.resize(un * un);
    if (loop.jacobian.size() != un * un) {
        loop.jacobian.assign(un * un, 0.0);
        loop.have_jacobian = false;
    }
    ++loop.stats.passes;
    // Calls every block of the loop once at the present `values` and gives F = G(values) - values.
    auto residual = [&](std::vector<double>& F) {
        ++loop.stats.evaluations;
        for (int b : loop.blocks) call_block(b);
        for (int i = 0; i < n; ++i) F[i] = *loop.sources[i] - loop.values[i];
    };
    // Successive substitution, each block reading what the blocks before it gave (in `order`): from a
    // start far off this reaches values the blocks can evaluate.
    auto sweep = [&](const std::vector<int>& order) {
        for (int b : order) {
            for (int i = 0; i < n; ++i) loop.values[i] = *loop.sources[i];
            call_block(b);
        }
    };
    // The size of F against the tolerance, largest over the signals: at most 1 when converged.
    auto measure = [&](const std::vector<double>& F, int* worst = nullptr) {
        double largest = 0.0;
        for (int i = 0; i < n; ++i) {
            const double r = std::fabs(F[i]) / (kLoopTolerance * std::fabs(loop.values[i]) + 1e-300);
            if (!(r <= largest)) {  // a NaN is the largest
                largest = std::isnan(r) ? std::numeric_limits<double>::infinity() : r;
                if (worst != nullptr) *worst = i;
            }
        }
        return largest;
    };
    auto converged = [&](const std::vector<double>& F) {
        for (int i = 0; i < n; ++i)
            if (!(std::fabs(F[i]) <= kLoopTolerance * std::fabs(loop.values[i]) + 1e-300)) return false;
        return true;
    };
    auto finite = [&](const std::vector<double>& F) {
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(F[i])) return false;
        return true;
    };
    // One line: the loop, what went wrong, the signal it shows on (and how), the time.
    auto fail = [&](const std::string& why, int signal, const std::string& how = "") {
        std::ostringstream os;
        os.precision(10);
        os << "algebraic loop " << loop.path << " " << why;
        if (signal >= 0 && signal < static_cast<int>(loop.names.size()))
            os << ": signal " << loop.names[static_cast<std::size_t>(signal)] << how;
        os << " at t = " << t << " s";
        throw std::runtime_error(os.str());
    };
    // Difference quotients at `values`, one signal at a time; the blocks are left at a perturbed value.
    auto refresh_jacobian = [&] {
        ++loop.stats.jacobians;
        loop.base = loop.values;
        for (int j = 0; j < n; ++j) {
            const double h = 1e-7 * std::max(std::fabs(loop.base[j]), 1e-6);
            loop.values = loop.base;
            loop.values[j] = loop.base[j] + h;
            residual(loop.trial);
            for (int i = 0; i < n; ++i) loop.jacobian[i * n + j] = (loop.trial[i] - loop.residual[i]) / h;
        }
        loop.values = loop.base;
        loop.have_jacobian = true;
    };

    // Start from what the driving blocks hold: the previous pass's solution (a state the simulation
    // restores, such as the one before a logged row, brings its own back).  Before the run's first
    // solution they hold what they were initialised with, no value computed from anything: one sweep in
    // model order (the order a model lists a cycle's blocks in, along the flow) computes each block from
    // what the blocks before it gave, and the iteration starts there.
    if (!loop.checked) {
        std::vector<int> model_order = loop.blocks;
        std::sort(model_order.begin(), model_order.end());
        sweep(model_order);
    }
    for (int i = 0; i < n; ++i) loop.values[i] = *loop.sources[i];
    residual(loop.residual);
    if (!finite(loop.residual)) {
        for (std::size_t k = 0; k <= loop.blocks.size(); ++k) sweep(loop.blocks);
        for (int i = 0; i < n; ++i) loop.values[i] = *loop.sources[i];
        residual(loop.residual);
    }
    int worst = -1;
    if (!finite(loop.residual)) {
        measure(loop.residual, &worst);
        fail("reached a value that is not finite", worst);
    }

    // Newton's method with the Jacobian kept from pass to pass and corrected by Broyden's update after
    // every step; difference quotients afresh when there is none, when a step gains less than half of
    // the residual or leads where the blocks give no finite value, and once at the first solution to see
    // that it is unique.  `at_values`: the blocks' last call was at `values`.
    constexpr int kMaxIterations = 50;
    bool fresh = false, at_values = true;
    for (int iteration = 0;; ++iteration) {
        const bool done = converged(loop.residual);
        if (done && loop.checked) break;
        if (iteration == kMaxIterations) {
            std::ostringstream how;
            how.precision(3);
            how << " is off its source by " << measure(loop.residual, &worst) * kLoopTolerance << " of its value";
            fail("did not converge in " + std::to_string(kMaxIterations) + " Newton iterations", worst, how.str());
        }
        if (!loop.have_jacobian || (done && !fresh)) {
            refresh_jacobian();
            fresh = true;
            at_values = false;
        }
        loop.factor = loop.jacobian;
        for (int i = 0; i < n; ++i) loop.step[i] = -loop.residual[i];
        const bool regular = solve_linear(loop.factor, loop.step, n);
        if (!regular && !fresh) {
            loop.have_jacobian = false;
            continue;
        }
        if (!regular) fail("has no unique solution (its Jacobian is singular); break it with a Memory block", -1);
        if (done) {
            // The first solution of the run, now known to be unique.
            loop.checked = true;
            break;
        }
        const double before = measure(loop.residual);
        loop.base = loop.values;
        for (int i = 0; i < n; ++i) loop.values[i] = loop.base[i] + loop.step[i];
        residual(loop.trial);
        at_values = true;
        const bool reached = finite(loop.trial);
        if (!reached && fresh) {
            measure(loop.trial, &worst);
            fail("reached a value that is not finite", worst);
        }
        if (!reached || (!fresh && measure(loop.trial) > 0.5 * before)) {
            // A poor step of a kept Jacobian: back to where it started, with difference quotients.
            loop.values = loop.base;
            at_values = false;
            loop.have_jacobian = false;
            continue;
        }
        // Broyden: J += (dF - J s) s^T / (s^T s), dF the change of the residual over the step s.
        double ss = 0.0;
        for (int j = 0; j < n; ++j) ss += loop.step[j] * loop.step[j];
        if (ss > 0.0)
            for (int i = 0; i < n; ++i) {
                double Js = 0.0;
                for (int j = 0; j < n; ++j) Js += loop.jacobian[i * n + j] * loop.step[j];
                const double c = (loop.trial[i] - loop.residual[i] - Js) / ss;
                for (int j = 0; j < n; ++j) loop.jacobian[i * n + j] += c * loop.step[j];
            }
        loop.residual.swap(loop.trial);
        fresh = false;
    }
    // The blocks must hold what they give at the solution.
    if (!at_values) residual(loop.residual);
}

}  // namespace refsim
