// The Evaporator block through the host layer: its declarations and its one-line refusals of parameters
// it cannot run with (each naming the parameter and the field).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "block_instance.hpp"
#include "evaporator_records.hpp"
#include "property_folder.hpp"

#include "block_capabilities.hpp"

// Drives the Evaporator block through its start-up calls and checks what they leave behind: port
// widths and starting states, an inventory that agrees with the block's own outputs, or an error
// text. A Dialog holds a valid set of parameters, of which a test may change one. initialize()
// turns it into the block's five parameters and runs the start-up calls in order, keeping the
// message if the last of them throws. A test must check that message before it uses the block.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// The tests read a null return as success and any other as a refusal; on success the zones and
// totals are in *inventory.
extern "C" const char* refsimBlockInventory(const SimStruct* S, const double* cont_states, const double* disc_states,
                                            const double* const* inputs, BlockInventory* inventory);

namespace {

using Fields = std::map<std::string, double>;

// Defaults the block accepts, so a test that changes one entry knows what caused a refusal.
struct Dialog {
    Fields exchanger{{"N_pasos", 2}, {"N_tubos", 20}, {"L_tubos", 1.8}, {"D_tubos", 0.009}, {"alfa1", 60}, {"alfa2", 30}};
    std::string type = "CRO_UNMIX_MIX_1";
    Fields initial{{"L1_initial", 0.8}, {"P_initial", 3.2e5}, {"h_out_initial", 405e3}, {"gamma_initial", 0.95},
                   {"mode_initial", 1}};
    Fields sim{{"Lmin", 0.02}, {"band", 0.02}, {"tau_gamma", 5.0}};

