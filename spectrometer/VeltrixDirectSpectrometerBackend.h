#pragma once

#include "spectrometer/ISpectrometerBackend.h"
#include "spectrometer/VeltrixDirectLibrary.h"

#include <memory>

// The backend of the maker's own spectrometers, over the driver library
// VeltrixDirect. Every device is addressed by its chip serial inside; the
// record it reports carries the device's serial as key and the chip serial
// as native key. All operations that touch the library are serialised by the
// binding's mutex.
//
// Settings (read, never written; no default file):
//   ORVANTA_DISABLE_VELTRIX          "1", "true", "yes" switch the backend off;
//                                    any other non-empty value keeps it on and
//                                    hides the "Disabled" setting
//   ORVANTA_VELTRIX_PROTOCOL, else "Protocol" in [Veltrix] of veltrix.ini
//   ORVANTA_VELTRIX_DISABLED, else "Disabled" in [Veltrix] of veltrix.ini
// veltrix.ini lies in the config folder of the user's data root.
class VeltrixDirectSpectrometerBackend : public ISpectrometerBackend
{
public:
    // `libraryFolder`: where libVeltrixDirect.so lies; empty means the
    // program's own folder.
    explicit VeltrixDirectSpectrometerBackend(const QString &libraryFolder = QString());
    ~VeltrixDirectSpectrometerBackend() override;

    QString backendId() const override;
    QString displayName() const override;
    bool isAvailable(QString *reason) override;
    QList<SpectrometerDeviceInfo> discoverDevices(QString *error) override;
    bool readSpectrum(const QString &key, QList<double> *counts, QString *error) override;
    bool setIntegrationTimeMs(const QString &key, double ms, QString *error) override;
    bool setAveraging(const QString &key, int scans, QString *error) override;
    void applyElectricDarkCorrection(bool enabled) override;
    bool supportsElectricDarkCorrection(const QString &key) override;
    bool isTecSupported(const QString &key, bool *controlSupported, bool *temperatureReadSupported,
                        QString *error) override;
    bool readTemperatureC(const QString &key, double *celsius, QString *error) override;
    bool getTecEnabled(const QString &key, bool *enabled, QString *error) override;
    bool getTecSetpointC(const QString &key, double *celsius, QString *error) override;
    bool setTecSetpointC(const QString &key, double celsius, QString *error) override;
    bool setTecEnabled(const QString &key, bool enabled, QString *error) override;
    void closeAll() override;

    // The settings, as the backend reads them (public for the tests).
    static QString veltrixSettingsFilePath();
    static QString readVeltrixSetting(const QString &name);
    static int veltrixProtocolPreference();
    static QString veltrixProtocolName(int preference);
    static bool isVeltrixBackendDisabled();

private:
    QString chipSerialFor(const QString &key) const;
    bool selectDevice(const QString &key, QString *error);
    int pixelCountFor(const QString &key, QString *error);
    bool reportVeltrixFault(QString *error);
    void forgetDevices();

    std::unique_ptr<VeltrixDirectLibrary> lib;
};
