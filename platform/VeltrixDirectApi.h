#pragma once

/*
 * The C interface of the maker's spectrometer driver library VeltrixDirect:
 * the exported functions, the device-info record that crosses the boundary
 * and the status codes. The program's binding
 * (spectrometer/VeltrixDirectLibrary) resolves these names at run time and
 * calls them through the pointer types below; the simulated library of sim/
 * implements them.
 *
 * Every export except veltrix_direct_close_all_devices returns an int32
 * status: 0 is success, a negative value an error. The per-device exports act
 * on the device opened last with veltrix_direct_open_device_by_chip_serial.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum VeltrixDirectStatus {
    VELTRIX_DIRECT_OK = 0,
    VELTRIX_DIRECT_ERR_NOT_INITIALIZED = -1,
    VELTRIX_DIRECT_ERR_NO_DEVICE = -2, /* no device found, or index out of range */
    VELTRIX_DIRECT_ERR_NOT_OPEN = -3,
    VELTRIX_DIRECT_ERR_COMMUNICATION = -4,
    VELTRIX_DIRECT_ERR_INVALID_PARAMETER = -5,
    VELTRIX_DIRECT_ERR_OPEN_FAILED = -6, /* possibly in use by another program */
    VELTRIX_DIRECT_ERR_CRC = -7,
    VELTRIX_DIRECT_ERR_FRAME_HEADER = -8,
    VELTRIX_DIRECT_ERR_TIMEOUT = -9,
    VELTRIX_DIRECT_ERR_WRITE_PROTECTED = -10,
    VELTRIX_DIRECT_ERR_NOT_SUPPORTED = -11
};

enum VeltrixDirectProtocolPreference {
    VELTRIX_DIRECT_PROTOCOL_AUTO = 0,
    VELTRIX_DIRECT_PROTOCOL_UVVIS_CM2 = 1,
    VELTRIX_DIRECT_PROTOCOL_NIR_LEGACY = 2
};

/* Capability bits (bit 0 is the least significant). */
#define VELTRIX_DIRECT_CAP_TEMPERATURE (1u << 6) /* the device reports its temperature */
#define VELTRIX_DIRECT_CAP_BIT9 (1u << 9)
#define VELTRIX_DIRECT_CAP_BIT11 (1u << 11)
#define VELTRIX_DIRECT_CAP_BIT12 (1u << 12)

/* Text buffers handed to the library by the program are this large. */
#define VELTRIX_DIRECT_TEXT_BUFFER_SIZE 64

/*
 * Filled by veltrix_direct_get_device_info for the current device. 168 bytes,
 * little-endian, packed. Text fields are Latin-1; a field that the library
 * fills completely carries no NUL byte. The caller zeroes the record first.
 */
#pragma pack(push, 1)
typedef struct VeltrixDirectDeviceInfo {
    int32_t reserved;          /* offset 0: not read by the program */
    uint32_t capabilities;     /* offset 4: same bits as veltrix_direct_get_capabilities; 0 = not reported */
    char protocol[32];         /* offset 8 */
    char model[32];            /* offset 40 */
    char serialNumber[32];     /* offset 72 */
    char hardwareVersion[64];  /* offset 104 */
} VeltrixDirectDeviceInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(VeltrixDirectDeviceInfo) == 168, "device-info record is 168 bytes");
static_assert(offsetof(VeltrixDirectDeviceInfo, capabilities) == 4, "capabilities at 4");
static_assert(offsetof(VeltrixDirectDeviceInfo, protocol) == 8, "protocol at 8");
static_assert(offsetof(VeltrixDirectDeviceInfo, model) == 40, "model at 40");
static_assert(offsetof(VeltrixDirectDeviceInfo, serialNumber) == 72, "serial at 72");
static_assert(offsetof(VeltrixDirectDeviceInfo, hardwareVersion) == 104, "hardware version at 104");
#endif

/* Pointer types of the exports, in the order the program resolves them. */
typedef int32_t (*VeltrixScanDevicesFn)(void);
typedef int32_t (*VeltrixGetChipSerialByIndexFn)(int32_t index, char *buffer, int32_t bufferSize);
typedef int32_t (*VeltrixOpenDeviceByChipSerialFn)(const char *chipSerial);
typedef void (*VeltrixCloseAllDevicesFn)(void);
typedef int32_t (*VeltrixGetDeviceInfoFn)(VeltrixDirectDeviceInfo *info);
typedef int32_t (*VeltrixGetCapabilitiesFn)(uint32_t *bits);
typedef int32_t (*VeltrixGetWavelengthCountFn)(uint16_t *pixels);
typedef int32_t (*VeltrixGetFullWavelengthDataFn)(double *buffer, uint32_t capacity);
typedef int32_t (*VeltrixGetFullSpectrumDataFn)(uint16_t *buffer, uint32_t capacity);
typedef int32_t (*VeltrixGetIntegrationTimeFn)(uint32_t *micros);
typedef int32_t (*VeltrixSetIntegrationTimeFn)(uint32_t micros);
typedef int32_t (*VeltrixGetAverageNumberFn)(uint8_t *scans);
typedef int32_t (*VeltrixSetAverageNumberFn)(uint8_t scans);
typedef int32_t (*VeltrixGetTemperatureFn)(float *celsius);
typedef int32_t (*VeltrixGetTextFn)(char *buffer, int32_t bufferSize);
typedef int32_t (*VeltrixSetProtocolPreferenceFn)(int32_t preference);

#ifdef __cplusplus
}
#endif
