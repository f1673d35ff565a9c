/* Which FMI function each state of an instance allows: one row per function, one bit per state.
 *
 * The adapter refuses a call outside its row with fmi2Error / fmi3Error and the line
 * "<function> is not allowed in <state>"; tests/fmu/state_machine.c walks the rows call by call.
 *
 * The states are FMI's, Co-Simulation and Model Exchange together: step mode exists only in
 * Co-Simulation, event and continuous-time mode only in Model Exchange.  FMI 2.0 has an error state
 * after a failed simulation; in FMI 3.0 a failure leaves the instance in the terminated state, where
 * values stay readable and a saved state can be set.  Where the standard's tables are wider than what
 * this FMU offers (clocks, configuration mode), the call is allowed here and refused as unsupported.
 * One leniency beyond FMI 2.0's table: fmi2Terminate is accepted in the error state (importers call it
 * on their way out); the instance stays in the error state.
 *
 * C, so that the harness of the tests reads the same table. */
#ifndef REFSIM_FMU_CALL_TABLE_H
#define REFSIM_FMU_CALL_TABLE_H

enum {
    RS_INSTANTIATED = 1 << 0,
    RS_INITIALIZATION = 1 << 1,
    RS_STEP = 1 << 2,
    RS_EVENT = 1 << 3,
    RS_CONTINUOUS = 1 << 4,
    RS_TERMINATED = 1 << 5,
    RS_ERROR = 1 << 6
};

#define RS_ANY (RS_INSTANTIATED | RS_INITIALIZATION | RS_STEP | RS_EVENT | RS_CONTINUOUS | RS_TERMINATED | RS_ERROR)
#define RS_RUNNING (RS_STEP | RS_EVENT | RS_CONTINUOUS)
#define RS_VALUES (RS_INITIALIZATION | RS_RUNNING | RS_TERMINATED | RS_ERROR)
#define RS_SETTABLE (RS_INSTANTIATED | RS_INITIALIZATION | RS_RUNNING)
#define RS_ME_VALUES (RS_INITIALIZATION | RS_EVENT | RS_CONTINUOUS | RS_TERMINATED | RS_ERROR)

struct refsim_call_rule {
    const char* function;
    unsigned states;
};

