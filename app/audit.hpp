// The charge and energy account of every block of a run that exports an inventory, and of the whole
// model, rebuilt from its results.
//
// For each logged row a block's refrigerant inventory M and internal energy U are those its plug-in's
// inventory entry point gives (refsimBlockInventory, called through the host on the block initialised
// for the audit) at the row's states, mode and inputs.  They are set against what crossed the block's
// boundary, integrated over the rows: the streams its port description names (a mass flow and the
// enthalpy it carries, in or out) and its energy flows (heat and work, signed into the refrigerant):
//
//   charge drift = M(t) - M(0) - integral of (sum of sign * m)
//   energy drift = U(t) - U(0) - integral of (sum of sign * m * h + sum of sign * Q)
//
// Inputs driven by a time source of the model (Constant, Step, Ramp, Table) are evaluated exactly at
// the midpoint of every stretch between rows and breakpoints; others follow the rows (linear between
// them, held from the left across a breakpoint, where they may jump).  A mode switch is counted with the
// jump it makes in M and U, evaluated at the row before the switch: the state there in the old mode
// against the states the block's switch hands the new one (refsimBlockSwitchStates; a block without it
// keeps its states), and the next stretch starts from what the block's output step gives there.  So is
// a jump of the source-driven inputs at a breakpoint row: the same state with the inputs just before
// the jump against those after it (inputs another block computes are taken as continuous there).
//
// The whole model sums the blocks: the total charge against its start and the net inflow across the
// model's boundary, and the total energy against the energy flows of every block (also of blocks that
// hold no refrigerant, such as a compressor) and the enthalpy of the streams that cross the boundary;
// over a closed cycle that is the integral of Q_evap + W_comp - Q_cond - Q_amb.  Logging every step
// (--output-interval 0) gives the closest account.  The account reads the model's equations; it changes
// nothing in them, and it reaches the blocks only through the host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "refsim/model.hpp"

namespace refsim::audit {

// A results CSV as refsim writes it: "time,<names>" and one row per logged time.
struct ResultsTable {
    std::vector<std::string> names;            // without "time"
    std::vector<double> time;
    std::vector<std::vector<double>> columns;  // [signal][row]
    // The column of `name`; throws std::runtime_error naming the file when there is none.
    const std::vector<double>& column(const std::string& name) const;
    std::filesystem::path file;
};
ResultsTable read_results_csv(const std::filesystem::path& file);
// The results file's text, read as every input is (output_file.hpp): a regular file, opened without
// blocking, of at most 1 GiB; throws naming the file.
std::string read_results_text(const std::filesystem::path& file);
// Refuses an output that is, also through a link, the results file or the model file the audit reads.
void refuse_output_over_inputs(const std::filesystem::path& output, const std::filesystem::path& results,
                               const std::filesystem::path& model);

// A jump of the inventory and energy that no flow explains: at a mode switch, or where the inputs jump
// and move what the output step derives from them (the fitted superheated length, the zone-1 density).
struct Jump {
    double time = 0.0;   // of the row at which it happens (for a switch: the row before it)
    std::string cause;   // "mode 1 -> 2", "inputs"
    double charge_jump = 0.0;  // kg
    double energy_jump = 0.0;  // J
    std::string block;   // whose inventory jumps
};

// The account of one block with an inventory, row by row (SI units: kg, J).
struct BlockAccount {
    std::string block, type;
    double volume = 0.0;  // m3, the zones' volumes at the first row with an inventory
    std::vector<double> time, mode;
    std::vector<double> charge, net_inflow;   // M, integral of the streams' mass flows (from 0)
    std::vector<double> energy, net_energy;   // U, integral of the streams' enthalpy flows and energy flows
    std::vector<double> energy_through;       // integral of the enthalpy flowing in, to scale the energy drift
    std::vector<double> heat;                 // integral of the energy flows alone (heat and work)
    std::vector<std::vector<double>> zone_density;  // [zone][row], kg/m3 (NaN where the zone is absent)
    std::vector<double> rho1, rho2, rho3;     // the first three zones' mean densities, kg/m3
    std::vector<Jump> jumps;
    long rows_without_state = 0;  // rows where the block gave no inventory (a Condenser's failed fit)

    double charge_drift(std::size_t row) const { return charge[row] - charge[0] - net_inflow[row]; }
    double energy_drift(std::size_t row) const { return energy[row] - energy[0] - net_energy[row]; }
};
using CondenserAccount = BlockAccount;

// The energy flows of a block that holds no refrigerant but exchanges energy with what passes through it
// (a compressor's work and its heat to the ambient), integrated over the rows (J, from 0).  Such a block
// counts when it sits between blocks with an inventory, each way (inside a cycle); at the model's edge
// the stream it hands a holding block crosses the boundary instead.
struct FlowAccount {
    std::string block;
    std::vector<double> energy_in;
};

// The whole model: the sum of every block's inventory against what crossed the model's boundary.  The
// energy in is the energy flows of every block (the holding ones and the passing ones) and the enthalpy
// of the streams across the model's boundary; over a closed cycle only the energy flows remain:
// integral of (Q_evap + W_comp - Q_cond - Q_amb) against the change of the total internal energy.
struct ModelAccount {
    std::vector<BlockAccount> blocks;  // blocks with an inventory, in model order
    std::vector<FlowAccount> passing;  // blocks with energy flows and no inventory
    std::vector<double> time;
    std::vector<double> charge, net_inflow;  // sum of M; sum of the blocks' net inflows (0 in a closed cycle)
    std::vector<double> energy, net_energy;  // sum of U; integral of the energy crossing the boundary
    std::vector<Jump> jumps;                 // every block's, by time

    double charge_drift(std::size_t row) const { return charge[row] - charge[0] - net_inflow[row]; }
    double energy_drift(std::size_t row) const { return energy[row] - energy[0] - net_energy[row]; }
};

// The account of every block of `model` that declares an inventory, and of the whole model, from
// `results` (rows of a run of that model).  The diagram is built from the plug-in folders to find which
// signals drive the blocks' inputs.  Throws std::runtime_error (or ModelError, host::HostError) with one
// line.
ModelAccount account_model(const Model& model, const ResultsTable& results,
                           const std::vector<std::filesystem::path>& plugin_folders);

// The accounts of the Condenser blocks of account_model; throws when the model has none.
std::vector<CondenserAccount> account_condensers(const Model& model, const ResultsTable& results,
                                                 const std::vector<std::filesystem::path>& plugin_folders);

// The printed account: a short table at about `rows` evenly spaced times and the end, the jumps and the
// drift at the end.
std::string account_table(const CondenserAccount& account, int rows = 10);

// Whether the whole model's total is shown: more than one block with an inventory, or blocks with energy
// flows beside one.
bool shows_total(const ModelAccount& account);
// The printed whole-model account: the total charge against its start and what crossed the boundary,
// the jumps added up, and the energy account, at about `rows` evenly spaced times and the end.
std::string total_table(const ModelAccount& account, int rows = 10);

// The account as signals, a CSV with a time column and per block "<block>.charge", "<block>.charge_in",
// "<block>.charge_drift" (kg), "<block>.energy", "<block>.energy_in", "<block>.energy_drift" (J) and the
// zone densities "<block>.rho1", ... (kg/m3); with the total shown also "model_total.charge", ... .
void write_account_csv(const ModelAccount& account, const std::filesystem::path& file);

// The refsim-audit program: refsim-audit RESULTS --model MODEL [-o SIGNALS.csv] [--rows N]
// [--plugin-path DIR]...
int audit_main(int argc, char** argv);

}  // namespace refsim::audit
