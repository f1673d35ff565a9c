/* Walks FMI 2.0's and FMI 3.0's state machines call by call against the adapter of an exported FMU.
 *
 *   state_machine FMI2_DIR FMI3_DIR     (the condenser block FMUs, unpacked)
 *
 * For every row of fmu/call_table.h, every interface and every state an instance can be in, a fresh
 * instance is driven to that state and the function called with valid arguments: the FMU must refuse it
 * with "not allowed in" exactly when the table leaves that state out.  Then what the standard asks
 * beyond the table: FMI 3.0's time readable, a failure leaving FMI 2.0 in the error state and FMI 3.0
 * terminated, a saved state set there continuing the run, and the block's mode an Int32 (FMI 2.0: Integer)
 * that the Float64 (Real) functions refuse. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "call_table.h"
#include "fmi2FunctionTypes.h"
#include "fmi3FunctionTypes.h"

/* Loads two FMUs with dlopen and checks them through their exported C functions. main opens both;
   walk then takes each table row, has drive2 or drive3 bring a new instance to a state, and has
   call2 or call3 turn the row's function name into a real call. recovery and modes run fixed
   scenarios on instances from the same drivers. The loggers keep the FMU's latest message in
   last_message, which together with the returned status tells a refusal from another failure.
   Checks only count into failures, so one run reports them all. */
static char last_message[4096];
static int failures;

/* Keeps the message text as it arrives, without expanding the variadic arguments. A later message
   overwrites an earlier one, so a check must look at last_message before the next call into the
   FMU. */
static void logger2(fmi2ComponentEnvironment env, fmi2String name, fmi2Status status, fmi2String category,
                 fmi2String message, ...) {
    (void)env, (void)name, (void)status, (void)category;
    snprintf(last_message, sizeof last_message, "%s", message);
}
static void logger3(fmi3InstanceEnvironment env, fmi3Status status, fmi3String category, fmi3String message) {
    (void)env, (void)status, (void)category;
    snprintf(last_message, sizeof last_message, "%s", message);
}

/* Counts and prints a failed check but lets the caller go on. The detail is usually last_message,
   so the report shows what the FMU itself said. */
static void expect(int ok, const char* what, const char* detail) {
    if (!ok) {
        ++failures;
        fprintf(stderr, "FAIL: %s (%s)\n", what, detail);
    }
}

/* ---- the FMU's files ---- */

struct fmu {
    /* The dlopen handle, through which SYM looks up each function. It is never closed, so the
       library stays loaded until the process ends. */
    void* lib;
    char resources[2048], uri[2100], token[128];
    /* Value references read from modelDescription.xml. 0 stands for "not found", which works
       because the harness uses reference 0 only for FMI 3.0's time. */
    unsigned vr_h_in, vr_p, vr_mode;
};

/* Returns the whole file as a terminated string that the caller frees, or NULL when it cannot be
   opened. A short read gives an empty string, in which open_fmu then finds no token and fails. */
static char* read_text(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* s = malloc((size_t)n + 1);
    if (fread(s, 1, (size_t)n, f) != (size_t)n) n = 0;
    s[n] = 0;
    fclose(f);
    return s;
}

/* Searches the text instead of parsing the XML, so valueReference must follow name directly, after
   one space. The closing quote in the key makes the match exact: looking for P does not stop at a
   name that merely begins with P. Returns 0 when nothing matches. */
static unsigned value_reference(const char* xml, const char* name) {
    char key[128];
    snprintf(key, sizeof key, "name=\"%s\" valueReference=\"", name);
    const char* p = strstr(xml, key);
    return p ? (unsigned)strtoul(p + strlen(key), NULL, 10) : 0;
}

/* Fills f from an unpacked FMU and returns 1, or 0 with f only partly filled. The version selects
   the token's attribute name and the platform folder; everything else is read the same way for
   both. */
