// The FMI 2.0 entry points: arguments translated, the work done by Instance.

#include <cstring>
#include <string>

#include "fmi2Functions.h"
#include "instance.hpp"
#include "resource_location.hpp"

using refsim::fmu::Instance;
using refsim::fmu::Interface;
using refsim::fmu::SavedState;
using refsim::fmu::Status;

namespace {

// Maps the engine's status onto the FMI one; fmi2Fatal and fmi2Pending are never produced here.
// The return after the switch catches a value outside the four enumerators and reports it as an
// error. With no default label, a compiler can still warn when a new Status enumerator is left out
// of the switch.
fmi2Status to_fmi2(Status s) {
    switch (s) {
    case Status::ok: return fmi2OK;
    case Status::warning: return fmi2Warning;
    case Status::discard: return fmi2Discard;
    case Status::error: return fmi2Error;
    }
    return fmi2Error;
}

// FMI 2.0 messages are printf formats.
std::string as_format(const std::string& message) {
    // The logger is called with no arguments after the message, so a lone % would make it read an
    // argument that was never passed. Doubling it prints it literally: "50% open" goes out as
    // "50%% open" and appears as "50% open".
    std::string out;
    for (char c : message) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// The cast from void* is valid because fmi2Instantiate hands out exactly an Instance*. If it ever
// returned a pointer to a base or derived type instead, this cast would have to change with it.
Instance* as_instance(fmi2Component c) { return static_cast<Instance*>(c); }

}  // namespace

// Declares self in the calling function and returns from that function on a null handle, so it
// needs a function body as its scope and can be used once per scope. The caller supplies the last
// semicolon. A null handle gives fmi2Error without a log message, since there is no instance to
// report through. A handle that was already freed is not detected.
#define REFSIM_INSTANCE(c)              \
    Instance* self = as_instance(c);    \
    if (self == nullptr) return fmi2Error

extern "C" {

// This and the version query return constant strings and take no handle, so an importer can call
// them before any instance exists.
const char* fmi2GetTypesPlatform(void) { return fmi2TypesPlatform; }
const char* fmi2GetVersion(void) { return fmi2Version; }

// Checks the name, the FMU type and the GUID pointer in that order, then builds the Instance. Any
// exception on the way, including one from locating the resources folder or from the constructor,
// ends as a null handle, which is how FMI 2.0 reports a failed instantiation.
fmi2Component fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,
                              fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions,
                              fmi2Boolean visible, fmi2Boolean loggingOn) {
    (void)visible;
    // Building a std::string from a null pointer is undefined, so null becomes "" here. The name
    // is rejected later, inside the try block, where the failure can be logged.
    const std::string name = instanceName ? instanceName : "";
    fmi2CallbackLogger logger = functions ? functions->logger : nullptr;
    fmi2ComponentEnvironment env = functions ? functions->componentEnvironment : nullptr;
    // Captures the logger, environment and name by value, so the callable depends neither on this
    // function's locals nor on the importer's callback record after the call returns. Without a
    // logger, messages are dropped.
    auto say = [logger, env, name](Status status, const char* category, const std::string& message) {
        if (logger) logger(env, name.c_str(), to_fmi2(status), category, as_format(message).c_str());
    };
    try {
        if (instanceName == nullptr || *instanceName == '\0') throw std::runtime_error("the instance needs a name");
        // The value comes from a C caller and can hold any integer. Without this check, the
        // conditional below would treat every unknown type as Model Exchange.
        if (fmuType != fmi2ModelExchange && fmuType != fmi2CoSimulation)
            throw std::runtime_error("unknown FMU type " + std::to_string(static_cast<int>(fmuType)));
        if (fmuGUID == nullptr) throw std::runtime_error("no GUID given");
        // Ownership passes to the importer as a raw pointer, to be released by fmi2FreeInstance.
        // If the constructor throws, the language frees the memory and no handle leaks.
        return new Instance(name, fmuType == fmi2CoSimulation ? Interface::co_simulation : Interface::model_exchange,
                            refsim::fmu::resources_folder(fmuResourceLocation), fmuGUID, say, loggingOn != fmi2False, 2);
    } catch (const std::exception& e) {
        // Sent whatever loggingOn says, because this message is the only explanation the importer
        // gets for the null handle.
        say(Status::error, "logStatusError", std::string("fmi2Instantiate: ") + e.what());
        return nullptr;
    } catch (...) {
        // A C++ exception must not cross into a C caller. An exception not derived from
        // std::exception carries no known text, so it yields the null handle without a message.
        return nullptr;
    }
}

// Needs no null check, since deleting a null pointer does nothing. The handle is dead afterwards
// and must not be passed to any entry point.
void fmi2FreeInstance(fmi2Component c) { delete as_instance(c); }

fmi2Status fmi2SetDebugLogging(fmi2Component c, fmi2Boolean loggingOn, size_t nCategories, const fmi2String categories[]) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->set_debug_logging("fmi2SetDebugLogging", loggingOn != fmi2False, nCategories, categories));
}