static const struct refsim_call_rule refsim_call_rules[] = {
    /* ---- FMI 2.0 ---- */
    {"fmi2SetDebugLogging", RS_ANY},
    {"fmi2SetupExperiment", RS_INSTANTIATED},
    {"fmi2EnterInitializationMode", RS_INSTANTIATED},
    {"fmi2ExitInitializationMode", RS_INITIALIZATION},
    {"fmi2Terminate", RS_RUNNING | RS_ERROR},
    {"fmi2Reset", RS_ANY},
    {"fmi2GetReal", RS_VALUES},
    {"fmi2GetInteger", RS_VALUES},
    {"fmi2GetBoolean", RS_VALUES},
    {"fmi2GetString", RS_VALUES},
    {"fmi2SetReal", RS_SETTABLE},
    {"fmi2SetInteger", RS_SETTABLE},
    {"fmi2SetBoolean", RS_SETTABLE},
    {"fmi2SetString", RS_SETTABLE},
    {"fmi2GetFMUstate", RS_ANY},
    {"fmi2SetFMUstate", RS_ANY},
    {"fmi2FreeFMUstate", RS_ANY},
    {"fmi2SerializedFMUstateSize", RS_ANY},
    {"fmi2SerializeFMUstate", RS_ANY},
    {"fmi2DeSerializeFMUstate", RS_ANY},
    {"fmi2GetDirectionalDerivative", RS_VALUES},
    {"fmi2EnterEventMode", RS_EVENT | RS_CONTINUOUS},
    {"fmi2NewDiscreteStates", RS_EVENT},
    {"fmi2EnterContinuousTimeMode", RS_EVENT},
    {"fmi2CompletedIntegratorStep", RS_CONTINUOUS},
    {"fmi2SetTime", RS_EVENT | RS_CONTINUOUS},
    {"fmi2SetContinuousStates", RS_CONTINUOUS},
    {"fmi2GetEventIndicators", RS_ME_VALUES},
    {"fmi2GetContinuousStates", RS_ME_VALUES},
    {"fmi2GetDerivatives", RS_ME_VALUES},
    {"fmi2GetNominalsOfContinuousStates", RS_INSTANTIATED | RS_ME_VALUES},
    {"fmi2SetRealInputDerivatives", RS_INSTANTIATED | RS_INITIALIZATION | RS_STEP},
    {"fmi2GetRealOutputDerivatives", RS_STEP | RS_TERMINATED | RS_ERROR},
    {"fmi2DoStep", RS_STEP},
    {"fmi2CancelStep", RS_STEP},
    {"fmi2GetStatus", RS_STEP | RS_TERMINATED | RS_ERROR},
    {"fmi2GetRealStatus", RS_STEP | RS_TERMINATED | RS_ERROR},
    {"fmi2GetIntegerStatus", RS_STEP | RS_TERMINATED | RS_ERROR},
    {"fmi2GetBooleanStatus", RS_STEP | RS_TERMINATED | RS_ERROR},
    {"fmi2GetStringStatus", RS_STEP | RS_TERMINATED | RS_ERROR},

    /* ---- FMI 3.0 (no error state: a failure leaves the instance terminated) ---- */
    {"fmi3SetDebugLogging", RS_ANY},
    {"fmi3EnterInitializationMode", RS_INSTANTIATED},
    {"fmi3ExitInitializationMode", RS_INITIALIZATION},
    {"fmi3EnterEventMode", RS_EVENT | RS_CONTINUOUS | RS_STEP},
    {"fmi3Terminate", RS_RUNNING},
    {"fmi3Reset", RS_ANY},
    {"fmi3GetFloat64", RS_VALUES},
    {"fmi3SetFloat64", RS_SETTABLE},
    {"fmi3GetFloat32", RS_VALUES}, {"fmi3SetFloat32", RS_SETTABLE},
    {"fmi3GetInt8", RS_VALUES}, {"fmi3SetInt8", RS_SETTABLE},
    {"fmi3GetUInt8", RS_VALUES}, {"fmi3SetUInt8", RS_SETTABLE},
    {"fmi3GetInt16", RS_VALUES}, {"fmi3SetInt16", RS_SETTABLE},
    {"fmi3GetUInt16", RS_VALUES}, {"fmi3SetUInt16", RS_SETTABLE},
    {"fmi3GetInt32", RS_VALUES}, {"fmi3SetInt32", RS_SETTABLE},
    {"fmi3GetUInt32", RS_VALUES}, {"fmi3SetUInt32", RS_SETTABLE},
    {"fmi3GetInt64", RS_VALUES}, {"fmi3SetInt64", RS_SETTABLE},
    {"fmi3GetUInt64", RS_VALUES}, {"fmi3SetUInt64", RS_SETTABLE},
    {"fmi3GetBoolean", RS_VALUES}, {"fmi3SetBoolean", RS_SETTABLE},
    {"fmi3GetString", RS_VALUES}, {"fmi3SetString", RS_SETTABLE},
    {"fmi3GetBinary", RS_VALUES}, {"fmi3SetBinary", RS_SETTABLE},
    {"fmi3GetClock", RS_EVENT}, {"fmi3SetClock", RS_EVENT},
    {"fmi3GetNumberOfVariableDependencies", RS_ANY},
    {"fmi3GetVariableDependencies", RS_ANY},
    {"fmi3GetFMUState", RS_ANY},
    {"fmi3SetFMUState", RS_ANY},
    {"fmi3FreeFMUState", RS_ANY},
    {"fmi3SerializedFMUStateSize", RS_ANY},
    {"fmi3SerializeFMUState", RS_ANY},
    {"fmi3DeserializeFMUState", RS_ANY},
    {"fmi3GetDirectionalDerivative", RS_VALUES},
    {"fmi3GetAdjointDerivative", RS_VALUES},
    {"fmi3EnterConfigurationMode", RS_INSTANTIATED | RS_STEP},
    {"fmi3ExitConfigurationMode", RS_ANY},
    {"fmi3GetIntervalDecimal", RS_EVENT}, {"fmi3GetIntervalFraction", RS_EVENT},
    {"fmi3GetShiftDecimal", RS_EVENT}, {"fmi3GetShiftFraction", RS_EVENT},
    {"fmi3SetIntervalDecimal", RS_EVENT}, {"fmi3SetIntervalFraction", RS_EVENT},
    {"fmi3SetShiftDecimal", RS_EVENT}, {"fmi3SetShiftFraction", RS_EVENT},
    {"fmi3EvaluateDiscreteStates", RS_EVENT},
    {"fmi3UpdateDiscreteStates", RS_EVENT},
    {"fmi3EnterContinuousTimeMode", RS_EVENT},
    {"fmi3CompletedIntegratorStep", RS_CONTINUOUS},
    {"fmi3SetTime", RS_EVENT | RS_CONTINUOUS},
    {"fmi3SetContinuousStates", RS_CONTINUOUS},
    {"fmi3GetContinuousStateDerivatives", RS_ME_VALUES},
    {"fmi3GetEventIndicators", RS_ME_VALUES},
    {"fmi3GetContinuousStates", RS_ME_VALUES},
    {"fmi3GetNominalsOfContinuousStates", RS_INSTANTIATED | RS_ME_VALUES},
    {"fmi3GetNumberOfEventIndicators", RS_ANY},
    {"fmi3GetNumberOfContinuousStates", RS_ANY},
    {"fmi3EnterStepMode", RS_EVENT},
    {"fmi3GetOutputDerivatives", RS_STEP | RS_TERMINATED},
    {"fmi3DoStep", RS_STEP},
    {"fmi3ActivateModelPartition", RS_RUNNING},
};

#define REFSIM_CALL_RULES (sizeof refsim_call_rules / sizeof refsim_call_rules[0])

#endif
