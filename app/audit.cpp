// The charge and energy account of the Condensers of a run; see audit.hpp.
#include "audit.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "condenser_model.hpp"
#include "csv_record.hpp"
#include "condenser_records.hpp"
#include "refsim/diagram.hpp"
#include "property_library.hpp"
#include "output_file.hpp"
#include "result_sink.hpp"

// The Condenser's entry point, linked into this program with its model functions.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace refsim::audit {

namespace fs = std::filesystem;

// ---- results CSV ---------------------------------------------------------------------------------------------

namespace {

// Results files beyond this are refused before they are read (the plot's bound).
constexpr std::size_t kResultsFileBytes = std::size_t(1) << 30;

}  // namespace

std::string read_results_text(const fs::path& file) {
    return read_input_file(file, kResultsFileBytes, "results file");
}

void refuse_output_over_inputs(const fs::path& output, const fs::path& results, const fs::path& model) {
    for (const fs::path& input : {results, model})
        if (same_existing_file(output, input))
            throw std::runtime_error("the output " + output.string() + " is " +
                                     (input == results ? "the results file" : "the model file") +
                                     " the audit reads; choose another --output");
}

const std::vector<double>& ResultsTable::column(const std::string& name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return columns[i];
    throw std::runtime_error("results file " + file.string() + " has no signal '" + name + "'");
}

ResultsTable read_results_csv(const fs::path& file) {
    if (file.extension() != ".csv")
        throw std::runtime_error("results file " + file.string() + ": the audit reads CSV results (.csv)");
    std::istringstream in(read_results_text(file));
    ResultsTable t;
    t.file = file;
    std::string line;
    if (!std::getline(in, line)) throw std::runtime_error("results file " + file.string() + " is empty");
    std::vector<std::string> header = split_csv_record(line);
    if (header.empty() || header[0] != "time")
        throw std::runtime_error("results file " + file.string() + ": the first column must be 'time'");
    t.names.assign(header.begin() + 1, header.end());
    t.columns.resize(t.names.size());
    long number = 1;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        const std::vector<std::string> f = split_csv_record(line);
        if (f.size() != header.size())
            throw std::runtime_error("results file " + file.string() + " line " + std::to_string(number) + " has " +
                                     std::to_string(f.size()) + " fields, the header " + std::to_string(header.size()));
        for (std::size_t i = 0; i < f.size(); ++i) {
            double v = 0.0;
            auto [end, ec] = std::from_chars(f[i].data(), f[i].data() + f[i].size(), v);
            if (ec != std::errc() || end != f[i].data() + f[i].size())
                throw std::runtime_error("results file " + file.string() + " line " + std::to_string(number) +
                                         ": '" + f[i] + "' is not a number");
            (i == 0 ? t.time : t.columns[i - 1]).push_back(v);
        }
    }
    if (t.time.size() < 2) throw std::runtime_error("results file " + file.string() + " holds fewer than two rows");
    return t;
}

// ---- the account -------------------------------------------------------------------------------------------

namespace {

const std::set<std::string> kTimeSources = {"Constant", "Step", "Ramp", "Table"};

// Where the value of one condenser input comes from: a time source evaluated at any time, or a column.
struct InputSignal {
    host::BlockInstance* source = nullptr;  // a time source
    int element = 0;
    const std::vector<double>* column = nullptr;
    double constant = 0.0;  // an unwired input
};

class Evaluator {
public:
    Evaluator(Diagram& d) : d_(d) {}