fmi2Status fmi2SetupExperiment(fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance, fmi2Real startTime,
                               fmi2Boolean stopTimeDefined, fmi2Real stopTime) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->setup_experiment("fmi2SetupExperiment", toleranceDefined != fmi2False, tolerance, startTime, stopTimeDefined != fmi2False, stopTime));
}

fmi2Status fmi2EnterInitializationMode(fmi2Component c) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->enter_initialization("fmi2EnterInitializationMode"));
}

fmi2Status fmi2ExitInitializationMode(fmi2Component c) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->exit_initialization("fmi2ExitInitializationMode"));
}

fmi2Status fmi2Terminate(fmi2Component c) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->terminate("fmi2Terminate"));
}

fmi2Status fmi2Reset(fmi2Component c) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->reset("fmi2Reset"));
}

fmi2Status fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]) {
    REFSIM_INSTANCE(c);
    // The Instance methods take one count for the references and another for the values. FMI 2.0
    // variables are scalars with a single count, so nvr serves as both: 3 references go with 3
    // values.
    return to_fmi2(self->get_real("fmi2GetReal", vr, nvr, value, nvr));
}

fmi2Status fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->set_real("fmi2SetReal", vr, nvr, value, nvr));
}

fmi2Status fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->get_integer("fmi2GetInteger", vr, nvr, value, nvr));
}
fmi2Status fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]) {
    (void)value;
    REFSIM_INSTANCE(c);
    // The value array is not passed on, so nothing is written to it. The references and their
    // count still go to the instance, which decides the status. The String getter and the Boolean
    // and String setters work the same way.
    return to_fmi2(self->no_such_variables("fmi2GetBoolean", vr, nvr));
}
fmi2Status fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]) {
    (void)value;
    REFSIM_INSTANCE(c);
    return to_fmi2(self->no_such_variables("fmi2GetString", vr, nvr));
}
fmi2Status fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]) {
    (void)value;
    REFSIM_INSTANCE(c);
    // Unlike fmi2GetInteger, this passes on only the references, so no integer given by the
    // importer can reach the instance.
    return to_fmi2(self->set_integer("fmi2SetInteger", vr, nvr));
}
fmi2Status fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]) {
    (void)value;
    REFSIM_INSTANCE(c);
    return to_fmi2(self->no_such_variables("fmi2SetBoolean", vr, nvr));
}
fmi2Status fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]) {
    (void)value;
    REFSIM_INSTANCE(c);
    return to_fmi2(self->no_such_variables("fmi2SetString", vr, nvr));
}