static int open_fmu(struct fmu* f, const char* dir, int version) {
    char path[2048];
    snprintf(path, sizeof path, "%s/modelDescription.xml", dir);
    char* xml = read_text(path);
    if (!xml) return fprintf(stderr, "cannot read %s\n", path), 0;
    const char* key = version == 2 ? "guid=\"" : "instantiationToken=\"";
    const char* t = strstr(xml, key);
    const char* id = strstr(xml, "modelIdentifier=\"");
    if (!t || !id) return fprintf(stderr, "%s: no token or identifier\n", path), 0;
    t += strlen(key);
    id += strlen("modelIdentifier=\"");
    /* Copies up to the closing quote. The token has to reach the instantiate functions unchanged,
       and up to 127 characters fit. */
    snprintf(f->token, sizeof f->token, "%.*s", (int)(strchr(t, '"') - t), t);
    f->vr_h_in = value_reference(xml, "h_in");
    f->vr_p = value_reference(xml, "P");
    f->vr_mode = value_reference(xml, "mode");
    /* The library is named after the model identifier. FMI 2.0 calls the platform folder linux64,
       FMI 3.0 x86_64-linux. */
    snprintf(path, sizeof path, "%s/binaries/%s/%.*s.so", dir, version == 2 ? "linux64" : "x86_64-linux",
             (int)(strchr(id, '"') - id), id);
    /* t and id point into this text, so it can go only after the token and the library path have
       been built. */
    free(xml);
    /* RTLD_NOW makes an unresolved symbol fail here and not in the middle of the walk. RTLD_LOCAL
       keeps this FMU's symbols from resolving those of the other one, which is loaded in the same
       process. */
    f->lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!f->lib) return fprintf(stderr, "%s\n", dlerror()), 0;
    /* The two versions take the resources differently: FMI 3.0 gets this native path with its
       trailing slash, FMI 2.0 the file URI built next. */
    snprintf(f->resources, sizeof f->resources, "%s/resources/", dir);
    snprintf(f->uri, sizeof f->uri, "file://%s/resources", dir);
    /* A missing variable fails the opening, since a reference of 0 would make later calls address
       something else. */
    return f->vr_h_in != 0 && f->vr_p != 0 && f->vr_mode != 0;
}

/* Looks a function up by its own name and casts it to the type the FMI headers declare for it:
   SYM(f, fmi2Reset) becomes a dlsym of "fmi2Reset" cast to fmi2ResetTYPE*. The lookup goes through
   the handle, so the same line works on whichever FMU f describes. */
#define SYM(f, name) ((name##TYPE*)dlsym((f)->lib, #name))

/* ---- FMI 2.0 ---- */

static fmi2CallbackFunctions callbacks2 = {logger2, calloc, free, NULL, NULL};

/* Drives a fresh instance to `state`; returns it, or NULL when that could not be done. */
static fmi2Component drive2(struct fmu* f, int cs, unsigned state) {
    /* The steps below follow the standard's order and return as soon as the wanted state is
       reached. Only a failed instantiation gives NULL; the statuses of the later calls are not
       looked at, so a transition that fails shows up in what the caller checks next. */
    fmi2Component c = SYM(f, fmi2Instantiate)("harness", cs ? fmi2CoSimulation : fmi2ModelExchange, f->token, f->uri,
                                               &callbacks2, fmi2False, fmi2False);
    if (!c || state == RS_INSTANTIATED) return c;
    SYM(f, fmi2SetupExperiment)(c, fmi2False, 0.0, 0.0, fmi2True, 100.0);
    SYM(f, fmi2EnterInitializationMode)(c);
    if (state == RS_INITIALIZATION) return c;
    SYM(f, fmi2ExitInitializationMode)(c);
    /* Leaving initialization puts a Co-Simulation instance in step mode and a Model Exchange one
       in event mode, so one return serves both names. */
    if (state == RS_STEP || state == RS_EVENT) return c;
    if (!cs) SYM(f, fmi2EnterContinuousTimeMode)(c);
    if (state == RS_CONTINUOUS) return c;
    /* A Model Exchange instance is terminated from continuous-time mode, a Co-Simulation one from
       step mode. */
    if (state == RS_TERMINATED) {
        SYM(f, fmi2Terminate)(c);
        return c;
    }
    /* the error state: an inlet enthalpy far beyond the fluid's range */
    const fmi2Real h = 1e9;
    /* One good step first, so that the failing step starts at time 1.0 from an instance that has
       already run. */
    if (cs) SYM(f, fmi2DoStep)(c, 0.0, 1.0, fmi2True);
    SYM(f, fmi2SetReal)(c, &f->vr_h_in, 1, &h);
    /* Setting the input alone is not relied on to fail; the model has to be evaluated with it.
       Co-Simulation does that by stepping from 1.0 to 2.0, Model Exchange by asking for the five
       derivatives. */
    fmi2Status s = cs ? SYM(f, fmi2DoStep)(c, 1.0, 1.0, fmi2True) : SYM(f, fmi2GetDerivatives)(c, (fmi2Real[5]){0}, 5);
    (void)s;
    return c;
}

/* Makes one call to the function named fn and returns its status. Array functions are called with
   NULL and a count of 0 where no value is needed, which is valid and leaves the state check as the
   reason to refuse. The sizes 5 and 2 are the block's continuous states and event indicators. */