    // Builds a 1x1 structure from the two maps. An entry erased from a map never becomes a field,
    // which is how the missing-field case is made.
    static host::MxPtr structure(const Fields& numbers, const std::map<std::string, std::string>& texts = {}) {
        host::MxPtr s(mxCreateStructMatrix(1, 1, 0, nullptr));
        for (const auto& [name, value] : numbers) mxSetField(s.get(), 0, name.c_str(), mxCreateDoubleScalar(value));
        for (const auto& [name, value] : texts) mxSetField(s.get(), 0, name.c_str(), mxCreateString(value.c_str()));
        return s;
    }
    // The order is fixed: exchanger 0, refrigerant 1, secondary 2, initial state 3, switching
    // settings 4. The refusal messages quote these indices.
    std::vector<host::MxPtr> params() const {
        std::vector<host::MxPtr> p;
        p.push_back(structure(exchanger, {{"tipo_intercambiador", type}}));
        p.push_back(host::MxPtr(mxCreateString("R134a")));
        p.push_back(host::MxPtr(mxCreateString("Air")));
        p.push_back(structure(initial));
        p.push_back(structure(sim));
        return p;
    }
};

// The block after its initial conditions, or the error status they left.
struct Initialized {
    // Set even when the initial conditions failed, so a non-null block does not mean a usable one;
    // an empty error does.
    std::unique_ptr<host::BlockInstance> block;
    std::string error;
};
Initialized initialize(const Dialog& setup) {
    Initialized r;
    r.block = std::make_unique<host::BlockInstance>("Evaporator", "evap", &mexFunction, setup.params());
    r.block->initialize_sizes();
    r.block->initialize_sample_times();
    r.block->start();
    // Only the initial conditions are guarded, since the refusals are expected there. An exception
    // from an earlier call leaves this function and fails the test.
    try {
        r.block->initialize_conditions();
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

class EvaporatorBlock : public ::testing::Test {
protected:
    // A member, so the folder is in place before the test body creates a block and until after
    // that block is gone.
    PropertyFolder folder_{REFSIM_FAKE_COOLPROP};
};

TEST_F(EvaporatorBlock, DeclaresPortsStatesAndStartsFromTheDialog) {
    Initialized r = initialize(Dialog{});
    ASSERT_EQ(r.error, "");
    host::BlockInstance& b = *r.block;
    EXPECT_EQ(b.num_input_ports(), 2);
    EXPECT_EQ(b.input_width(0), 3);
    EXPECT_EQ(b.input_width(1), 3);
    EXPECT_EQ(b.num_output_ports(), 4);
    EXPECT_EQ(b.output_width(0), evaporator::kNumOutputs);
    EXPECT_EQ(b.num_cont_states(), 4);
    // Compared exactly: the dialog value must reach the state without any arithmetic on it.
    EXPECT_EQ(b.cont_states()[evaporator::kP], 3.2e5);
    EXPECT_EQ(b.disc_states()[0], 1.0);
    // Read before any call of outputs(), so the mode must already be on port 3 after the initial
    // conditions.
    EXPECT_EQ(b.output(3)[0], 1.0);
}

TEST_F(EvaporatorBlock, InventoryEntryPointIsTheMassItReports) {
    Initialized r = initialize(Dialog{});
    ASSERT_EQ(r.error, "");
    host::BlockInstance& b = *r.block;
    // Refrigerant: inflow, outflow, inlet enthalpy. Secondary: inlet temperature, flow, pressure.
    double ref[3] = {0.0133, 0.0133, 256e3}, sec[3] = {298.15, 0.3, 101325.0};
    // Inputs are connected by address, one element at a time, so both arrays must outlive the
    // outputs() calls below.
    for (int i = 0; i < 3; ++i) b.connect_input(0, i, &ref[i]);
    for (int i = 0; i < 3; ++i) b.connect_input(1, i, &sec[i]);
    for (const double mode : {1.0, 2.0}) {
        // Only the mode is forced; the continuous states stay as initialized, with L1 = 0.8 even
        // in mode 2. The flooded inventory must still be a single zone filling the whole tube.
        b.disc_states()[0] = mode;
        b.outputs(0.0);
        const double* inputs[2] = {ref, sec};
        BlockInventory inv;
        ASSERT_EQ(refsimBlockInventory(&b.record(), b.cont_states(), b.disc_states(), inputs, &inv), nullptr);
        // Exact equality: the entry point and the output port must give the same number, not
        // merely close ones.
        EXPECT_EQ(inv.mass, b.output(0)[evaporator::Y_M]);
        EXPECT_EQ(inv.internal_energy, b.output(0)[evaporator::Y_U]);
        ASSERT_EQ(inv.num_zones, mode == 1.0 ? 2 : 1);
        double V = 0.0, M = 0.0;
        for (int z = 0; z < inv.num_zones; ++z) {
            V += inv.zones[z].volume;
            M += inv.zones[z].volume * inv.zones[z].density;
        }
        // The zones together fill the tubes: 72 m of 9 mm bore is about 4.58e-3 m3.
        EXPECT_NEAR(V, M_PI * 2 * 20 * 0.009 * 1.8 * 0.009 / 4, 1e-15);
        EXPECT_NEAR(M, inv.mass, 1e-14 * inv.mass);
    }
    // The bad mode goes in through the argument alone while the block's own state still holds 2,
    // so the check must be made on the argument.
    const double bad_mode = 3.0;
    BlockInventory inv;
    const double* inputs[2] = {ref, sec};
    EXPECT_NE(refsimBlockInventory(&b.record(), b.cont_states(), &bad_mode, inputs, &inv), nullptr);
}

TEST_F(EvaporatorBlock, RefusesParametersItCannotRunWith) {
    const struct {
        const char* what;
        // Changes one entry of a fresh Dialog. For the band case Lmin stays 0.02, so the sum is
        // 0.62, beyond the limit of 0.5.
        std::function<void(Dialog&)> spoil;
        const char* message;
    } cases[] = {
        {"negative diameter", [](Dialog& s) { s.exchanger["D_tubos"] = -0.01; },
         "Evaporator: parameter 0 field 'D_tubos' is -0.01; it must be a positive number"},
        {"negative coefficient", [](Dialog& s) { s.exchanger["alfa2"] = -1; },
         "Evaporator: parameter 0 field 'alfa2' is -1; a heat-transfer coefficient must be zero or positive"},
        {"missing field", [](Dialog& s) { s.exchanger.erase("N_tubos"); },
         "Evaporator: parameter 0 has no numeric field 'N_tubos'"},
        {"unknown arrangement", [](Dialog& s) { s.type = "SHELL"; },
         "Evaporator: parameter 0 field 'tipo_intercambiador' is 'SHELL'; expected \"CRO_UNMIX_MIX_1\" or "
         "\"PLATE_1_1_CU_1\""},
        {"void fraction", [](Dialog& s) { s.initial["gamma_initial"] = 1.2; },
         "Evaporator: parameter 3 field 'gamma_initial' is 1.2; a mean void fraction must lie in (0, 1)"},
        {"mode", [](Dialog& s) { s.initial["mode_initial"] = 3; },
         "Evaporator: parameter 3 field 'mode_initial' is 3; expected 1 (two zones) or 2 (flooded)"},
        {"pressure", [](Dialog& s) { s.initial["P_initial"] = 0; },
         "Evaporator: parameter 3 field 'P_initial' is 0; an absolute pressure must be a positive number"},
        {"Lmin", [](Dialog& s) { s.sim["Lmin"] = 0; },
         "Evaporator: parameter 4 field 'Lmin' is 0; the shortest superheated zone must lie in (0, 0.5)"},
        {"band", [](Dialog& s) { s.sim["band"] = 0.6; },
         "Evaporator: parameter 4 field 'band' is 0.6; the switching band must be positive with Lmin + band "
         "below 0.5"},
        {"tau", [](Dialog& s) { s.sim["tau_gamma"] = -2; },
         "Evaporator: parameter 4 field 'tau_gamma' is -2; a relaxation time must be a positive number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dialog s;
        c.spoil(s);
        Initialized r = initialize(s);
        // A substring search, so text around the message does no harm. If the block accepts the
        // parameter, the error is empty and the check fails too.
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
}

}  // namespace