fmi2Status fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {
    REFSIM_INSTANCE(c);
    // FMI declares the state handle as void*, so its address is reinterpreted as SavedState** and
    // the instance works directly on the importer's variable. Freeing and deserializing use the
    // same cast, while calls that only read a state take the handle itself as const.
    return to_fmi2(self->get_state("fmi2GetFMUstate", reinterpret_cast<SavedState**>(FMUstate)));
}
fmi2Status fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->set_state("fmi2SetFMUstate", static_cast<const SavedState*>(FMUstate)));
}
fmi2Status fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->free_state("fmi2FreeFMUstate", reinterpret_cast<SavedState**>(FMUstate)));
}
fmi2Status fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate, size_t* size) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->serialized_size("fmi2SerializedFMUstateSize", static_cast<const SavedState*>(FMUstate), size));
}
fmi2Status fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[], size_t size) {
    REFSIM_INSTANCE(c);
    // fmi2Byte is a plain char, while the instance works on unsigned bytes. The cast changes only
    // the view of the buffer, and size stays a count of bytes.
    return to_fmi2(self->serialize("fmi2SerializeFMUstate", static_cast<const SavedState*>(FMUstate), reinterpret_cast<std::uint8_t*>(serializedState), size));
}
fmi2Status fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[], size_t size, fmi2FMUstate* FMUstate) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->deserialize("fmi2DeSerializeFMUstate", reinterpret_cast<const std::uint8_t*>(serializedState), size,
                                     reinterpret_cast<SavedState**>(FMUstate)));
}

fmi2Status fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,
                                        const fmi2ValueReference vKnown_ref[], size_t nKnown, const fmi2Real dvKnown[],
                                        fmi2Real dvUnknown[]) {
    REFSIM_INSTANCE(c);
    // Each count is passed twice, once for the references and once for the matching vector:
    // dvKnown has nKnown entries and dvUnknown has nUnknown.
    return to_fmi2(self->directional_derivative("fmi2GetDirectionalDerivative", vUnknown_ref, nUnknown, vKnown_ref, nKnown,
                                                dvKnown, nKnown, dvUnknown, nUnknown));
}

// ---- Model Exchange ----

fmi2Status fmi2EnterEventMode(fmi2Component c) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->enter_event_mode("fmi2EnterEventMode"));
}

fmi2Status fmi2NewDiscreteStates(fmi2Component c, fmi2EventInfo* info) {
    REFSIM_INSTANCE(c);
    // Every field of the record is written below, so a null record is refused before the update
    // runs and the instance does no event work.
    if (info == nullptr) return to_fmi2(self->unsupported("fmi2NewDiscreteStates", "no event-info record given"));
    // The locals start as false and 0.0, so the record gets definite values even if the update
    // fails before setting them.
    bool needed = false, terminate = false, changed = false, defined = false;
    double next = 0.0;
    const Status s = self->update_discrete_states("fmi2NewDiscreteStates", &needed, &terminate, &changed, &defined, &next);
    info->newDiscreteStatesNeeded = needed ? fmi2True : fmi2False;
    info->terminateSimulation = terminate ? fmi2True : fmi2False;
    // Fixed at false, so the importer is never told to read the nominals again after an event.
    info->nominalsOfContinuousStatesChanged = fmi2False;
    info->valuesOfContinuousStatesChanged = changed ? fmi2True : fmi2False;
    info->nextEventTimeDefined = defined ? fmi2True : fmi2False;
    // Copied even when no event is scheduled; it means something only if nextEventTimeDefined is
    // true.
    info->nextEventTime = next;
    return to_fmi2(s);
}

fmi2Status fmi2EnterContinuousTimeMode(fmi2Component c) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->enter_continuous_mode("fmi2EnterContinuousTimeMode"));
}

fmi2Status fmi2CompletedIntegratorStep(fmi2Component c, fmi2Boolean noSetFMUStatePriorToCurrentPoint,
                                       fmi2Boolean* enterEventMode, fmi2Boolean* terminateSimulation) {
    (void)noSetFMUStatePriorToCurrentPoint;
    REFSIM_INSTANCE(c);
    bool enter = false, terminate = false;
    const Status s = self->completed_step("fmi2CompletedIntegratorStep", &enter, &terminate);
    // Either output pointer may be null; its result is then dropped and the step's status is still
    // returned.
    if (enterEventMode) *enterEventMode = enter ? fmi2True : fmi2False;
    if (terminateSimulation) *terminateSimulation = terminate ? fmi2True : fmi2False;
    return to_fmi2(s);
}

fmi2Status fmi2SetTime(fmi2Component c, fmi2Real time) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->set_time("fmi2SetTime", time));
}

fmi2Status fmi2SetContinuousStates(fmi2Component c, const fmi2Real x[], size_t nx) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->set_states("fmi2SetContinuousStates", x, nx));
}