static fmi2Status call2(struct fmu* f, fmi2Component c, const char* fn) {
    fmi2Real x[5] = {0}, v = 0.0, z[2] = {0};
    fmi2Status st;
    fmi2FMUstate s = NULL;
    fmi2EventInfo info;
    fmi2Boolean b1, b2;
    fmi2Byte bytes[65536];
    size_t n = 0;
#define IS(name) (strcmp(fn, #name) == 0)
    if (IS(fmi2SetDebugLogging)) return SYM(f, fmi2SetDebugLogging)(c, fmi2False, 0, NULL);
    if (IS(fmi2SetupExperiment)) return SYM(f, fmi2SetupExperiment)(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
    if (IS(fmi2EnterInitializationMode)) return SYM(f, fmi2EnterInitializationMode)(c);
    if (IS(fmi2ExitInitializationMode)) return SYM(f, fmi2ExitInitializationMode)(c);
    if (IS(fmi2Terminate)) return SYM(f, fmi2Terminate)(c);
    if (IS(fmi2Reset)) return SYM(f, fmi2Reset)(c);
    if (IS(fmi2GetReal)) return SYM(f, fmi2GetReal)(c, &f->vr_p, 1, &v);
    /* The comma expression first stores an ordinary enthalpy, so that the value gives no cause for
       an error. */
    if (IS(fmi2SetReal)) return v = 430000.0, SYM(f, fmi2SetReal)(c, &f->vr_h_in, 1, &v);
    if (IS(fmi2GetInteger)) return SYM(f, fmi2GetInteger)(c, NULL, 0, NULL);
    if (IS(fmi2GetBoolean)) return SYM(f, fmi2GetBoolean)(c, NULL, 0, NULL);
    if (IS(fmi2GetString)) return SYM(f, fmi2GetString)(c, NULL, 0, NULL);
    if (IS(fmi2SetInteger)) return SYM(f, fmi2SetInteger)(c, NULL, 0, NULL);
    if (IS(fmi2SetBoolean)) return SYM(f, fmi2SetBoolean)(c, NULL, 0, NULL);
    if (IS(fmi2SetString)) return SYM(f, fmi2SetString)(c, NULL, 0, NULL);
    if (IS(fmi2GetFMUstate)) return SYM(f, fmi2GetFMUstate)(c, &s);
    /* The remaining state functions need a saved state to work on, so one is taken first.
       fmi2GetFMUstate contains the same substring and must therefore be matched before this
       branch. If the saving is itself refused, its message stays in last_message and fmi2Fatal is
       returned, which walk counts as a refusal. */
    if (strstr(fn, "FMUstate")) {
        if (SYM(f, fmi2GetFMUstate)(c, &s) != fmi2OK) return fmi2Fatal;
        if (IS(fmi2SetFMUstate)) return SYM(f, fmi2SetFMUstate)(c, s);
        if (IS(fmi2FreeFMUstate)) return SYM(f, fmi2FreeFMUstate)(c, &s);
        if (IS(fmi2SerializedFMUstateSize)) return SYM(f, fmi2SerializedFMUstateSize)(c, s, &n);
        SYM(f, fmi2SerializedFMUstateSize)(c, s, &n);
        /* Checked before serializing, because the FMU writes n bytes into the fixed 64 KiB buffer. */
        if (n > sizeof bytes) return fmi2Fatal;
        if (IS(fmi2SerializeFMUstate)) return SYM(f, fmi2SerializeFMUstate)(c, s, bytes, n);
        /* Deserializing needs real bytes, so the state is serialized first and then read back,
           with s receiving the new state. */
        SYM(f, fmi2SerializeFMUstate)(c, s, bytes, n);
        return SYM(f, fmi2DeSerializeFMUstate)(c, bytes, n, &s);
    }
    if (IS(fmi2GetDirectionalDerivative)) return SYM(f, fmi2GetDirectionalDerivative)(c, NULL, 0, NULL, 0, NULL, NULL);
    if (IS(fmi2EnterEventMode)) return SYM(f, fmi2EnterEventMode)(c);
    if (IS(fmi2NewDiscreteStates)) return SYM(f, fmi2NewDiscreteStates)(c, &info);
    if (IS(fmi2EnterContinuousTimeMode)) return SYM(f, fmi2EnterContinuousTimeMode)(c);
    if (IS(fmi2CompletedIntegratorStep)) return SYM(f, fmi2CompletedIntegratorStep)(c, fmi2True, &b1, &b2);
    if (IS(fmi2SetTime)) return SYM(f, fmi2SetTime)(c, 0.0);
    if (IS(fmi2SetContinuousStates)) {
        /* Writes back the states just read, so the set is given values the model already holds.
           Where the read is refused, x stays zero and the status of the set still decides. */
        SYM(f, fmi2GetContinuousStates)(c, x, 5);
        return SYM(f, fmi2SetContinuousStates)(c, x, 5);
    }
    if (IS(fmi2GetEventIndicators)) return SYM(f, fmi2GetEventIndicators)(c, z, 2);
    if (IS(fmi2GetContinuousStates)) return SYM(f, fmi2GetContinuousStates)(c, x, 5);
    if (IS(fmi2GetDerivatives)) return SYM(f, fmi2GetDerivatives)(c, x, 5);
    if (IS(fmi2GetNominalsOfContinuousStates)) return SYM(f, fmi2GetNominalsOfContinuousStates)(c, x, 5);
    if (IS(fmi2SetRealInputDerivatives)) return SYM(f, fmi2SetRealInputDerivatives)(c, NULL, 0, NULL, NULL);
    if (IS(fmi2GetRealOutputDerivatives)) return SYM(f, fmi2GetRealOutputDerivatives)(c, NULL, 0, NULL, NULL);
    if (IS(fmi2DoStep)) return SYM(f, fmi2DoStep)(c, 0.0, 1.0, fmi2True);
    if (IS(fmi2CancelStep)) return SYM(f, fmi2CancelStep)(c);
    if (IS(fmi2GetStatus)) return SYM(f, fmi2GetStatus)(c, fmi2DoStepStatus, &st);
    if (IS(fmi2GetRealStatus)) return SYM(f, fmi2GetRealStatus)(c, fmi2LastSuccessfulTime, &v);
    if (IS(fmi2GetIntegerStatus)) return SYM(f, fmi2GetIntegerStatus)(c, fmi2DoStepStatus, NULL);
    if (IS(fmi2GetBooleanStatus)) return SYM(f, fmi2GetBooleanStatus)(c, fmi2Terminated, &b1);
    if (IS(fmi2GetStringStatus)) return SYM(f, fmi2GetStringStatus)(c, fmi2PendingStatus, NULL);
    /* A table row without a branch above counts as a failure, so a function added to the table
       cannot go untested unnoticed. */
    fprintf(stderr, "FAIL: the harness cannot call %s\n", fn);
    ++failures;
    return fmi2Fatal;
#undef IS
}

/* ---- FMI 3.0 ---- */

static fmi3Instance drive3(struct fmu* f, int cs, unsigned state) {
    /* Works like drive2, except that each interface has its own instantiate function and the end
       time is passed when entering initialization. There is no error state to drive to: a state
       not named in the returns below ends up terminated. */
    fmi3Instance c = cs ? SYM(f, fmi3InstantiateCoSimulation)("harness", f->token, f->resources, fmi3False, fmi3False,
                                                               fmi3False, fmi3False, NULL, 0, NULL, logger3, NULL)
                        : SYM(f, fmi3InstantiateModelExchange)("harness", f->token, f->resources, fmi3False, fmi3False,
                                                                NULL, logger3);
    if (!c || state == RS_INSTANTIATED) return c;
    SYM(f, fmi3EnterInitializationMode)(c, fmi3False, 0.0, 0.0, fmi3True, 100.0);
    if (state == RS_INITIALIZATION) return c;
    SYM(f, fmi3ExitInitializationMode)(c);
    if (state == RS_STEP || state == RS_EVENT) return c;
    if (!cs) SYM(f, fmi3EnterContinuousTimeMode)(c);
    if (state == RS_CONTINUOUS) return c;
    SYM(f, fmi3Terminate)(c);
    return c;
}

/* The common shape of the typed Get and Set functions, with void* in place of the element type so
   that one call covers them all. */
typedef fmi3Status typed_values(fmi3Instance, const fmi3ValueReference*, size_t, void*, size_t);

static fmi3Status call3(struct fmu* f, fmi3Instance c, const char* fn) {
    fmi3Float64 x[5] = {0}, v[2] = {0}, z[2] = {0}, t = 0.0;
    fmi3FMUState s = NULL;
    fmi3Boolean b[6];
    fmi3Byte bytes[65536];
    size_t n = 0;
    /* Reference 0 is the independent variable, time. Reading it together with P checks both in a
       single call. */
    const fmi3ValueReference time_and_p[2] = {0, f->vr_p};
#define IS(name) (strcmp(fn, #name) == 0)
    if (IS(fmi3SetDebugLogging)) return SYM(f, fmi3SetDebugLogging)(c, fmi3False, 0, NULL);
    if (IS(fmi3EnterInitializationMode)) return SYM(f, fmi3EnterInitializationMode)(c, fmi3False, 0.0, 0.0, fmi3False, 0.0);
    if (IS(fmi3ExitInitializationMode)) return SYM(f, fmi3ExitInitializationMode)(c);
    if (IS(fmi3EnterEventMode)) return SYM(f, fmi3EnterEventMode)(c);
    if (IS(fmi3Terminate)) return SYM(f, fmi3Terminate)(c);
    if (IS(fmi3Reset)) return SYM(f, fmi3Reset)(c);
    if (IS(fmi3GetFloat64)) return SYM(f, fmi3GetFloat64)(c, time_and_p, 2, v, 2);
    if (IS(fmi3SetFloat64)) return v[0] = 430000.0, SYM(f, fmi3SetFloat64)(c, &f->vr_h_in, 1, v, 1);
    if (IS(fmi3GetBinary)) return SYM(f, fmi3GetBinary)(c, NULL, 0, NULL, NULL, 0);
    if (IS(fmi3SetBinary)) return SYM(f, fmi3SetBinary)(c, NULL, 0, NULL, NULL, 0);
    if (IS(fmi3GetClock)) return SYM(f, fmi3GetClock)(c, NULL, 0, NULL);
    if (IS(fmi3SetClock)) return SYM(f, fmi3SetClock)(c, NULL, 0, NULL);
    /* "Int" also matches the UInt functions, as intended, and the clock functions such as
       fmi3GetIntervalDecimal, which take other arguments and are therefore excluded. Float64 and
       Binary have been handled above. */
    if ((strncmp(fn, "fmi3Get", 7) == 0 || strncmp(fn, "fmi3Set", 7) == 0) &&
        (strstr(fn, "Int") || strstr(fn, "Float32") || strstr(fn, "Boolean") || strstr(fn, "String")) &&
        !strstr(fn, "Interval")) {
        /* every typed Get/Set has the same form with no values: (instance, vr[], nvr, values[], nValues) */
        typed_values* call = (typed_values*)dlsym(f->lib, fn);
        return call(c, NULL, 0, NULL, 0);
    }
    if (IS(fmi3GetNumberOfVariableDependencies)) return SYM(f, fmi3GetNumberOfVariableDependencies)(c, f->vr_p, &n);
    if (IS(fmi3GetVariableDependencies)) return SYM(f, fmi3GetVariableDependencies)(c, f->vr_p, NULL, NULL, NULL, NULL, 0);
    if (IS(fmi3GetFMUState)) return SYM(f, fmi3GetFMUState)(c, &s);
    if (strstr(fn, "FMUState")) {
        /* As in call2, a refused save returns a fatal status with the refusal still in
           last_message, and walk counts that as a refusal of fn. */
        if (SYM(f, fmi3GetFMUState)(c, &s) != fmi3OK) return fmi3Fatal;
        if (IS(fmi3SetFMUState)) return SYM(f, fmi3SetFMUState)(c, s);
        if (IS(fmi3FreeFMUState)) return SYM(f, fmi3FreeFMUState)(c, &s);
        if (IS(fmi3SerializedFMUStateSize)) return SYM(f, fmi3SerializedFMUStateSize)(c, s, &n);
        SYM(f, fmi3SerializedFMUStateSize)(c, s, &n);
        if (n > sizeof bytes) return fmi3Fatal;
        if (IS(fmi3SerializeFMUState)) return SYM(f, fmi3SerializeFMUState)(c, s, bytes, n);
        SYM(f, fmi3SerializeFMUState)(c, s, bytes, n);
        return SYM(f, fmi3DeserializeFMUState)(c, bytes, n, &s);
    }
    if (IS(fmi3GetDirectionalDerivative)) return SYM(f, fmi3GetDirectionalDerivative)(c, NULL, 0, NULL, 0, NULL, 0, NULL, 0);
    if (IS(fmi3GetAdjointDerivative)) return SYM(f, fmi3GetAdjointDerivative)(c, NULL, 0, NULL, 0, NULL, 0, NULL, 0);
    if (IS(fmi3EnterConfigurationMode)) return SYM(f, fmi3EnterConfigurationMode)(c);
    if (IS(fmi3ExitConfigurationMode)) return SYM(f, fmi3ExitConfigurationMode)(c);
    if (IS(fmi3GetIntervalDecimal)) return SYM(f, fmi3GetIntervalDecimal)(c, NULL, 0, NULL, NULL);
    if (IS(fmi3GetIntervalFraction)) return SYM(f, fmi3GetIntervalFraction)(c, NULL, 0, NULL, NULL, NULL);
    if (IS(fmi3GetShiftDecimal)) return SYM(f, fmi3GetShiftDecimal)(c, NULL, 0, NULL);
    if (IS(fmi3GetShiftFraction)) return SYM(f, fmi3GetShiftFraction)(c, NULL, 0, NULL, NULL);
    if (IS(fmi3SetIntervalDecimal)) return SYM(f, fmi3SetIntervalDecimal)(c, NULL, 0, NULL);
    if (IS(fmi3SetIntervalFraction)) return SYM(f, fmi3SetIntervalFraction)(c, NULL, 0, NULL, NULL);
    if (IS(fmi3SetShiftDecimal)) return SYM(f, fmi3SetShiftDecimal)(c, NULL, 0, NULL);
    if (IS(fmi3SetShiftFraction)) return SYM(f, fmi3SetShiftFraction)(c, NULL, 0, NULL, NULL);
    if (IS(fmi3EvaluateDiscreteStates)) return SYM(f, fmi3EvaluateDiscreteStates)(c);
    /* Five flags and the next event time come back through pointers, which is why b has room for
       more than the three flags of fmi3DoStep. */
    if (IS(fmi3UpdateDiscreteStates)) return SYM(f, fmi3UpdateDiscreteStates)(c, b, b + 1, b + 2, b + 3, b + 4, &t);
    if (IS(fmi3EnterContinuousTimeMode)) return SYM(f, fmi3EnterContinuousTimeMode)(c);
    if (IS(fmi3CompletedIntegratorStep)) return SYM(f, fmi3CompletedIntegratorStep)(c, fmi3True, b, b + 1);
    if (IS(fmi3SetTime)) return SYM(f, fmi3SetTime)(c, 0.0);
    if (IS(fmi3SetContinuousStates)) {
        SYM(f, fmi3GetContinuousStates)(c, x, 5);
        return SYM(f, fmi3SetContinuousStates)(c, x, 5);
    }
    if (IS(fmi3GetContinuousStateDerivatives)) return SYM(f, fmi3GetContinuousStateDerivatives)(c, x, 5);
    if (IS(fmi3GetEventIndicators)) return SYM(f, fmi3GetEventIndicators)(c, z, 2);
    if (IS(fmi3GetContinuousStates)) return SYM(f, fmi3GetContinuousStates)(c, x, 5);
    if (IS(fmi3GetNominalsOfContinuousStates)) return SYM(f, fmi3GetNominalsOfContinuousStates)(c, x, 5);
    if (IS(fmi3GetNumberOfEventIndicators)) return SYM(f, fmi3GetNumberOfEventIndicators)(c, &n);
    if (IS(fmi3GetNumberOfContinuousStates)) return SYM(f, fmi3GetNumberOfContinuousStates)(c, &n);
    if (IS(fmi3EnterStepMode)) return SYM(f, fmi3EnterStepMode)(c);
    if (IS(fmi3GetOutputDerivatives)) return SYM(f, fmi3GetOutputDerivatives)(c, NULL, 0, NULL, NULL, 0);
    if (IS(fmi3DoStep)) return SYM(f, fmi3DoStep)(c, 0.0, 1.0, fmi3True, b, b + 1, b + 2, &t);
    if (IS(fmi3ActivateModelPartition)) return SYM(f, fmi3ActivateModelPartition)(c, 0, 0.0);
    fprintf(stderr, "FAIL: the harness cannot call %s\n", fn);
    ++failures;
    return fmi3Fatal;
#undef IS
}

/* ---- the walk ---- */

static const unsigned cs_states[] = {RS_INSTANTIATED, RS_INITIALIZATION, RS_STEP, RS_TERMINATED, RS_ERROR};
/* Model Exchange has event and continuous-time modes where Co-Simulation has step mode. Each list
   holds only states that the drivers can reach for its interface. */
static const unsigned me_states[] = {RS_INSTANTIATED, RS_INITIALIZATION, RS_EVENT, RS_CONTINUOUS, RS_TERMINATED, RS_ERROR};

/* Tries each row of one FMI version in each state of both interfaces. For FMI 2.0 that is 5 + 6 =
   11 calls a row, for FMI 3.0, without the error state, 4 + 5 = 9. Every call gets its own
   instance, because the call may change the state. */
static void walk(struct fmu* f, int version) {
    const char* prefix = version == 2 ? "fmi2" : "fmi3";
    int calls = 0;
    for (size_t r = 0; r < REFSIM_CALL_RULES; ++r) {
        const struct refsim_call_rule* rule = &refsim_call_rules[r];
        /* The table holds both versions' functions; the first four characters tell them apart. */
        if (strncmp(rule->function, prefix, 4) != 0) continue;
        for (int cs = 0; cs < 2; ++cs) {
            const unsigned* states = cs ? cs_states : me_states;
            const size_t count = cs ? sizeof cs_states / sizeof *cs_states : sizeof me_states / sizeof *me_states;
            for (size_t k = 0; k < count; ++k) {
                /* FMI 3.0 has no error state: a failure terminates, walked as the terminated state. */
                if (version == 3 && states[k] == RS_ERROR) continue;
                void* c = version == 2 ? (void*)drive2(f, cs, states[k]) : (void*)drive3(f, cs, states[k]);
                if (!c) {
                    expect(0, "instantiation", last_message);
                    continue;
                }
                /* Driving to the error state logs messages of its own. Clearing them leaves only
                   what the tested call, or its preparation in call2 or call3, has to say. */
                last_message[0] = 0;
                const int status = version == 2 ? (int)call2(f, c, rule->function) : (int)call3(f, c, rule->function);
                /* 3 is Error and 4 is Fatal in both versions, so OK, Warning and Discard are not
                   refusals. The text is needed as well, since an allowed call may fail for a
                   reason that has nothing to do with the state. */
                const int refused = status >= 3 && strstr(last_message, "not allowed in") != NULL;
                /* The rule's states are a bit mask and states[k] is a single bit of it. */
                const int allowed = (rule->states & states[k]) != 0;
                char detail[4400];
                snprintf(detail, sizeof detail, "%s, %s, state bit %u: status %d, \"%s\"", rule->function,
                         cs ? "Co-Simulation" : "Model Exchange", states[k], status, last_message);
                /* Allowed and refused must be opposites. An allowed call that fails with another
                   message therefore passes: here only the state check is judged, not the result. */
                expect(allowed != refused, allowed ? "allowed call refused" : "call outside the table accepted", detail);
                if (version == 2) SYM(f, fmi2FreeInstance)(c);
                else SYM(f, fmi3FreeInstance)(c);
                ++calls;
            }
        }
    }
    printf("FMI %d.0: %d calls walked\n", version, calls);
}

/* A failure with a saved state: FMI 2.0 goes to the error state, FMI 3.0 terminates; setting the state
 * there continues the run as before. */
static void recovery(struct fmu* f2, struct fmu* f3) {
    const fmi2Real h = 1e9;
    fmi2Real p_before = 0.0, p_after = 0.0;
    fmi2Component c = drive2(f2, 1, RS_STEP);
    fmi2FMUstate s2 = NULL;
    SYM(f2, fmi2DoStep)(c, 0.0, 1.0, fmi2True);
    /* Saved at time 1.0 with the good input. The step to 2.0 that follows gives the reference P. */
    SYM(f2, fmi2GetFMUstate)(c, &s2);
    SYM(f2, fmi2DoStep)(c, 1.0, 1.0, fmi2True);
    SYM(f2, fmi2GetReal)(c, &f2->vr_p, 1, &p_before);
    /* Back to 1.0, so the failing step covers the same interval as the reference step. */
    SYM(f2, fmi2SetFMUstate)(c, s2);
    SYM(f2, fmi2SetReal)(c, &f2->vr_h_in, 1, &h);
    expect(SYM(f2, fmi2DoStep)(c, 1.0, 1.0, fmi2True) == fmi2Error, "FMI 2.0 failure", last_message);
    /* The second attempt must be refused for the state, not for the enthalpy again, so the message
       is checked along with the status. */
    expect(SYM(f2, fmi2DoStep)(c, 1.0, 1.0, fmi2True) == fmi2Error && strstr(last_message, "not allowed in the error state"),
           "FMI 2.0 no stepping after a failure", last_message);
    /* The inlet enthalpy is still the bad one at this point. The next step can succeed only if
       setting the state brings the input back too. */
    expect(SYM(f2, fmi2SetFMUstate)(c, s2) == fmi2OK, "FMI 2.0 set a state in the error state", last_message);
    expect(SYM(f2, fmi2DoStep)(c, 1.0, 1.0, fmi2True) == fmi2OK, "FMI 2.0 step after recovery", last_message);
    SYM(f2, fmi2GetReal)(c, &f2->vr_p, 1, &p_after);
    /* Compared exactly: the same state, input and step must give the same P to the last bit. */
    expect(p_before == p_after, "FMI 2.0 the recovered run continues as before", "P differs");
    SYM(f2, fmi2FreeInstance)(c);

    fmi3Instance i = drive3(f3, 1, RS_STEP);
    fmi3FMUState s3 = NULL;
    fmi3Boolean b[3];
    fmi3Float64 t = -1.0, tv[2];
    const fmi3ValueReference time_and_p[2] = {0, f3->vr_p};
    SYM(f3, fmi3DoStep)(i, 0.0, 1.0, fmi3True, b, b + 1, b + 2, &t);
    SYM(f3, fmi3GetFMUState)(i, &s3);
    SYM(f3, fmi3DoStep)(i, 1.0, 1.0, fmi3True, b, b + 1, b + 2, &t);
    /* Two steps of 1.0 from 0.0 give exactly 2.0, so time needs no tolerance. */
    expect(SYM(f3, fmi3GetFloat64)(i, time_and_p, 2, tv, 2) == fmi3OK && tv[0] == 2.0, "FMI 3.0 time readable", last_message);
    p_before = tv[1];
    SYM(f3, fmi3SetFMUState)(i, s3);
    SYM(f3, fmi3SetFloat64)(i, &f3->vr_h_in, 1, &h, 1);
    expect(SYM(f3, fmi3DoStep)(i, 1.0, 1.0, fmi3True, b, b + 1, b + 2, &t) == fmi3Error, "FMI 3.0 failure", last_message);
    expect(SYM(f3, fmi3DoStep)(i, 1.0, 1.0, fmi3True, b, b + 1, b + 2, &t) == fmi3Error &&
               strstr(last_message, "not allowed in the terminated state"),
           "FMI 3.0 a failure terminates", last_message);
    expect(SYM(f3, fmi3SetFMUState)(i, s3) == fmi3OK, "FMI 3.0 set a state when terminated", last_message);
    expect(SYM(f3, fmi3DoStep)(i, 1.0, 1.0, fmi3True, b, b + 1, b + 2, &t) == fmi3OK, "FMI 3.0 step after recovery",
           last_message);
    SYM(f3, fmi3GetFloat64)(i, time_and_p, 2, tv, 2);
    /* Time is checked with P: it must have gone back to 1.0 with the state and forward to 2.0 with
       the repeated step, not on to 3.0. */
    expect(tv[1] == p_before && tv[0] == 2.0, "FMI 3.0 the recovered run continues as before", "P or time differs");
    SYM(f3, fmi3FreeInstance)(i);
}

/* The mode output through the integer functions, and each type's functions refusing the other's variables. */
static void modes(struct fmu* f2, struct fmu* f3) {
    fmi2Integer m2 = 0;
    fmi2Real r2 = 0.0;
    fmi2Component c = drive2(f2, 1, RS_STEP);
    SYM(f2, fmi2DoStep)(c, 0.0, 1.0, fmi2True);
    expect(SYM(f2, fmi2GetInteger)(c, &f2->vr_mode, 1, &m2) == fmi2OK && m2 == 1, "FMI 2.0 the mode read as an Integer",
           last_message);
    /* Several mistakes return fmi2Error, so the text has to show that the type was the reason and
       that the right variable was named. */
    expect(SYM(f2, fmi2GetReal)(c, &f2->vr_mode, 1, &r2) == fmi2Error && strstr(last_message, "'mode' is an Integer variable"),
           "FMI 2.0 the mode is no Real", last_message);
    expect(SYM(f2, fmi2GetInteger)(c, &f2->vr_p, 1, &m2) == fmi2Error && strstr(last_message, "'P' is a Real variable"),
           "FMI 2.0 P is no Integer", last_message);
    SYM(f2, fmi2FreeInstance)(c);

    fmi3Int32 m3[2] = {0, 0};
    fmi3Float64 r3 = 0.0;
    /* Model Exchange in event mode, where the mode is readable straight after initialization; the
       FMI 2.0 half uses Co-Simulation and takes a step first. */
    fmi3Instance i = drive3(f3, 0, RS_EVENT);
    expect(SYM(f3, fmi3GetInt32)(i, &f3->vr_mode, 1, m3, 1) == fmi3OK && m3[0] == 1, "FMI 3.0 the mode read as an Int32",
           last_message);
    /* One scalar reference needs exactly one value. The array does hold two, so the call stays
       within its memory and only the count is wrong. */
    expect(SYM(f3, fmi3GetInt32)(i, &f3->vr_mode, 1, m3, 2) == fmi3Error && strstr(last_message, "the array has 2"),
           "FMI 3.0 the mode's array size", last_message);
    expect(SYM(f3, fmi3GetFloat64)(i, &f3->vr_mode, 1, &r3, 1) == fmi3Error && strstr(last_message, "'mode' is an Int32 variable"),
           "FMI 3.0 the mode is no Float64", last_message);
    /* The type is right here, so what is left to refuse is setting an output. */
    expect(SYM(f3, fmi3SetInt32)(i, &f3->vr_mode, 1, m3, 1) == fmi3Error && strstr(last_message, "is an output and cannot be set"),
           "FMI 3.0 the mode cannot be set", last_message);
    SYM(f3, fmi3FreeInstance)(i);
}

/* Exits with 0 when every check passed, 1 when any failed, and 2 when the arguments are wrong or
   an FMU cannot be opened, in which case nothing is checked. The order of the arguments matters,
   since each folder is read as its own FMI version. */
int main(int argc, char** argv) {
    if (argc != 3) return fprintf(stderr, "usage: state_machine FMI2_DIR FMI3_DIR\n"), 2;
    struct fmu f2, f3;
    if (!open_fmu(&f2, argv[1], 2) || !open_fmu(&f3, argv[2], 3)) return 2;
    walk(&f2, 2);
    walk(&f3, 3);
    recovery(&f2, &f3);
    modes(&f2, &f3);
    printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
