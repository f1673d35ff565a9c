// The FMI 3.0 entry points: arguments translated, the work done by Instance.  Every function the standard
// declares is defined; those of variable types the FMU does not have (it has Float64 and Int32), clocks, scheduled execution and
// adjoint derivatives return an error naming the function.

#include <string>

#include "fmi3Functions.h"
#include "instance.hpp"
#include "resource_location.hpp"

using refsim::fmu::Instance;
using refsim::fmu::Interface;
using refsim::fmu::SavedState;
using refsim::fmu::Status;

namespace {

// The switch has no default, so a value outside the four cases falls through to fmi3Error and an
// unknown status is not taken for success.
fmi3Status to_fmi3(Status s) {
    switch (s) {
    case Status::ok: return fmi3OK;
    case Status::warning: return fmi3Warning;
    case Status::discard: return fmi3Discard;
    case Status::error: return fmi3Error;
    }
    return fmi3Error;
}

// The handle is the address that instantiate returned, so the cast gives back the same Instance. A
// null handle stays null and is caught by REFSIM_INSTANCE; any other pointer that did not come
// from instantiate is not detected here.
Instance* as_instance(fmi3Instance c) { return static_cast<Instance*>(c); }

// Both supported interfaces are created here. Exceptions of the Instance constructor must not
// cross the C boundary, so each failure ends as a null handle, with a log message where there is a
// text to give.
fmi3Instance instantiate(Interface interface, fmi3String instanceName, fmi3String token, fmi3String resourcePath,
                         fmi3Boolean loggingOn, fmi3InstanceEnvironment env, fmi3LogMessageCallback logMessage) {
    const std::string function = interface == Interface::co_simulation ? "fmi3InstantiateCoSimulation"
                                                                       : "fmi3InstantiateModelExchange";
    // The logger and its environment are captured by value because the Instance keeps this
    // function object after instantiate has returned; captures by reference would dangle. Without
    // a callback the messages are dropped. The text passed on is valid only during the callback.
    auto say = [logMessage, env](Status status, const char* category, const std::string& message) {
        if (logMessage) logMessage(env, to_fmi3(status), category, message.c_str());
    };
    try {
        // Name and token are tested for null before they are turned into std::string, which may
        // not be built from a null pointer. Throwing here reuses the catch below, so these
        // refusals are logged in the same form as those of the constructor.
        if (instanceName == nullptr || *instanceName == '\0') throw std::runtime_error("the instance needs a name");
        if (token == nullptr) throw std::runtime_error("no instantiation token given");
        // The caller owns the new object until fmi3FreeInstance. The 3 is the FMI version of these
        // entry points, which the constructor compares with the version in the FMU's description.
        // If the constructor throws, the new expression releases the memory itself.
        return new Instance(instanceName, interface, refsim::fmu::resources_folder(resourcePath), token, say,
                            loggingOn != fmi3False, 3);
    } catch (const std::exception& e) {
        // No Instance exists at this point, so the message goes straight to the importer's
        // callback and is sent even with logging switched off.
        say(Status::error, "logStatusError", function + ": " + e.what());
        return nullptr;
    } catch (...) {
        // Something thrown that is not a std::exception carries no text to report, so the null
        // handle is the only sign of the failure.
        return nullptr;
    }
}

}  // namespace

// A macro rather than a function because it must return from the entry point that uses it, and it
// declares self there. It expands to two statements, so it belongs at the top level of a function
// body, once per function. With a null instance there is no logger to report to, and fmi3Error is
// all the importer gets.
#define REFSIM_INSTANCE(c)            \
    Instance* self = as_instance(c);  \
    if (self == nullptr) return fmi3Error

extern "C" {

// Needs no instance, so it can be called before anything is instantiated.
const char* fmi3GetVersion(void) { return fmi3Version; }

// Whatever differs from fmi3False counts as true. With nCategories of 0 the call applies to all
// categories; an unknown category refuses the whole call and leaves the log settings as they were.
fmi3Status fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories, const fmi3String categories[]) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->set_debug_logging("fmi3SetDebugLogging", loggingOn != fmi3False, nCategories, categories));
}