    // The value at time tau inside the stretch that starts at the major step `from`.
    double source_value(const InputSignal& s, double from, double tau) {
        d_.clock().major_step = false;
        d_.clock().major_time = from;
        s.source->outputs(tau);
        return s.source->output(0)[s.element];
    }

private:
    Diagram& d_;
};

InputSignal find_input(Diagram& d, const DiagramBlock& cond, int port, int element, const ResultsTable& results,
                       const std::vector<std::string>& logged_names, const std::vector<const double*>& logged_values,
                       std::set<host::BlockInstance*>* started) {
    const double* p = cond.block->input_source(port, element);
    InputSignal s;
    for (DiagramBlock& b : d.blocks()) {
        if (!b.builtin || !kTimeSources.count(b.type)) continue;
        for (int e = 0; e < b.block->output_width(0); ++e) {
            if (&b.block->output(0)[e] != p) continue;
            if (started->insert(b.block.get()).second) {
                b.block->initialize_sample_times();
                b.block->start();
                b.block->initialize_conditions();
            }
            s.source = b.block.get();
            s.element = e;
            return s;
        }
    }
    for (std::size_t i = 0; i < logged_values.size(); ++i)
        if (logged_values[i] == p) {
            s.column = &results.column(logged_names[i]);
            return s;
        }
    s.constant = *p;  // not wired: the host's fixed value
    return s;
}

std::string general(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

struct ZoneAccount {
    double M = NAN, U = NAN;
    double rho1 = NAN, rho2 = NAN, rho3 = NAN;
};

// Inventory and internal energy of the zone state (L1 and gamma as the state equations use them).
ZoneAccount zone_account(double mode, const double zone[kNumStates], const double ref_in[kNumRefrigerantInputs],
                         PropsSI_t props, void* lib) {
    double p1[kMode1PropertiesSize];
    evaluacion_propiedades_condensador_modo1(p1, zone, ref_in, props, lib);
    double rho1 = p1[M1_rho_1], rho2 = p1[M1_rho_2], h2 = p1[M1_h_2], h_v = p1[M1_h_v];
    const double rho3 = p1[M1_rho_3];
    if (std::trunc(mode) == 2.0) {
        double p2[kMode2PropertiesSize];
        evaluacion_propiedades_condensador_modo2(p2, zone, ref_in, props, lib);
        rho1 = p2[M2_rho_1];
        rho2 = p2[M2_rho_2];
        h2 = p2[M2_h_2];
        h_v = p2[M2_h_v];
    }
    const double L1 = zone[kL1], L3 = zone[kL3], L2 = 1.0 - L1 - L3;
    const double h1 = 0.5 * (h_v + ref_in[kHIn]);
    const double V = CondAire.V_tubos;
    ZoneAccount a;
    a.M = V * (rho1 * L1 + rho2 * L2 + rho3 * L3);
    a.U = V * (rho1 * L1 * h1 + rho2 * L2 * h2 + rho3 * L3 * zone[kH3]) - V * zone[kP];
    a.rho1 = rho1;
    a.rho2 = rho2;
    a.rho3 = rho3;
    return a;
}

// The zone state the output step derives from states x in `mode` with the given inputs (the fitted
// superheated length and gamma_full in mode 1, the states in mode 2), and its extended state in E.
void zone_state_of(double mode, const double x[kNumStates], const double ref_in[kNumRefrigerantInputs],
                   const double sec_in[kNumSecondaryInputs], PropsSI_t props, void* lib, double zone[kNumStates],
                   double E[kExtendedStateSize]) {
    const double ref3[3] = {(ref_in[kMIn] + ref_in[kMOut]) / 2.0, ref_in[kHIn], ref_in[kPIn]};
    // The inventory-keeping option fits zone 1 with the inflow and rewrites its heat flow.
    const double fit3[3] = {ref_in[kMIn], ref_in[kHIn], ref_in[kPIn]};
    std::copy(x, x + kNumStates, zone);
    if (std::trunc(mode) == 1.0) {
        const double L = metodo_ajuste_L1_condens(x, charge_conserving ? fit3 : ref3, sec_in, props, lib, x[kL1]);
        evaluacion_L1_condens(E, x, ref3, sec_in, &mode, props, lib, L);
        zone[kL1] = L;
        zone[kGamma] = E[ES_gamma_full];
    } else {
        evaluacion_L1_condens(E, x, ref3, sec_in, &mode, props, lib, x[kL1]);
    }
    if (charge_conserving) superheated_heat_flow_of_inflow(E, x, ref_in, sec_in, props, lib, zone[kL1], mode);
}

}  // namespace

std::vector<CondenserAccount> account_condensers(const Model& model, const ResultsTable& results,
                                                 const std::vector<fs::path>& plugin_folders) {
    Diagram diagram(model, plugin_folders);
    const std::vector<std::string> logged_names = diagram.logged_names();
    const std::vector<const double*> logged_values = diagram.logged_values();
    const std::size_t n = results.time.size();
    const std::vector<double> breakpoints = diagram.breakpoints(results.time.back() + 1.0);
    std::set<host::BlockInstance*> started;
    Evaluator eval(diagram);

    std::vector<CondenserAccount> accounts;
    for (std::size_t index = 0; index < diagram.blocks().size(); ++index) {
        DiagramBlock& b = diagram.blocks()[index];
        if (b.type != "Condenser") continue;
        const BlockDefinition* def = nullptr;
        for (const BlockDefinition& d : model.blocks)
            if (d.name == b.name) def = &d;
        if (def == nullptr) continue;

        // The block's own reading of its parameters fills the records the model functions read.
        host::BlockInstance cond("Condenser", b.name, &mexFunction, parameter_arrays(model, *def));
        cond.initialize_sizes();
        cond.initialize_sample_times();
        cond.start();
        cond.initialize_conditions();
        // The plug-in itself, through the host, gives the inventory of every row.
        if (b.inventory == nullptr) throw std::runtime_error(b.block->label() + " declares no inventory");
        b.block->initialize_sample_times();
        b.block->start();
        b.block->initialize_conditions();
        void* lib = nullptr;
        PropsSI_t props = nullptr;
        char why[400];
        if (!open_property_library(&lib, &props, why, sizeof why)) throw std::runtime_error(why);
        std::unique_ptr<void, void (*)(void*)> lib_guard(lib, [](void* h) { close_property_library(h); });

        InputSignal in[int{kNumRefrigerantInputs} + int{kNumSecondaryInputs}];
        for (int e = 0; e < kNumRefrigerantInputs; ++e)
            in[e] = find_input(diagram, b, 0, e, results, logged_names, logged_values, &started);
        for (int e = 0; e < kNumSecondaryInputs; ++e)
            in[int{kNumRefrigerantInputs} + e] = find_input(diagram, b, 1, e, results, logged_names, logged_values, &started);

        const std::string p = b.name + ".";
        const auto& L1 = results.column(p + "L1");
        const auto& P = results.column(p + "P");
        const auto& h3 = results.column(p + "h3");
        const auto& L3 = results.column(p + "L3");
        const auto& gamma = results.column(p + "gamma");
        const auto& mode = results.column(p + "mode");
        const auto& L1_used = results.column(p + "L1_used");
        const auto& gamma_used = results.column(p + "gamma_used");
        const auto& h_out = results.column(p + "h_out");
        const auto& Q1 = results.column(p + "Q1");
        const auto& Q2 = results.column(p + "Q2");
        const auto& Q3 = results.column(p + "Q3");

        // An input's value at row k (a time source at the row's time, as its major step shows it).
        auto input_at_row = [&](const InputSignal& s, std::size_t k) {
            if (s.column) return (*s.column)[k];
            if (s.source) {
                diagram.clock().major_step = true;
                diagram.clock().major_time = results.time[k];
                s.source->outputs(results.time[k]);
                return s.source->output(0)[s.element];
            }
            return s.constant;
        };

        // The value just before row k: a time source on the stretch before it; a signal another block
        // computes is taken as continuous there (its jumps, if any, stay in the drift).
        auto input_before_row = [&](const InputSignal& s, std::size_t k) {
            if (s.column) return (*s.column)[k];
            if (s.source) return eval.source_value(s, results.time[k - 1], results.time[k]);
            return s.constant;
        };
        auto is_breakpoint = [&](double t) {
            for (double bp : breakpoints)
                if (bp == t) return true;
            return false;
        };

        CondenserAccount a;
        a.block = b.name;
        a.volume = CondAire.V_tubos;
        a.time = results.time;
        a.mode = mode;
        a.charge.assign(n, NAN);
        a.energy.assign(n, NAN);
        a.net_inflow.assign(n, 0.0);
        a.net_energy.assign(n, 0.0);
        a.energy_through.assign(n, 0.0);
        a.rho1.assign(n, NAN);
        a.rho2.assign(n, NAN);
        a.rho3.assign(n, NAN);
        // Outlet enthalpy and heat at the start of each stretch: the row's, or after a switch at that row
        // what the new mode's output step gives.
        std::vector<double> h_out_left(h_out), Q_left(n);
        for (std::size_t k = 0; k < n; ++k) Q_left[k] = Q1[k] + Q2[k] + Q3[k];

        for (std::size_t k = 0; k < n; ++k) {
            double ref_in[kNumRefrigerantInputs], sec_in[kNumSecondaryInputs];
            for (int e = 0; e < kNumRefrigerantInputs; ++e) ref_in[e] = input_at_row(in[e], k);
            for (int e = 0; e < kNumSecondaryInputs; ++e) sec_in[e] = input_at_row(in[int{kNumRefrigerantInputs} + e], k);
            const double x[kNumStates] = {L1[k], P[k], h3[k], L3[k], gamma[k]};
            const double* ports[] = {ref_in, sec_in};
            BlockInventory inventory;
            if (!diagram.inventory(index, &inventory, x, &mode[k], ports).empty()) {
                ++a.rows_without_state;  // the superheated-length fit failed (L1_used = -1)
            } else {
                a.charge[k] = inventory.mass;
                a.energy[k] = inventory.internal_energy;
                a.rho1[k] = inventory.zones[0].density;
                a.rho2[k] = inventory.zones[1].density;
                a.rho3[k] = inventory.zones[2].density;
            }
            if (k > 0 && is_breakpoint(results.time[k]) && std::isfinite(a.charge[k])) {
                // The inputs may jump here: the same state with the inputs just before.
                double ref_before[kNumRefrigerantInputs], sec_before[kNumSecondaryInputs];
                for (int e = 0; e < kNumRefrigerantInputs; ++e) ref_before[e] = input_before_row(in[e], k);
                for (int e = 0; e < kNumSecondaryInputs; ++e)
                    sec_before[e] = input_before_row(in[int{kNumRefrigerantInputs} + e], k);
                if (!std::equal(ref_in, ref_in + kNumRefrigerantInputs, ref_before) ||
                    !std::equal(sec_in, sec_in + kNumSecondaryInputs, sec_before)) {
                    double E[kExtendedStateSize] = {};
                    double zone[kNumStates];
                    zone_state_of(mode[k], x, ref_before, sec_before, props, lib, zone, E);
                    const ZoneAccount before = zone_account(mode[k], zone, ref_before, props, lib);
                    a.jumps.push_back({results.time[k], "inputs", a.charge[k] - before.M, a.energy[k] - before.U});
                }
            }
            if (k + 1 >= n || mode[k + 1] == mode[k]) continue;

            // The update at row k switched the mode: the same state as the new mode takes it up.
            double to = mode[k + 1];
            double x_new[kNumStates] = {x[0], x[1], x[2], x[3], x[4]};
            if ((std::trunc(to) == 1.0 && Param_sim.Lmin >= x_new[kL3]) || x_new[kL3] <= 0.0) x_new[kL3] = Param_sim.Lmin;
            if (charge_conserving && std::trunc(to) == 2.0) {
                // The update hands the fitted length and void fraction to the two zones as states.
                x_new[kL1] = L1_used[k];
                x_new[kGamma] = gamma_used[k];
            } else if (charge_conserving && std::trunc(to) == 1.0) {
                // The update reopens the subcooled zone at the length that holds the same refrigerant.
                double L1_new = 0.0, gamma_new = 0.0;
                const double L3_new = conserving_subcooled_reopening(x, ref_in, sec_in, props, lib, &L1_new, &gamma_new);
                if (L3_new > 0.0 && L3_new < 1.0 - L1_new) x_new[kL3] = L3_new;
            }
            double E[kExtendedStateSize] = {};
            double zone[kNumStates];
            zone_state_of(to, x_new, ref_in, sec_in, props, lib, zone, E);
            const ZoneAccount after = zone_account(to, zone, ref_in, props, lib);
            a.jumps.push_back({results.time[k], "mode " + general(mode[k]) + " -> " + general(to),
                               after.M - a.charge[k], after.U - a.energy[k]});
            h_out_left[k] = E[ES_h_out];
            Q_left[k] = E[ES_Q1] + E[ES_Q2] + E[ES_Q3];
        }

        // What entered and left, stretch by stretch.
        for (std::size_t k = 1; k < n; ++k) {
            const double t0 = results.time[k - 1], t1 = results.time[k];
            std::vector<double> cuts = {t0};
            double first_break = INFINITY;
            for (double bp : breakpoints)
                if (bp > t0 && bp <= t1) {
                    first_break = std::min(first_break, bp);
                    if (bp < t1) cuts.push_back(bp);
                }
            cuts.push_back(t1);
            double dM = 0.0, dU = 0.0, dH = 0.0;
            for (std::size_t c = 1; c < cuts.size(); ++c) {
                const double a0 = cuts[c - 1], a1 = cuts[c], tau = 0.5 * (a0 + a1);
                // Signals that follow the rows: linear between them, held from the left until a jump.
                const double w = first_break < INFINITY ? (tau < first_break ? 0.0 : 1.0) : (tau - t0) / (t1 - t0);
                auto row_value = [&](double left, double right) { return left + w * (right - left); };
                double v[kNumRefrigerantInputs];
                for (int e = 0; e < kNumRefrigerantInputs; ++e) {
                    const InputSignal& s = in[e];
                    v[e] = s.source ? eval.source_value(s, a0, tau)
                                    : s.column ? row_value((*s.column)[k - 1], (*s.column)[k]) : s.constant;
                }
                const double ho = row_value(h_out_left[k - 1], h_out[k]);
                const double q = row_value(Q_left[k - 1], Q1[k] + Q2[k] + Q3[k]);
                const double dt = a1 - a0;
                dM += (v[kMIn] - v[kMOut]) * dt;
                dU += (v[kMIn] * v[kHIn] - v[kMOut] * ho - q) * dt;
                dH += v[kMIn] * v[kHIn] * dt;
            }
            a.net_inflow[k] = a.net_inflow[k - 1] + dM;
            a.net_energy[k] = a.net_energy[k - 1] + dU;
            a.energy_through[k] = a.energy_through[k - 1] + dH;
        }
        cond.terminate();
        b.block->terminate();
        accounts.push_back(std::move(a));
    }
    if (accounts.empty()) throw std::runtime_error(model.where() + "no Condenser block to account for");
    return accounts;
}

// ---- reports -----------------------------------------------------------------------------------------------

namespace {

std::string fixed(double v, int width, int decimals) {
    if (!std::isfinite(v)) return std::string(static_cast<std::size_t>(std::max(0, width - 3)), ' ') + "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
    return buf;
}


}  // namespace

std::string account_table(const CondenserAccount& a, int rows) {
    std::ostringstream os;
    const std::size_t n = a.time.size();
    os << a.block << ": charge and energy account, V = " << fixed(a.volume * 1e3, 0, 4) << " L, " << n << " rows";
    if (a.rows_without_state > 0) os << " (" << a.rows_without_state << " with a failed superheated-length fit, left out)";
    os << "\n";
    os << "         t  mode    charge    change    net in     drift  drift/M0     energy    change    in-out     drift  drift/U0\n"
          "         s             g         g         g         g         %         kJ        kJ        kJ        kJ         %\n";
    std::vector<std::size_t> shown;
    const double t0 = a.time.front(), t1 = a.time.back();
    for (int j = 0; j <= rows; ++j) {
        const double target = t0 + (t1 - t0) * j / std::max(1, rows);
        std::size_t k = 0;
        while (k + 1 < n && a.time[k] < target - 1e-9) ++k;
        if (shown.empty() || shown.back() != k) shown.push_back(k);
    }
    const double M0 = a.charge[0];
    for (std::size_t k : shown) {
        os << fixed(a.time[k], 10, 2) << fixed(a.mode[k], 6, 0) << fixed(a.charge[k] * 1e3, 10, 2)
           << fixed((a.charge[k] - M0) * 1e3, 10, 2) << fixed(a.net_inflow[k] * 1e3, 10, 2)
           << fixed(a.charge_drift(k) * 1e3, 10, 2) << fixed(100.0 * a.charge_drift(k) / M0, 10, 3)
           << fixed(a.energy[k] * 1e-3, 11, 3) << fixed((a.energy[k] - a.energy[0]) * 1e-3, 10, 3)
           << fixed(a.net_energy[k] * 1e-3, 10, 3) << fixed(a.energy_drift(k) * 1e-3, 10, 3)
           << fixed(100.0 * a.energy_drift(k) / a.energy[0], 10, 3) << "\n";
    }
    for (const Jump& j : a.jumps)
        os << a.block << ": " << (j.cause == "inputs" ? "the inputs jump at" : j.cause + " after") << " t = "
           << general(j.time) << ": the charge jumps by " << fixed(j.charge_jump * 1e3, 0, 3) << " g, the energy by "
           << fixed(j.energy_jump * 1e-3, 0, 3) << " kJ\n";
    const std::size_t e = n - 1;
    os << a.block << ": at t = " << general(a.time[e]) << " the charge has changed by "
       << fixed((a.charge[e] - M0) * 1e3, 0, 2) << " g against " << fixed(a.net_inflow[e] * 1e3, 0, 2)
       << " g net inflow: drift " << fixed(a.charge_drift(e) * 1e3, 0, 2) << " g (" << fixed(100.0 * a.charge_drift(e) / M0, 0, 3)
       << " % of the " << fixed(M0 * 1e3, 0, 1) << " g at the start); energy drift "
       << fixed(a.energy_drift(e) * 1e-3, 0, 3) << " kJ (" << fixed(100.0 * a.energy_drift(e) / a.energy[0], 0, 3)
       << " % of the " << fixed(a.energy[0] * 1e-3, 0, 1) << " kJ at the start)\n";
    return os.str();
}

void write_account_csv(const std::vector<CondenserAccount>& accounts, const fs::path& file) {
    std::vector<std::string> names;
    for (const CondenserAccount& a : accounts)
        for (const char* s : {".charge", ".charge_in", ".charge_drift", ".energy", ".energy_in", ".energy_drift",
                              ".rho1", ".rho2", ".rho3"})
            names.push_back(a.block + s);
    std::unique_ptr<ResultSink> sink = open_result_file(file);
    sink->begin(names);
    std::vector<double> row(names.size());
    for (std::size_t k = 0; k < accounts.front().time.size(); ++k) {
        std::size_t i = 0;
        for (const CondenserAccount& a : accounts) {
            row[i++] = a.charge[k];
            row[i++] = a.net_inflow[k];
            row[i++] = a.charge_drift(k);
            row[i++] = a.energy[k];
            row[i++] = a.net_energy[k];
            row[i++] = a.energy_drift(k);
            row[i++] = a.rho1[k];
            row[i++] = a.rho2[k];
            row[i++] = a.rho3[k];
        }
        sink->row(accounts.front().time[k], row.data());
    }
    sink->finish();
}

// ---- the program ---------------------------------------------------------------------------------------------

int audit_main(int argc, char** argv) {
    CLI::App app{"refsim audit: the charge and energy account of every Condenser of a run, from its results"};
    std::string results_file, model_file, signals_file;
    std::vector<std::string> plugin_paths;
    int rows = 10;
    app.add_option("RESULTS", results_file, "results of a run of the model (.csv)")->required();
    app.add_option("--model", model_file, "the model file the results come from")->required();
    app.add_option("-o,--output", signals_file, "also write the account as signals (.csv or .mat)");
    app.add_option("--rows", rows, "rows of the printed table (about; the end is always shown)")
        ->check(CLI::Range(1, 10000));
    app.add_option("--plugin-path", plugin_paths, "folder with plug-in blocks (repeatable; searched first)")
        ->allow_extra_args(false);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    try {
        std::vector<fs::path> folders(plugin_paths.begin(), plugin_paths.end());
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        // This program lives in bin/audit/, the plug-ins in bin/plugins/.
        folders.push_back((ec ? fs::current_path() : exe.parent_path().parent_path()) / "plugins");
        const Model model = load_model(model_file);
        if (!signals_file.empty()) refuse_output_over_inputs(signals_file, results_file, model_file);
        const ResultsTable results = read_results_csv(results_file);
        const std::vector<CondenserAccount> accounts = account_condensers(model, results, folders);
        for (const CondenserAccount& a : accounts) std::cout << account_table(a, rows);
        if (!signals_file.empty()) {
            write_account_csv(accounts, signals_file);
            std::cout << "refsim audit: account signals in " << signals_file << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "refsim audit: error: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace refsim::audit
