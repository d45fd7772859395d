#pragma once

#include "platform/FaultSignals.h"
#include "platform/VeltrixDirectApi.h"

#include <QHash>
#include <QLibrary>
#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <cxxabi.h>

// Statuses of the binding itself, beside those of the driver library.
constexpr int kVeltrixNotSupported = -11;   // the optional export is missing
constexpr int kVeltrixNotLoaded = -1000;    // not loaded, entry point missing, or output missing
constexpr int kVeltrixFaulted = -1001;      // the call faulted, or an earlier one did

// The text shown to the operator and logged for a status.
QString veltrixErrorText(int status);

// "libVeltrixDirect.so" here, "VeltrixDirect.dll" on Windows.
QString veltrixLibraryFileName();

// A text field of the driver library: Latin-1 up to the first NUL within
// `size` bytes (the whole field when it has none), trimmed.
QString readVeltrixString(const char *buffer, int size);

// Runs one call into the driver library so that no fault of the library
// leaves it: a hardware fault (invalid access, bus error, arithmetic fault,
// illegal instruction), a breakpoint trap or any C++ exception ends the call
// with kVeltrixFaulted, marks the record faulted and names the operation; an
// abort ends the process as it would without the guard. The
// forced unwinding of a terminated thread passes on. `call` returns the
// library's status (for a call without a result it returns 0).
template <typename Call>
int guardedVeltrixCall(bool &faulted, const char *&faultedOperation, const char *operation, Call &&call)
{
    int status = 0;
    bool completed = false;
    try {
        completed = FaultSignals::runGuarded([&] { status = call(); });
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        completed = false;
    }
    if (!completed) {
        faulted = true;
        faultedOperation = operation;
        return kVeltrixFaulted;
    }
    return status;
}

// The binding to the maker's driver library, loaded at run time from the
// program's folder: its eighteen exports, each behind a wrapper that checks,
// guards and converts. One record per driver-library backend, which holds
// `mutex` around every use; the record itself takes no lock.
//
// Once a call has faulted the record is faulted for good: no wrapper enters
// the library again (-1001) and the library is never unloaded.
class VeltrixDirectLibrary
{
public:
    // `libraryFolder`: where the library file lies; empty means the folder
    // of the running executable.
    explicit VeltrixDirectLibrary(const QString &libraryFolder = QString());
    ~VeltrixDirectLibrary();
    Q_DISABLE_COPY_MOVE(VeltrixDirectLibrary)

    QString libraryFolder() const;
    QString libraryPath() const;

    bool loadVeltrixLibrary(QString *error);
    bool isLoaded() const { return loaded; }
    bool isFaulted() const { return faulted; }
    QString faultedOperationName() const;
    QString lastError() const { return lastErrorText; }

    int scanDevices();
    int getChipSerialByIndex(int index, QString *chipSerial);
    int openDeviceByChipSerial(const QString &chipSerial);
    int closeAllDevices();
    int getDeviceInfo(VeltrixDirectDeviceInfo *info);
    int getCapabilities(quint32 *bits);
    int getWavelengthCount(quint16 *pixels);
    int getFullWavelengthData(QList<double> *buffer);
    int getFullSpectrumData(QList<quint16> *buffer);
    int getIntegrationTime(quint32 *micros);
    int setIntegrationTime(quint32 micros);
    int getAverageNumber(quint8 *scans);
    int setAverageNumber(quint8 scans);
    int getTemperature(float *celsius);
    int getSerialNumber(QString *text);
    int getDeviceModel(QString *text);
    int getHardwareVersion(QString *text);
    int setProtocolPreference(int preference);

    // Held by the backend around every use of this record.
    QMutex mutex;
    // Device key or chip serial to chip serial, pixel count, capability bits.
    QHash<QString, QString> chipSerialByKey;
    QHash<QString, int> pixelCountByKey;
    QHash<QString, int> capabilitiesByKey;

private:
    template <typename Fn>
    bool resolveVeltrixExport(const char *name, Fn &entry, QString *error);
    template <typename Call>
    int guarded(const char *operation, Call &&call)
    {
        return guardedVeltrixCall(faulted, faultedOperation, operation, std::forward<Call>(call));
    }
    int textCall(VeltrixGetTextFn entry, const char *operation, QString *text);
    template <typename Fn, typename Out, typename Value>
    int valueCall(Fn entry, const char *operation, Out *out, Value value);
    void forgetEntryPoints();

    QLibrary library;
    QString folder;
    bool loaded = false;
    bool faulted = false;
    const char *faultedOperation = nullptr;
    QString lastErrorText;

    VeltrixScanDevicesFn scanDevicesFn = nullptr;
    VeltrixGetChipSerialByIndexFn getChipSerialByIndexFn = nullptr;
    VeltrixOpenDeviceByChipSerialFn openDeviceByChipSerialFn = nullptr;
    VeltrixCloseAllDevicesFn closeAllDevicesFn = nullptr;
    VeltrixGetDeviceInfoFn getDeviceInfoFn = nullptr;
    VeltrixGetCapabilitiesFn getCapabilitiesFn = nullptr;
    VeltrixGetWavelengthCountFn getWavelengthCountFn = nullptr;
    VeltrixGetFullWavelengthDataFn getFullWavelengthDataFn = nullptr;
    VeltrixGetFullSpectrumDataFn getFullSpectrumDataFn = nullptr;
    VeltrixGetIntegrationTimeFn getIntegrationTimeFn = nullptr;
    VeltrixSetIntegrationTimeFn setIntegrationTimeFn = nullptr;
    VeltrixGetAverageNumberFn getAverageNumberFn = nullptr;
    VeltrixSetAverageNumberFn setAverageNumberFn = nullptr;
    VeltrixGetTemperatureFn getTemperatureFn = nullptr;
    VeltrixGetTextFn getSerialNumberFn = nullptr;
    VeltrixGetTextFn getDeviceModelFn = nullptr;
    VeltrixGetTextFn getHardwareVersionFn = nullptr;
    VeltrixSetProtocolPreferenceFn setProtocolPreferenceFn = nullptr;
};