// Whether the FMU offers Model Exchange is decided in the Instance constructor, which throws if it
// does not; the importer then gets null. The visible flag has no effect.
fmi3Instance fmi3InstantiateModelExchange(fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath,
                                          fmi3Boolean visible, fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment,
                                          fmi3LogMessageCallback logMessage) {
    (void)visible;
    return instantiate(Interface::model_exchange, instanceName, instantiationToken, resourcePath, loggingOn,
                       instanceEnvironment, logMessage);
}

// Early return and intermediate updates are accepted but not used: fmi3DoStep reports earlyReturn
// as false, and the intermediateUpdate callback is dropped here.
fmi3Instance fmi3InstantiateCoSimulation(fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath,
                                         fmi3Boolean visible, fmi3Boolean loggingOn, fmi3Boolean eventModeUsed,
                                         fmi3Boolean earlyReturnAllowed, const fmi3ValueReference requiredIntermediateVariables[],
                                         size_t nRequiredIntermediateVariables, fmi3InstanceEnvironment instanceEnvironment,
                                         fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback intermediateUpdate) {
    (void)visible, (void)earlyReturnAllowed, (void)requiredIntermediateVariables, (void)nRequiredIntermediateVariables;
    (void)intermediateUpdate;
    // Refused before an Instance is made, because an importer that counts on event mode would
    // later call functions that this FMU rejects in Co-Simulation. The callback may be null and is
    // tested first.
    if (eventModeUsed != fmi3False) {
        if (logMessage)
            logMessage(instanceEnvironment, fmi3Error, "logStatusError",
                       "fmi3InstantiateCoSimulation: this FMU has no Co-Simulation event mode (hasEventMode is false)");
        return nullptr;
    }
    return instantiate(Interface::co_simulation, instanceName, instantiationToken, resourcePath, loggingOn,
                       instanceEnvironment, logMessage);
}

// No instance is made whatever the arguments. The null result makes later calls on it return
// fmi3Error through REFSIM_INSTANCE.
fmi3Instance fmi3InstantiateScheduledExecution(fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath,
                                               fmi3Boolean visible, fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment,
                                               fmi3LogMessageCallback logMessage, fmi3ClockUpdateCallback clockUpdate,
                                               fmi3LockPreemptionCallback lockPreemption, fmi3UnlockPreemptionCallback unlockPreemption) {
    (void)instanceName, (void)instantiationToken, (void)resourcePath, (void)visible, (void)loggingOn;
    (void)clockUpdate, (void)lockPreemption, (void)unlockPreemption;
    if (logMessage)
        logMessage(instanceEnvironment, fmi3Error, "logStatusError",
                   "fmi3InstantiateScheduledExecution: this FMU offers no Scheduled Execution");
    return nullptr;
}

// Deleting null does nothing. The destructor also deletes the saved states the importer has not
// freed, so FMU state handles of this instance end with it.
void fmi3FreeInstance(fmi3Instance instance) { delete as_instance(instance); }

// One FMI 3.0 call does two steps of Instance: the experiment is set up, then the phase changes.
// Both run under the same function name, so both are checked against the same allowed states.
fmi3Status fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean toleranceDefined, fmi3Float64 tolerance,
                                       fmi3Float64 startTime, fmi3Boolean stopTimeDefined, fmi3Float64 stopTime) {
    REFSIM_INSTANCE(instance);
    const Status s = self->setup_experiment("fmi3EnterInitializationMode", toleranceDefined != fmi3False, tolerance, startTime, stopTimeDefined != fmi3False, stopTime);
    // A refused experiment returns before the phase changes, so the importer can call again with
    // corrected values.
    if (s != Status::ok) return to_fmi3(s);
    return to_fmi3(self->enter_initialization("fmi3EnterInitializationMode"));
}

