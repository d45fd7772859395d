/*
 * Connects the instruments that sit beside the spectrometer and runs the probe self-test, talking
 * to hardware only through the WiringTec, WiringProbe and WiringSourceMeter interfaces.
 * ManagerTec, ProbeFormWiring and SourceMeterFormWiring each forward every call unchanged to the
 * panel or manager they were built with and keep no state. InstrumentWiring's automatic connection
 * goes through spectrometer, cooler, probe and source meter in that order. The self-test locks the
 * source meter's output before it looks at or changes anything.
 */
#include "mainwindow/InstrumentWiring.h"

#include "probe/ProbeDeviceForm.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "widgets/ModalUi.h"

#include <QDateTime>
#include <QtDebug>

// ---------------------------------------------------------------------------
// Adapters

bool ManagerTec::isTecSupported(const QString &serial, bool *control, bool *temperatureRead, QString *error)
{
    return m_manager->isTecSupported(serial, control, temperatureRead, error);
}

bool ManagerTec::setTecSetpointC(const QString &serial, double celsius, QString *error)
{
    return m_manager->setTecSetpointC(serial, celsius, error);
}

bool ProbeFormWiring::autoConnect()
{
    return m_form->autoConnectProbe();
}

QString ProbeFormWiring::portName() const
{
    return m_form->currentPortName();
}

void ProbeFormWiring::startSelfTest(bool sourceOutputSwitchedOff)
{
    m_form->startSelfTest(sourceOutputSwitchedOff);
}

bool SourceMeterFormWiring::isConnected()
{
    return m_form->isSourceMeterConnected();
}

bool SourceMeterFormWiring::autoConnect2450()
{
    return m_form->autoConnect2450();
}

bool SourceMeterFormWiring::ensureConnected(bool quiet)
{
    return m_form->ensureConnected(quiet);
}

SourceMeterOutputStateResult SourceMeterFormWiring::queryOutputState()
{
    return m_form->queryOutputState();
}

void SourceMeterFormWiring::setOutputLocked(bool locked, const QString &reason)
{
    m_form->setOutputLocked(locked, reason);
}

SourceMeterOutputOffResult SourceMeterFormWiring::confirmOutputOff()
{
    return m_form->confirmOutputOff();
}

// ---------------------------------------------------------------------------
// Automatic connection

void InstrumentWiring::autoConnect(const Spectrometer &spectrometer, WiringProbe *probe,
                                   WiringSourceMeter *sourceMeter)
{
    // Guards against a nested call. The flag is cleared only after the last step.
    if (m_running)
        return;
    m_running = true;

    // An empty serial means no spectrometer is connected, so the cooler step is skipped too.
    if (!spectrometer.serial.isEmpty()) {
        qInfo("[AUTO_CONNECT] spectrometer ok: %s", qUtf8Printable(spectrometer.serial));
        applyTecSetpoint(spectrometer);
    } else {
        qInfo("[AUTO_CONNECT] spectrometer not found");
    }

    if (probe) {
        const bool ok = probe->autoConnect();
        qInfo("[AUTO_CONNECT] probe %s (%s)", ok ? "ok" : "failed",
              qUtf8Printable(ok ? probe->portName() : QStringLiteral("last port unavailable")));
    }

    if (sourceMeter) {
        // The 2450 connection is tried first, and the quiet general connection only when that
        // fails. A success of either logs nothing here.
        if (sourceMeter->isConnected()) {
            qInfo("[AUTO_CONNECT] source meter already connected");
        } else if (!sourceMeter->autoConnect2450() && !sourceMeter->ensureConnected(true)) {
            qInfo("[AUTO_CONNECT] source meter not found");
        }
    }
    m_running = false;
}

void InstrumentWiring::applyTecSetpoint(const Spectrometer &spectrometer)
{
    // Without a cooler interface or a profile there is nothing to apply or record.
    if (!spectrometer.tec || !spectrometer.profile)
        return;
    bool control = false;
    bool temperature = false;
    QString error;
    // Whether the temperature can be read is not needed here. Only set-point control decides.
    if (!spectrometer.tec->isTecSupported(spectrometer.serial, &control, &temperature, &error) || !control)
        return;
    DeviceProfile &profile = *spectrometer.profile;
    // For example, a profile with no recorded set-point applies kDefaultTecSetpointC (-10.0 °C).
    const double setpoint = profile.tecHasSetpoint ? profile.tecSetpointC : kDefaultTecSetpointC;
    // Cleared so the warning shows only the set-point call's error, not one left by the support
    // query.
    error.clear();
    if (!spectrometer.tec->setTecSetpointC(spectrometer.serial, setpoint, &error)) {
        qWarning("[TEC] failed to apply setpoint %0.1fC for %s: %s", setpoint, qUtf8Printable(spectrometer.serial),
                 qUtf8Printable(error));
        return;
    }
    qInfo("[TEC] setpoint %0.1fC applied for %s", setpoint, qUtf8Printable(spectrometer.serial));
    // A failed set-point call returns earlier and leaves the profile untouched, so the default is
    // tried again on the next connection. A set-point taken from the profile is never rewritten.
    if (profile.tecHasSetpoint)
        return;
    profile.tecHasSetpoint = true;
    profile.tecSetpointC = setpoint;
    profile.updatedAtUtc = QDateTime::currentDateTimeUtc();
    // The default is recorded with its time, so later connections apply the stored value instead.
    if (spectrometer.storeProfile)
        spectrometer.storeProfile();
}

void InstrumentWiring::logSourceMeterConnection(bool success, const QString &message)
{
    if (success)
        qInfo("[AUTO_CONNECT] source meter ok");
    else
        qInfo("[AUTO_CONNECT] source meter failed: %s", qUtf8Printable(message.trimmed()));
}

// ---------------------------------------------------------------------------
// Probe self-test

void InstrumentWiring::runProbeSelfTest(WiringProbe *probe, WiringSourceMeter *sourceMeter, QWidget *parent)
{
    if (!probe)
        return;
    if (!sourceMeter) {
        probe->startSelfTest(false);
        return;
    }
    // The state is read before the lock is taken, and the lock is released on every path below.
    const int state = sourceMeter->queryOutputState().state;
    sourceMeter->setOutputLocked(true, outputLockReason());
    // An unknown state is handled like an output that is off: the test starts without switching
    // anything.
    if (state == SourceMeterOutputStateResult::OutputStateUnknown
        || state == SourceMeterOutputStateResult::OutputStateOff) {
        probe->startSelfTest(false);
        sourceMeter->setOutputLocked(false, QString());
        return;
    }
    // Any result other than a confirmed switch-off cancels the test. Its message is shown in the
    // box.
    const SourceMeterOutputOffResult off = sourceMeter->confirmOutputOff();
    if (off.state == SourceMeterOutputOffResult::OutputOffConfirmed) {
        probe->startSelfTest(true);
        sourceMeter->setOutputLocked(false, QString());
        return;
    }
    // Unlocks before the modal box, so the output stays changeable while the operator reads it.
    sourceMeter->setOutputLocked(false, QString());
    ModalUi::critical(parent, QStringLiteral("无法启动探针台自检"),
                      QStringLiteral("源表输出状态无法安全确认，自检已取消。\n\n%1").arg(off.message));
}
