#pragma once

#include <cstdint>

// The OceanDirect SDK surface the spectrometer backend calls, and nothing
// more. On a machine with the vendor's SDK its own header and library take
// the place of this one; here the calls are served by our layer
// (OceanDirectScript.h): scripted devices in tests, simulated Ocean devices
// in the program.
//
// Every device operation takes the device id and a pointer to an int status
// (0: success; 10000 and above: a warning, the call was carried out; any
// other value: failure). Text buffers are filled with bytes, without a
// terminating NUL when the text fills the buffer. Calls may throw.
namespace oceandirect {
namespace api {

// Feature ids understood by isFeatureEnabled.
enum FeatureID : int {
    FEATURE_ID_THERMOELECTRIC = 3,
    FEATURE_ID_TEMPERATURE = 13,
};

class OceanDirectAPI
{
public:
    // The SDK singleton; null when the SDK cannot be used. After shutdown()
    // the next getInstance() starts the SDK afresh.
    static OceanDirectAPI *getInstance();
    // Closes every device and releases the SDK.
    static void shutdown();

    // Looks for attached devices; returns how many were found.
    int findDevices();
    int getNumberOfDeviceIDs();
    // Writes at most maxIds ids; returns how many were written.
    int getDeviceIDs(int32_t *ids, unsigned int maxIds);

    void openDevice(int32_t deviceId, int *errorCode, int openMode, int timeoutMs);
    void closeDevice(int32_t deviceId, int *errorCode);

    // Return the length of the text written into the buffer.
    int getDeviceModelText(int32_t deviceId, int *errorCode, char *buffer, int bufferLength);
    int getSerialNumber(int32_t deviceId, int *errorCode, char *buffer, int bufferLength);

    bool isFeatureEnabled(int32_t deviceId, int *errorCode, int featureId);

    bool getElectricDarkCorrectionUsage(int32_t deviceId, int *errorCode);
    void setElectricDarkCorrectionUsage(int32_t deviceId, int *errorCode, bool enabled);

    int getSpectrumLength(int32_t deviceId, int *errorCode);
    // Return the number of values written (at most bufferLength).
    int getWavelengths(int32_t deviceId, int *errorCode, double *buffer, int bufferLength);
    int getSpectrum(int32_t deviceId, int *errorCode, double *buffer, int bufferLength);

    uint32_t getIntegrationTimeMicros(int32_t deviceId, int *errorCode);
    uint32_t getMinimumIntegrationTimeMicros(int32_t deviceId, int *errorCode);
    uint32_t getMinimumAveragingIntegrationTimeMicros(int32_t deviceId, int *errorCode);
    uint32_t getMaximumIntegrationTimeMicros(int32_t deviceId, int *errorCode);
    uint32_t getIntegrationTimeIncrementMicros(int32_t deviceId, int *errorCode);
    void setIntegrationTimeMicros(int32_t deviceId, int *errorCode, uint32_t micros);

    int getScansToAverage(int32_t deviceId, int *errorCode);
    void setScansToAverage(int32_t deviceId, int *errorCode, int scans);

    // The SDK's description of a status: its length, then the text.
    int getErrorStringLength(int errorCode);
    void getErrorString(int errorCode, char *buffer, int bufferLength);

    OceanDirectAPI(const OceanDirectAPI &) = delete;
    OceanDirectAPI &operator=(const OceanDirectAPI &) = delete;

private:
    OceanDirectAPI() = default;
    ~OceanDirectAPI() = default;
    friend struct InstanceHolder;
};

// The thermo-electric cooler of a device. The singleton exists only when the
// SDK has cooler support; a device without a cooler fails its calls.
class ThermoElectricAPI
{
public:
    static ThermoElectricAPI *getInstance();

    bool getEnable(int32_t deviceId, int *errorCode);
    void setEnable(int32_t deviceId, int *errorCode, bool enable);
    float getTemperatureDegreesC(int32_t deviceId, int *errorCode);
    float getTemperatureSetpointDegreesC(int32_t deviceId, int *errorCode);
    void setTemperatureSetpointDegreesC(int32_t deviceId, int *errorCode, float celsius);

    ThermoElectricAPI(const ThermoElectricAPI &) = delete;
    ThermoElectricAPI &operator=(const ThermoElectricAPI &) = delete;

private:
    ThermoElectricAPI() = default;
    ~ThermoElectricAPI() = default;
    friend struct InstanceHolder;
};

} // namespace api
} // namespace oceandirect