// The simulation is built and initialised here at the latest, so errors of the model itself can
// first appear in this call. Afterwards a Co-Simulation instance is in step mode and a Model
// Exchange instance in event mode.
fmi3Status fmi3ExitInitializationMode(fmi3Instance instance) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->exit_initialization("fmi3ExitInitializationMode"));
}

fmi3Status fmi3EnterEventMode(fmi3Instance instance) {
    REFSIM_INSTANCE(instance);
    // Instance::enter_event_mode itself does not look at the interface, so Co-Simulation is turned
    // away here with the reason.
    if (self->interface() == Interface::co_simulation)
        return to_fmi3(self->unsupported("fmi3EnterEventMode", "the FMU has no Co-Simulation event mode"));
    return to_fmi3(self->enter_event_mode("fmi3EnterEventMode"));
}

// Finishes the simulation if there is one and logs its summary and notes. An error found while
// finishing is returned from this call.
fmi3Status fmi3Terminate(fmi3Instance instance) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->terminate("fmi3Terminate"));
}

// Puts back the parameters and inputs of the freshly made instance and drops the simulation. Saved
// states got earlier stay owned by the instance.
fmi3Status fmi3Reset(fmi3Instance instance) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->reset("fmi3Reset"));
}

// nValues counts array elements, not variables: one scalar and one variable of three elements need
// nValueReferences 2 and nValues 4. Value reference 0 reads the current time.
fmi3Status fmi3GetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          fmi3Float64 values[], size_t nValues) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->get_real("fmi3GetFloat64", valueReferences, nValueReferences, values, nValues));
}

// Setting is all or nothing: one bad reference or a value that is not finite refuses the call, and
// the values given before it are not taken either.
fmi3Status fmi3SetFloat64(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                          const fmi3Float64 values[], size_t nValues) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->set_real("fmi3SetFloat64", valueReferences, nValueReferences, values, nValues));
}

// The blocks' modes.
fmi3Status fmi3GetInt32(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        fmi3Int32 values[], size_t nValues) {
    REFSIM_INSTANCE(instance);
    // Values are held as double inside the FMU and converted only when every one is whole and fits
    // 32 bits, so a refused call leaves the array as it was.
    return to_fmi3(self->get_integer("fmi3GetInt32", valueReferences, nValueReferences, values, nValues));
}

// The values are ignored because no Int32 variable can be set: a call with references is refused
// whatever they are, and one without references succeeds.
fmi3Status fmi3SetInt32(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        const fmi3Int32 values[], size_t nValues) {
    (void)values, (void)nValues;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->set_integer("fmi3SetInt32", valueReferences, nValueReferences));
}

