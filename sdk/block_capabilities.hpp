// Optional entry points a plug-in block may export beside mexFunction.
//
// The host finds each with dlsym and uses it only when the block's port description also declares it
// ("capabilities": ["inventory"]): a symbol alone is not enough, so a block exports nothing by accident.
// Each entry point is a plain C function on the block record the host already holds for the instance, so
// it sees the block's parsed parameters and work vector exactly as the callbacks do.
#pragma once

#include "block_host.hpp"

// ---- inventory from states --------------------------------------------------------------------------------
//
// The refrigerant a block holds, as a function of its continuous states, discrete states (the mode) and
// inputs, with the block's own parameters: the total mass and internal energy, and per zone present its
// volume, mean density and mean enthalpy.  The engine's run-time watches call it on the live record; the
// audit calls it on a record it initialised itself, once per results row, with the row's values.
//
// Called after mdlStart (parameters checked, the property library open).  It must not change the record,
// the states or the inputs, and it allocates nothing.  Returns null on success, or a message (a string
// literal or a buffer of the block's own that lives until the next call) when the inventory cannot be
// computed at these values (a property failure, say).

constexpr int kMaxInventoryZones = 8;

struct InventoryZone {
    double volume = 0.0;    // m3, the zone's share of the refrigerant volume
    double density = 0.0;   // kg/m3, the zone's mean density
    double enthalpy = 0.0;  // J/kg, the zone's mean specific enthalpy
};

struct BlockInventory {
    double mass = 0.0;             // kg, sum of volume * density over the zones
    double internal_energy = 0.0;  // J, sum of volume * (density * enthalpy - pressure)
    int num_zones = 0;             // zones present, at most kMaxInventoryZones
    InventoryZone zones[kMaxInventoryZones];
};

// inputs[port] points at that port's values, contiguous, in port order (ssGetNumInputPorts of them).
typedef const char* (*BlockInventoryFunction)(const SimStruct* S, const double* cont_states,
                                               const double* disc_states, const double* const* inputs,
                                               BlockInventory* inventory);

#define BLOCK_INVENTORY_SYMBOL "refsimBlockInventory"

// A block defines its inventory with
//   BLOCK_EXPORT const char* refsimBlockInventory(const SimStruct* S, const double* cont_states,
//                                                 const double* disc_states, const double* const* inputs,
//                                                 BlockInventory* inventory) { ... }
// (BLOCK_EXPORT from sfunction_entry.hpp) and lists "inventory" under "capabilities" in its port description.

// ---- the states a switch hands over ---------------------------------------------------------------------
//
// When a block's update switches its discrete states (its mode) it may hand the new configuration
// continuous states of its own making (a zone reopened at a minimum length, a fitted length made a
// state).  This entry point gives those states without the update's decision: given the continuous
// states, discrete states and inputs at which the update switched, and the discrete states it switched
// to, it writes the continuous states the new configuration starts from (ssGetNumContStates of them) as
// the block's own switch handling makes them.  The decision itself depends on what earlier steps left
// in the block's work vector and is not repeated; an account that knows from a run's results that a
// switch happened uses this to price the jump the switch makes in the inventory.
//
// Declared by "capabilities": ["switch_states"].  Called after mdlStart; it must not change the record,
// and it allocates nothing.  Returns null on success, or a message (as for the inventory) when the block
// would not make this switch at these values.

typedef const char* (*BlockSwitchStatesFunction)(const SimStruct* S, const double* cont_states,
                                                  const double* disc_states, const double* const* inputs,
                                                  const double* new_disc_states, double* new_cont_states);

#define BLOCK_SWITCH_STATES_SYMBOL "refsimBlockSwitchStates"

// A block defines it with
//   BLOCK_EXPORT const char* refsimBlockSwitchStates(const SimStruct* S, const double* cont_states,
//                                                    const double* disc_states, const double* const* inputs,
//                                                    const double* new_disc_states, double* new_cont_states);
// and lists "switch_states" under "capabilities" in its port description.
