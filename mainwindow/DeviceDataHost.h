#pragma once

#include "common/DeviceEntry.h"
#include "common/DeviceProfile.h"

#include <QString>

class DeviceProfileStore;
class QObject;
class QWidget;

// What the dark, white-reference and calibration handling needs of the main
// window: its device map and profile copy, its frame waits and the ways it
// tells the operator. The main window implements it; tests give a fake.
// Everything runs on the GUI thread.
class DeviceDataHost
{
public:
    virtual ~DeviceDataHost() = default;

    // The active entry: the first in serial order whose info is activated;
    // null when none.
    virtual DeviceEntry *activeEntry() = 0;
    // The entry of a serial; null when the map has none.
    virtual DeviceEntry *findEntry(const QString &serial) = 0;
    // The working copy of the active device's profile.
    virtual DeviceProfile &currentProfile() = 0;
    // The profile store; null when there is none (profiles are then kept in
    // memory only).
    virtual DeviceProfileStore *profileStore() = 0;

    // No acquisition runs.
    virtual bool acquisitionIdle() const = 0;
    // One single-mode request for the active device, then a wait of up to
    // 8000 ms (longer for a slower frame) for its raw frame (which the window has already stored in the
    // entry when this returns true, and whose raw spectrum goes to
    // `spectrum`: other frames may reach the entry before the caller goes
    // on), respectively for its processed frame.
    virtual bool waitForRawFrame(QList<double> *spectrum) = 0;
    virtual bool waitForProcessedFrame() = 0;

    // A runtime-log line at information level.
    virtual void runtimeLog(const QString &source, const QString &text) = 0;
    virtual void showToast(const QString &title, const QString &text, int timeoutMs, bool topRight) = 0;
    virtual void showStatusMessage(const QString &text, int timeoutMs) = 0;
    virtual void refreshQuickSettingsBar() = 0;
    // Keeps the flag and hands it to the device manager; writes no setting.
    virtual void applyElectricDarkCorrection(bool on) = 0;

    // Parent of the boxes that have one.
    virtual QWidget *dialogParent() = 0;
    // Context of delayed notices (they are dropped when it goes away).
    virtual QObject *timerContext() = 0;
};