// The variable types the FMU has none of.
#define REFSIM_NO_VARIABLES(Type)                                                                                   \
    fmi3Status fmi3Get##Type(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
                             fmi3##Type values[], size_t nValues) {                                                  \
        (void)values, (void)nValues;                                                                                 \
        REFSIM_INSTANCE(instance);                                                                                   \
        return to_fmi3(self->no_such_variables("fmi3Get" #Type, valueReferences, nValueReferences));                  \
    }                                                                                                                \
    fmi3Status fmi3Set##Type(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
                             const fmi3##Type values[], size_t nValues) {                                            \
        (void)values, (void)nValues;                                                                                 \
        REFSIM_INSTANCE(instance);                                                                                   \
        return to_fmi3(self->no_such_variables("fmi3Set" #Type, valueReferences, nValueReferences));                  \
    }
// Each use defines a getter and a setter and builds the function name for the messages from the
// type, here fmi3GetFloat32 and fmi3SetFloat32. A call with no references returns OK, which suits
// importers that loop over all types; otherwise the message names the first variable and its real
// type.
REFSIM_NO_VARIABLES(Float32)
REFSIM_NO_VARIABLES(Int8)
REFSIM_NO_VARIABLES(UInt8)
REFSIM_NO_VARIABLES(Int16)
REFSIM_NO_VARIABLES(UInt16)
REFSIM_NO_VARIABLES(UInt32)
REFSIM_NO_VARIABLES(Int64)
REFSIM_NO_VARIABLES(UInt64)
REFSIM_NO_VARIABLES(Boolean)
REFSIM_NO_VARIABLES(String)
#undef REFSIM_NO_VARIABLES

fmi3Status fmi3GetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         size_t valueSizes[], fmi3Binary values[], size_t nValues) {
    (void)valueSizes, (void)values, (void)nValues;
    // Written out rather than made by the macro because the binary functions take an additional
    // array of sizes. Nothing is written to the sizes or the values.
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3GetBinary", valueReferences, nValueReferences));
}
fmi3Status fmi3SetBinary(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                         const size_t valueSizes[], const fmi3Binary values[], size_t nValues) {
    (void)valueSizes, (void)values, (void)nValues;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3SetBinary", valueReferences, nValueReferences));
}
// The clock functions have no count of values, so they do not fit the macro either. Like the other
// types without variables, they return OK for zero references.
fmi3Status fmi3GetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        fmi3Clock values[]) {
    (void)values;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3GetClock", valueReferences, nValueReferences));
}
fmi3Status fmi3SetClock(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                        const fmi3Clock values[]) {
    (void)values;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3SetClock", valueReferences, nValueReferences));
}

// Refused with an error, and *nDependencies is left unwritten, so the importer must look at the
// status before using it.
fmi3Status fmi3GetNumberOfVariableDependencies(fmi3Instance instance, fmi3ValueReference valueReference, size_t* nDependencies) {
    (void)valueReference, (void)nDependencies;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->unsupported("fmi3GetNumberOfVariableDependencies"));
}
fmi3Status fmi3GetVariableDependencies(fmi3Instance instance, fmi3ValueReference dependent, size_t elementIndicesOfDependent[],
                                       fmi3ValueReference independents[], size_t elementIndicesOfIndependents[],
                                       fmi3DependencyKind dependencyKinds[], size_t nDependencies) {
    (void)dependent, (void)elementIndicesOfDependent, (void)independents, (void)elementIndicesOfIndependents;
    (void)dependencyKinds, (void)nDependencies;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->unsupported("fmi3GetVariableDependencies"));
}

// The importer's variable is viewed as a pointer to SavedState so that Instance can write the
// handle into it. If it already holds a state of this instance, that state is overwritten and the
// handle stays the same; otherwise a new one is made, to be freed with fmi3FreeFMUState.
fmi3Status fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->get_state("fmi3GetFMUState", reinterpret_cast<SavedState**>(FMUState)));
}
// The handle is looked up among the states of this instance before it is followed, so a state that
// was freed or belongs to another instance is refused.
fmi3Status fmi3SetFMUState(fmi3Instance instance, fmi3FMUState FMUState) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->set_state("fmi3SetFMUState", static_cast<const SavedState*>(FMUState)));
}
// The importer's variable becomes null on success, so freeing through it a second time does
// nothing.
fmi3Status fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->free_state("fmi3FreeFMUState", reinterpret_cast<SavedState**>(FMUState)));
}
// The size must be asked for the same state and before it is overwritten, because
// fmi3SerializeFMUState accepts only an array of exactly this size.
fmi3Status fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState FMUState, size_t* size) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->serialized_size("fmi3SerializedFMUStateSize", static_cast<const SavedState*>(FMUState), size));
}
fmi3Status fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState FMUState, fmi3Byte serializedState[], size_t size) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->serialize("fmi3SerializeFMUState", static_cast<const SavedState*>(FMUState), serializedState, size));
}
// Makes a new state each time and does not free what *FMUState held before. The bytes are checked
// for their form here; whether they fit this model is checked in fmi3SetFMUState.
fmi3Status fmi3DeserializeFMUState(fmi3Instance instance, const fmi3Byte serializedState[], size_t size, fmi3FMUState* FMUState) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->deserialize("fmi3DeserializeFMUState", serializedState, size, reinterpret_cast<SavedState**>(FMUState)));
}

