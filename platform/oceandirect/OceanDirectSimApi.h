#pragma once

/*
 * The C interface of the simulated Ocean device library
 * (libOceanDirectSim.so). Our OceanDirect SDK layer loads it at run time from
 * the program's folder, as it would find attached devices, when no test has
 * installed a script of its own (OceanDirectSimulation.h); the program itself
 * holds no simulator code. The simulated library of sim/ implements it.
 *
 * A session is one reading of the settings (environment and settings file)
 * with the devices it describes; it lives until closed. Devices are numbered
 * from 0 in the order of the settings. Calls on one session may come from
 * several threads at once.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One simulated Ocean device as its settings describe it. Texts are NUL
 * terminated. */
struct OceanDirectSimDevice {
    char model[64];
    char serial[64];
    int32_t pixels;
    uint32_t integration_us;
    uint32_t min_integration_us;
    uint32_t max_integration_us;
    int32_t scans_to_average;
    int32_t has_tec;          /* the device has a cooler */
    int32_t tec_feature_flag; /* the SDK's feature flag says so (QE65000: no) */
    int32_t has_electric_dark;
    float tec_setpoint_c;
    float temperature_c;
};

/* What an injected fault asks of the layer for one call. Crashes and hangs
 * happen inside ocean_direct_sim_fault itself. */
enum OceanDirectSimFault {
    OCEAN_DIRECT_SIM_NO_FAULT = 0,
    OCEAN_DIRECT_SIM_FAULT_STATUS = 1, /* report *status */
    OCEAN_DIRECT_SIM_FAULT_THROW = 2,  /* the call throws */
};

typedef struct OceanDirectSimSession OceanDirectSimSession;

/* Reads the settings and makes their devices. What the settings get wrong
 * is written into `problems` (lines separated by '\n', NUL terminated,
 * cut at problemsLength). Never null. */
typedef OceanDirectSimSession *(*OceanDirectSimOpenFn)(char *problems, int32_t problemsLength);
typedef void (*OceanDirectSimCloseFn)(OceanDirectSimSession *session);
typedef int32_t (*OceanDirectSimDeviceCountFn)(OceanDirectSimSession *session);
/* 1 with the device's description, 0 for an unknown index. */
typedef int32_t (*OceanDirectSimDescribeFn)(OceanDirectSimSession *session, int32_t index,
                                            struct OceanDirectSimDevice *out);
/* Writes at most `length` wavelengths (nm); returns how many. */
typedef int32_t (*OceanDirectSimWavelengthsFn)(OceanDirectSimSession *session, int32_t index, double *buffer,
                                               int32_t length);
/* Settings: 1 taken, 0 refused. */
typedef int32_t (*OceanDirectSimSetUnsignedFn)(OceanDirectSimSession *session, int32_t index, uint32_t value);
typedef int32_t (*OceanDirectSimSetIntFn)(OceanDirectSimSession *session, int32_t index, int32_t value);
typedef int32_t (*OceanDirectSimSetFloatFn)(OceanDirectSimSession *session, int32_t index, float value);
typedef float (*OceanDirectSimTemperatureFn)(OceanDirectSimSession *session, int32_t index);
/* One frame with the settings in force, taking as long as its exposure;
 * writes at most `length` values and returns how many. */
typedef int32_t (*OceanDirectSimAcquireFn)(OceanDirectSimSession *session, int32_t index, double *buffer,
                                           int32_t length);
/* Counts one call of the SDK operation `call` and applies the first fault
 * rule that hits it (OceanDirectSimFault; *status for a status). */
typedef int32_t (*OceanDirectSimFaultFn)(OceanDirectSimSession *session, const char *call, int32_t *status);

#ifdef __cplusplus
}
#endif

/* The exports by name: ocean_direct_sim_open, _close, _device_count,
 * _describe, _wavelengths, _set_integration_us (unsigned), _set_scans (int),
 * _set_electric_dark (int 0/1), _set_tec_enabled (int 0/1),
 * _set_tec_setpoint_c (float), _temperature_c, _acquire, _fault. */