fmi2Status fmi2GetDerivatives(fmi2Component c, fmi2Real derivatives[], size_t nx) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->get_derivatives("fmi2GetDerivatives", derivatives, nx));
}

fmi2Status fmi2GetEventIndicators(fmi2Component c, fmi2Real eventIndicators[], size_t ni) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->get_event_indicators("fmi2GetEventIndicators", eventIndicators, ni));
}

fmi2Status fmi2GetContinuousStates(fmi2Component c, fmi2Real x[], size_t nx) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->get_states("fmi2GetContinuousStates", x, nx));
}

fmi2Status fmi2GetNominalsOfContinuousStates(fmi2Component c, fmi2Real x_nominal[], size_t nx) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->get_nominals("fmi2GetNominalsOfContinuousStates", x_nominal, nx));
}

// ---- Co-Simulation ----

fmi2Status fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                       const fmi2Integer order[], const fmi2Real value[]) {
    (void)vr, (void)nvr, (void)order, (void)value;
    REFSIM_INSTANCE(c);
    return to_fmi2(self->unsupported("fmi2SetRealInputDerivatives"));
}

fmi2Status fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                        const fmi2Integer order[], fmi2Real value[]) {
    (void)vr, (void)nvr, (void)order, (void)value;
    REFSIM_INSTANCE(c);
    return to_fmi2(self->unsupported("fmi2GetRealOutputDerivatives"));
}

fmi2Status fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,
                      fmi2Boolean noSetFMUStatePriorToCurrentPoint) {
    (void)noSetFMUStatePriorToCurrentPoint;
    REFSIM_INSTANCE(c);
    // Hands on the start and the length of the step, not its end: 2.0 and 0.5 ask for the interval
    // up to 2.5. The flag about earlier states has no effect here.
    return to_fmi2(self->do_step("fmi2DoStep", currentCommunicationPoint, communicationStepSize));
}

fmi2Status fmi2CancelStep(fmi2Component c) {
    REFSIM_INSTANCE(c);
    return to_fmi2(self->unsupported("fmi2CancelStep", "steps are never asynchronous"));
}

fmi2Status fmi2GetStatus(fmi2Component c, const fmi2StatusKind s, fmi2Status* value) {
    (void)s, (void)value;
    REFSIM_INSTANCE(c);
    // Anything but ok from the instance's check, even a warning, becomes an error. A permitted
    // call then returns fmi2Discard for every status kind and leaves value untouched. The integer
    // and string queries follow the same pattern.
    if (self->allowed("fmi2GetStatus") != Status::ok) return fmi2Error;
    return fmi2Discard;
}
fmi2Status fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind s, fmi2Real* value) {
    REFSIM_INSTANCE(c);
    if (self->allowed("fmi2GetRealStatus") != Status::ok) return fmi2Error;
    // The last successful time is the one real status available, read from the instance's current
    // time. Another kind, or a null pointer, falls through to fmi2Discard rather than an error.
    if (s == fmi2LastSuccessfulTime && value != nullptr) {
        *value = self->time();
        return fmi2OK;
    }
    return fmi2Discard;
}
fmi2Status fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind s, fmi2Integer* value) {
    (void)s, (void)value;
    REFSIM_INSTANCE(c);
    if (self->allowed("fmi2GetIntegerStatus") != Status::ok) return fmi2Error;
    return fmi2Discard;
}
fmi2Status fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value) {
    REFSIM_INSTANCE(c);
    if (self->allowed("fmi2GetBooleanStatus") != Status::ok) return fmi2Error;
    // Answers just this one kind, with a constant false that is not read from the instance. Other
    // kinds and a null pointer give fmi2Discard.
    if (s == fmi2Terminated && value != nullptr) {
        *value = fmi2False;
        return fmi2OK;
    }
    return fmi2Discard;
}
fmi2Status fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind s, fmi2String* value) {
    (void)s, (void)value;
    REFSIM_INSTANCE(c);
    if (self->allowed("fmi2GetStringStatus") != Status::ok) return fmi2Error;
    return fmi2Discard;
}

}  // extern "C"