// nUnknowns and nKnowns count variables, nSensitivity and nSeed their elements: a known with three
// elements needs three seed values. Instance refuses the call when the sums differ.
fmi3Status fmi3GetDirectionalDerivative(fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,
                                        const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,
                                        fmi3Float64 sensitivity[], size_t nSensitivity) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->directional_derivative("fmi3GetDirectionalDerivative", unknowns, nUnknowns, knowns, nKnowns, seed,
                                                nSeed, sensitivity, nSensitivity));
}
// Refused before any argument is used, so the sensitivity array keeps what it held.
fmi3Status fmi3GetAdjointDerivative(fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,
                                    const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[], size_t nSeed,
                                    fmi3Float64 sensitivity[], size_t nSensitivity) {
    (void)unknowns, (void)nUnknowns, (void)knowns, (void)nKnowns, (void)seed, (void)nSeed, (void)sensitivity, (void)nSensitivity;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->unsupported("fmi3GetAdjointDerivative"));
}

// Structural parameters would be the one reason to enter this mode, so the message gives their
// absence as the cause.
fmi3Status fmi3EnterConfigurationMode(fmi3Instance instance) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->unsupported("fmi3EnterConfigurationMode", "the FMU has no structural parameters"));
}
fmi3Status fmi3ExitConfigurationMode(fmi3Instance instance) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->unsupported("fmi3ExitConfigurationMode"));
}

// Clocks: none.
fmi3Status fmi3GetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                                  fmi3Float64 intervals[], fmi3IntervalQualifier qualifiers[]) {
    (void)intervals, (void)qualifiers;
    // The interval and shift functions go through the same check as the clock values: the refusal
    // names the variable behind the first reference, and the output arrays are not written.
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3GetIntervalDecimal", valueReferences, nValueReferences));
}
fmi3Status fmi3GetIntervalFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                                   fmi3UInt64 counters[], fmi3UInt64 resolutions[], fmi3IntervalQualifier qualifiers[]) {
    (void)counters, (void)resolutions, (void)qualifiers;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3GetIntervalFraction", valueReferences, nValueReferences));
}
fmi3Status fmi3GetShiftDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                               fmi3Float64 shifts[]) {
    (void)shifts;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3GetShiftDecimal", valueReferences, nValueReferences));
}
fmi3Status fmi3GetShiftFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                                fmi3UInt64 counters[], fmi3UInt64 resolutions[]) {
    (void)counters, (void)resolutions;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3GetShiftFraction", valueReferences, nValueReferences));
}
fmi3Status fmi3SetIntervalDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                                  const fmi3Float64 intervals[]) {
    (void)intervals;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3SetIntervalDecimal", valueReferences, nValueReferences));
}
fmi3Status fmi3SetIntervalFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                                   const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]) {
    (void)counters, (void)resolutions;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3SetIntervalFraction", valueReferences, nValueReferences));
}
fmi3Status fmi3SetShiftDecimal(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                               const fmi3Float64 shifts[]) {
    (void)shifts;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3SetShiftDecimal", valueReferences, nValueReferences));
}
fmi3Status fmi3SetShiftFraction(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                                const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]) {
    (void)counters, (void)resolutions;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->no_such_variables("fmi3SetShiftFraction", valueReferences, nValueReferences));
}
// There are no arguments to look at, so this is a plain refusal rather than the check for missing
// variables.
fmi3Status fmi3EvaluateDiscreteStates(fmi3Instance instance) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->unsupported("fmi3EvaluateDiscreteStates", "the FMU has no clocks"));
}

