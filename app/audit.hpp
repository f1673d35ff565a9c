// The charge and energy account of every Condenser of a run, rebuilt from its results.
//
// For each logged row the refrigerant inventory and internal energy of the condenser are those the
// plug-in's inventory entry point gives (refsimBlockInventory, called through the host on the model's
// Condenser initialised for the audit) at the row's states, mode and inputs: the zone densities and
// enthalpies as the condenser's property evaluation defines them, on the zone state its output step
// derives (the superheated length and void fraction in use, P, h3, L3):
//
//   M = V (rho1 L1 + rho2 L2 + rho3 L3),            L2 = 1 - L1 - L3
//   U = V (rho1 L1 h1 + rho2 L2 h2 + rho3 L3 h3) - V P
//
// (h1 the zone-1 mean enthalpy, h2 the two-phase mean enthalpy; V P is the pressure-volume term, the
// zone mean pressures weighted by their lengths adding up to the mean pressure P).  In two-zone
// operation the held subcooled length L3 is counted at rho3 = rho(P3, h3) as in three-zone operation.
// They are set against what entered and left, integrated over the rows:
//
//   charge drift = M(t) - M(0) - integral of (m_in - m_out)
//   energy drift = U(t) - U(0) - integral of (m_in h_in - m_out h_out - Q1 - Q2 - Q3)
//
// Inputs driven by a time source of the model (Constant, Step, Ramp, Table) are evaluated exactly at
// the midpoint of every stretch between rows and breakpoints; others follow the rows (linear between
// them, held from the left across a breakpoint, where they may jump).  A mode switch is counted with the
// jump it makes in M and U, evaluated at the row before the switch: the state there in the old mode
// against the same state as the new mode takes it up (the subcooled zone reopened at Lmin, the fitted
// superheated length; or the held L1 and gamma states).  So is a jump of the source-driven inputs at a
// breakpoint row: the state there with the inputs just before the jump against the same state with
// those after it (inputs another block computes are taken as continuous there).  The jumps still use
// the Condenser's model functions linked into this program.  Logging every step (--output-interval 0) gives the closest account.  The account reads the
// model's equations; it changes nothing in them.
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
};

// The account of one Condenser, row by row (SI units: kg, J).
struct CondenserAccount {
    std::string block;
    double volume = 0.0;  // m3
    std::vector<double> time, mode;
    std::vector<double> charge, net_inflow;   // M, integral of m_in - m_out (from 0)
    std::vector<double> energy, net_energy;   // U, integral of m_in h_in - m_out h_out - Q
    std::vector<double> energy_through;       // integral of m_in h_in, to scale the energy drift
    std::vector<double> rho1, rho2, rho3;     // the zone mean densities, kg/m3
    std::vector<Jump> jumps;
    long rows_without_state = 0;  // rows where the superheated-length fit had failed (L1_used = -1)

    double charge_drift(std::size_t row) const { return charge[row] - charge[0] - net_inflow[row]; }
    double energy_drift(std::size_t row) const { return energy[row] - energy[0] - net_energy[row]; }
};

// The accounts of every Condenser block of `model` from `results` (rows of a run of that model).  The
// diagram is built from the plug-in folders to find which signals drive the condensers' inputs.  Needs
// the property library (Frevalt_files/libCoolProp.so in the working folder).  Throws std::runtime_error
// (or ModelError, host::HostError) with one line.
std::vector<CondenserAccount> account_condensers(const Model& model, const ResultsTable& results,
                                                 const std::vector<std::filesystem::path>& plugin_folders);

// The printed account: a short table at about `rows` evenly spaced times and the end, the jumps and the
// drift at the end.
std::string account_table(const CondenserAccount& account, int rows = 10);

// The account as signals, a CSV with a time column and per condenser "<block>.charge",
// "<block>.charge_in", "<block>.charge_drift" (kg), "<block>.energy", "<block>.energy_in",
// "<block>.energy_drift" (J) and the zone densities "<block>.rho1", "<block>.rho2", "<block>.rho3"
// (kg/m3).  The accounts must share their times.
void write_account_csv(const std::vector<CondenserAccount>& accounts, const std::filesystem::path& file);

// The refsim-audit program: refsim-audit RESULTS --model MODEL [-o SIGNALS.csv] [--rows N]
// [--plugin-path DIR]...
int audit_main(int argc, char** argv);

}  // namespace refsim::audit
