#pragma once

#include "common/DeviceProfile.h"
#include "sourcemeter/SourceMeterOutputControl.h"

#include <QString>

#include <functional>

class ProbeDeviceForm;
class QWidget;
class SourceMeterForm;
class SpectrumDeviceManage;

// The spectrometer's cooler as the automatic connection uses it.
class WiringTec
{
public:
    virtual ~WiringTec() = default;
    virtual bool isTecSupported(const QString &serial, bool *control, bool *temperatureRead, QString *error) = 0;
    virtual bool setTecSetpointC(const QString &serial, double celsius, QString *error) = 0;
};

// The probe station as the wiring uses it.
class WiringProbe
{
public:
    virtual ~WiringProbe() = default;
    virtual bool autoConnect() = 0;
    virtual QString portName() const = 0;
    virtual void startSelfTest(bool sourceOutputSwitchedOff) = 0;
};

// The source meter as the wiring uses it.
class WiringSourceMeter
{
public:
    virtual ~WiringSourceMeter() = default;
    virtual bool isConnected() = 0;
    virtual bool autoConnect2450() = 0;
    virtual bool ensureConnected(bool quiet) = 0;
    virtual SourceMeterOutputStateResult queryOutputState() = 0;
    virtual void setOutputLocked(bool locked, const QString &reason) = 0;
    virtual SourceMeterOutputOffResult confirmOutputOff() = 0;
};

// The adapters over the real panels and the acquisition manager.
class ManagerTec final : public WiringTec
{
public:
    explicit ManagerTec(SpectrumDeviceManage *manager) : m_manager(manager) {}
    bool isTecSupported(const QString &serial, bool *control, bool *temperatureRead, QString *error) override;
    bool setTecSetpointC(const QString &serial, double celsius, QString *error) override;

private:
    SpectrumDeviceManage *m_manager;
};

class ProbeFormWiring final : public WiringProbe
{
public:
    explicit ProbeFormWiring(ProbeDeviceForm *form) : m_form(form) {}
    bool autoConnect() override;
    QString portName() const override;
    void startSelfTest(bool sourceOutputSwitchedOff) override;

private:
    ProbeDeviceForm *m_form;
};

class SourceMeterFormWiring final : public WiringSourceMeter
{
public:
    explicit SourceMeterFormWiring(SourceMeterForm *form) : m_form(form) {}
    bool isConnected() override;
    bool autoConnect2450() override;
    bool ensureConnected(bool quiet) override;
    SourceMeterOutputStateResult queryOutputState() override;
    void setOutputLocked(bool locked, const QString &reason) override;
    SourceMeterOutputOffResult confirmOutputOff() override;

private:
    SourceMeterForm *m_form;
};

// The instruments besides the spectrometer, after bring-up: the cooler's
// set-point from the profile, the probe station's last port, the source
// meter; and the probe self-test with the source meter's output locked and
// confirmed off. No widgets; its one box goes through ModalUi. Lines go to
// the main log.
class InstrumentWiring
{
public:
    static constexpr double kDefaultTecSetpointC = -10.0;
    static QString outputLockReason() { return QStringLiteral("探针台自检期间禁止更改源表输出"); }

    // The active spectrometer as the automatic connection sees it.
    struct Spectrometer {
        QString serial;            // empty: none connected
        WiringTec *tec = nullptr;  // null: no acquisition manager
        DeviceProfile *profile = nullptr;
        // Stores `profile` in the device map and its file (a set-point
        // recorded for the first time).
        std::function<void()> storeProfile;
    };

    // The automatic connection, each step after the other; a failed step
    // does not stop the next. Does nothing when it is already running.
    void autoConnect(const Spectrometer &spectrometer, WiringProbe *probe, WiringSourceMeter *sourceMeter);
    bool isRunning() const { return m_running; }

    // The line of the source meter's connection result.
    static void logSourceMeterConnection(bool success, const QString &message);

    // The probe self-test: runs it when the output is off or there is no
    // source meter, switches an output that is (or may be) on off first,
    // and refuses with a box (parent `parent`) when that cannot be confirmed.
    // The output is locked for the whole test.
    static void runProbeSelfTest(WiringProbe *probe, WiringSourceMeter *sourceMeter, QWidget *parent);

    // The cooler's step alone: the set-point from the profile, or the
    // default recorded in it (nothing without cooler control).
    void applyTecSetpoint(const Spectrometer &spectrometer);

private:
    bool m_running = false;
};