fmi3Status fmi3UpdateDiscreteStates(fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate, fmi3Boolean* terminateSimulation,
                                    fmi3Boolean* nominalsOfContinuousStatesChanged, fmi3Boolean* valuesOfContinuousStatesChanged,
                                    fmi3Boolean* nextEventTimeDefined, fmi3Float64* nextEventTime) {
    REFSIM_INSTANCE(instance);
    // Instance::update_discrete_states works on the time and states that a Model Exchange importer
    // sets, so Co-Simulation must not get past this point.
    if (self->interface() == Interface::co_simulation)
        return to_fmi3(self->unsupported("fmi3UpdateDiscreteStates", "the FMU has no Co-Simulation event mode"));
    // Results are collected in locals because each output pointer may be null. After a refused
    // call the locals still hold these defaults, and the importer reads false and 0.
    bool needed = false, terminate = false, changed = false, defined = false;
    double next = 0.0;
    const Status s = self->update_discrete_states("fmi3UpdateDiscreteStates", &needed, &terminate, &changed, &defined, &next);
    if (discreteStatesNeedUpdate) *discreteStatesNeedUpdate = needed;
    if (terminateSimulation) *terminateSimulation = terminate;
    // Nominal values are worked out when a simulation is made or a saved state is applied, not at
    // events, so an event does not change them.
    if (nominalsOfContinuousStatesChanged) *nominalsOfContinuousStatesChanged = fmi3False;
    if (valuesOfContinuousStatesChanged) *valuesOfContinuousStatesChanged = changed;
    if (nextEventTimeDefined) *nextEventTimeDefined = defined;
    // When no event time is defined this writes 0, which is not a time to stop at;
    // nextEventTimeDefined must be read first.
    if (nextEventTime) *nextEventTime = next;
    return to_fmi3(s);
}

fmi3Status fmi3EnterContinuousTimeMode(fmi3Instance instance) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->enter_continuous_mode("fmi3EnterContinuousTimeMode"));
}

// The hint about later state restores is not needed, since saved states hold copies of their own
// and do not depend on it.
fmi3Status fmi3CompletedIntegratorStep(fmi3Instance instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                                       fmi3Boolean* enterEventMode, fmi3Boolean* terminateSimulation) {
    (void)noSetFMUStatePriorToCurrentPoint;
    REFSIM_INSTANCE(instance);
    bool enter = false, terminate = false;
    const Status s = self->completed_step("fmi3CompletedIntegratorStep", &enter, &terminate);
    // True when the blocks changed their states at this step. The importer should then enter event
    // mode, where fmi3UpdateDiscreteStates reports the change.
    if (enterEventMode) *enterEventMode = enter;
    if (terminateSimulation) *terminateSimulation = terminate;
    return to_fmi3(s);
}

