#pragma once

#include "common/SpectrumCommon.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class ISpectrometerBackend;
class QThread;
class SpectrumAcquisitionThread;
class SpectrumDevice;

// Wavelength tables that begin with zeros (pixels the device left blank) are
// continued backwards with the step of the first two non-zero entries:
// 0, 0, 500, 501 becomes 498, 499, 500, 501. Anything else is returned as is.
QList<double> repairLeadingZeroWavelengths(QList<double> wavelengths);

// The one owner of the spectrometer backend while the program runs. It lives
// on a thread of its own: discovers the spectrometers, keeps one frame record
// per spectrometer keyed by serial number, picks the default active one, turns
// spectrum requests into work for SpectrumDevice on the acquisition thread and
// hands frames and read failures back as signals. Settings, electric dark and
// the cooler are forwarded to the backend.
class SpectrumDeviceManage : public QObject
{
    Q_OBJECT
public:
    // Takes its backend from SpectrometerBackendFactory::createComposite.
    explicit SpectrumDeviceManage(QObject *parent = nullptr);
    // Uses the given backend (may be null) in place of the factory's.
    explicit SpectrumDeviceManage(std::unique_ptr<ISpectrometerBackend> backend, QObject *parent = nullptr);
    ~SpectrumDeviceManage() override;

    // The acquisition thread gets this long to end when stopped; then it is
    // terminated, and waited for at most kTerminateWaitMs more.
    static constexpr int kAcquisitionStopTimeoutMs = 3000;
    // A frame in flight is waited for: its integration time x averaging
    // plus this margin when that is longer than the time-out above, never
    // longer than kAcquisitionStopLimitMs.
    static constexpr int kFrameStopMarginMs = 2000;
    static constexpr int kAcquisitionStopLimitMs = 60000;
    static int acquisitionStopWaitMs(double integrationTimeMs, int averaging);
    static constexpr int kTerminateWaitMs = 2000;
    // Closing the devices at stop, and releasing the backend at destruction,
    // each get this long before the backend is left behind, so a library
    // hanging in its close or shutdown never holds up the program's exit.
    static constexpr int kCloseTimeoutMs = 3000;

    // Called directly from the GUI thread.
    quint64 requestSpectrum(QString serial, SpectrumCommon::MEASURE_MODE mode);
    QString activeSerialNumber();
    void setActiveDevice(QString serial);
    void deactivateDevice(QString serial);
    // True when the backend took the value; only then does the record keep it.
    // On refusal the previous value stays and *error (when given) says why.
    bool setDeviceIntegrationTime(QString serial, double ms, QString *error = nullptr);
    bool setDeviceAveraging(QString serial, int n, QString *error = nullptr);
    void applyElectricDarkCorrection(bool on);
    bool isTecSupported(QString key, bool *control, bool *temperatureRead, QString *error);
    bool readTemperatureC(QString key, double *celsius, QString *error);
    bool getTecEnabled(QString key, bool *enabled, QString *error);
    bool getTecSetpointC(QString key, double *celsius, QString *error);
    bool setTecSetpointC(QString key, double celsius, QString *error);
    bool setTecEnabled(QString key, bool on, QString *error);

    // A copy of the device map (for the main window's inspection and tests).
    SpectrumDeviceMap devicesSnapshot();
    // Whether the manager still holds a backend (it drops one it had to
    // abandon inside a hung call).
    bool hasBackend() const;

signals:
    // What discovery is doing, for a busy box ("正在初始化光谱仪设备\n请稍候...",
    // then "光谱仪初始化完成\n请稍候..." just before devicesfound).
    void discoveryProgress(QString text);
    // Once per run, when discovery ends: one record per spectrometer kept,
    // keyed by its unique key; empty when none was found.
    void devicesfound(QMap<QString, SpectrumCommon::device_info> devices_info);
    void spectrumDataChanged(SpectrumCommon::device_info info);
    void spectrumDataError(QString serial_number);
    void reqSpectrumFormat(QString serial_number, SpectrumCommon::device_info info);

public slots:
    // Starts the acquisition thread (once) and discovers the spectrometers.
    void run();
    void stop();
    void onResSpectrumFormat(QString serial_number, SpectrumCommon::device_info info);
    void onDeviceStatusError(QString serial_number);

private slots:
    void onActivateDevice(QString serial_number);
    void onAveragingTimeChanged(QString device, int averagingTime);
    void onSmoothingTimeChanged(QString device, int smoothingTime);
    void onActivateStateChanged(QString device, bool state);

private:
    void registerTypes();
    void startAcquisitionThread();
    void discoverSpectrometers();
    void closeAllBounded(ISpectrometerBackend *b);
    bool activateLocked(const QString &serial);
    bool applyDeviceSetting(const QString &serial, const QString &what, QString *error,
                            const std::function<bool(ISpectrometerBackend *, QString *)> &forward,
                            const std::function<void(SpectrumCommon::device_info &)> &record);
    ISpectrometerBackend *currentBackend() const { return backend.load(); }

    quint64 requestCounter = 0;
    QMutex devicesMutex;
    SpectrumDeviceMap devices;
    // Owned. Atomic because the GUI thread forwards to it while stop() on the
    // manager's thread may drop it.
    std::atomic<ISpectrometerBackend *> backend{nullptr};
    SpectrumDevice *acquisitionDevice = nullptr;
    SpectrumAcquisitionThread *acquisitionThread = nullptr;
    bool stopped = false;
    QString activeSerial;
};