// Only stores the time. The model is evaluated later, when values, derivatives or event indicators
// are asked for, so setting time and states in turn costs one evaluation.
fmi3Status fmi3SetTime(fmi3Instance instance, fmi3Float64 time) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->set_time("fmi3SetTime", time));
}
// The count must equal the model's number of states, and one state that is not finite refuses the
// whole array.
fmi3Status fmi3SetContinuousStates(fmi3Instance instance, const fmi3Float64 continuousStates[], size_t nContinuousStates) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->set_states("fmi3SetContinuousStates", continuousStates, nContinuousStates));
}
// Evaluates the model at the time and states set last, unless that has been done already since
// they changed.
fmi3Status fmi3GetContinuousStateDerivatives(fmi3Instance instance, fmi3Float64 derivatives[], size_t nContinuousStates) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->get_derivatives("fmi3GetContinuousStateDerivatives", derivatives, nContinuousStates));
}
// The model is brought to the current time and states before the indicators are read. A model
// without indicators accepts a count of 0 even with a null array.
fmi3Status fmi3GetEventIndicators(fmi3Instance instance, fmi3Float64 eventIndicators[], size_t nEventIndicators) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->get_event_indicators("fmi3GetEventIndicators", eventIndicators, nEventIndicators));
}
fmi3Status fmi3GetContinuousStates(fmi3Instance instance, fmi3Float64 continuousStates[], size_t nContinuousStates) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->get_states("fmi3GetContinuousStates", continuousStates, nContinuousStates));
}
// Before initialisation there are no state values to scale by, and 1.0 is given for each state.
fmi3Status fmi3GetNominalsOfContinuousStates(fmi3Instance instance, fmi3Float64 nominals[], size_t nContinuousStates) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->get_nominals("fmi3GetNominalsOfContinuousStates", nominals, nContinuousStates));
}
fmi3Status fmi3GetNumberOfEventIndicators(fmi3Instance instance, size_t* nEventIndicators) {
    REFSIM_INSTANCE(instance);
    // The missing pointer is reported through the instance, so the message reaches the log under
    // this function's name.
    if (nEventIndicators == nullptr) return to_fmi3(self->unsupported("fmi3GetNumberOfEventIndicators", "no result pointer"));
    // The count itself comes without a status, so the check of the allowed states has to be made
    // separately, before anything is written.
    if (self->allowed("fmi3GetNumberOfEventIndicators") != Status::ok) return fmi3Error;
    *nEventIndicators = self->num_event_indicators();
    return fmi3OK;
}
fmi3Status fmi3GetNumberOfContinuousStates(fmi3Instance instance, size_t* nContinuousStates) {
    REFSIM_INSTANCE(instance);
    if (nContinuousStates == nullptr)
        return to_fmi3(self->unsupported("fmi3GetNumberOfContinuousStates", "no result pointer"));
    if (self->allowed("fmi3GetNumberOfContinuousStates") != Status::ok) return fmi3Error;
    *nContinuousStates = self->num_states();
    return fmi3OK;
}

// Step mode is reached by fmi3ExitInitializationMode and not left for an event mode, so there is
// no way back to offer.
fmi3Status fmi3EnterStepMode(fmi3Instance instance) {
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->unsupported("fmi3EnterStepMode", "the FMU has no Co-Simulation event mode"));
}
fmi3Status fmi3GetOutputDerivatives(fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences,
                                    const fmi3Int32 orders[], fmi3Float64 values[], size_t nValues) {
    (void)valueReferences, (void)nValueReferences, (void)orders, (void)values, (void)nValues;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->unsupported("fmi3GetOutputDerivatives"));
}
// The outputs are filled in after refusals as well as after successful steps, each where its
// pointer is not null.
fmi3Status fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint, fmi3Float64 communicationStepSize,
                      fmi3Boolean noSetFMUStatePriorToCurrentPoint, fmi3Boolean* eventHandlingNeeded,
                      fmi3Boolean* terminateSimulation, fmi3Boolean* earlyReturn, fmi3Float64* lastSuccessfulTime) {
    (void)noSetFMUStatePriorToCurrentPoint;
    REFSIM_INSTANCE(instance);
    const Status s = self->do_step("fmi3DoStep", currentCommunicationPoint, communicationStepSize);
    if (eventHandlingNeeded) *eventHandlingNeeded = fmi3False;
    // Read after do_step, because a failure inside the step ends the simulation and the importer
    // must see that in the same call.
    if (terminateSimulation) *terminateSimulation = self->terminated() ? fmi3True : fmi3False;
    if (earlyReturn) *earlyReturn = fmi3False;
    // The instance's own time rather than the requested end: after a refused step it tells the
    // importer where the FMU still is.
    if (lastSuccessfulTime) *lastSuccessfulTime = self->time();
    return to_fmi3(s);
}
// Belongs to Scheduled Execution, for which no instance can be made here, so it is refused on the
// instances that do exist.
fmi3Status fmi3ActivateModelPartition(fmi3Instance instance, fmi3ValueReference clockReference, fmi3Float64 activationTime) {
    (void)clockReference, (void)activationTime;
    REFSIM_INSTANCE(instance);
    return to_fmi3(self->unsupported("fmi3ActivateModelPartition", "no Scheduled Execution"));
}

}  // extern "C"
