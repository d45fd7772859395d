#pragma once

#include "common/DeviceProfile.h"
#include "common/SpectrumCommon.h"

#include <QMap>
#include <QString>

// Texts of the dark and white-reference states shown to the operator.
namespace CaptureStatus {
inline QString notCaptured() { return QStringLiteral("未采集"); }
inline QString captured() { return QStringLiteral("已采集"); }
inline QString invalid() { return QStringLiteral("失效"); }
} // namespace CaptureStatus

// The main window's record of one registered spectrometer: its frame record
// (with the reference data merged into every frame), its stored profile and
// what the operator is shown about it.
struct DeviceEntry {
    SpectrumCommon::device_info info;
    DeviceProfile profile;
    int measureCount = 0;
    QString darkStatus = QStringLiteral("未采集");
    QString referenceStatus = QStringLiteral("未采集");
    bool connected = true;
};

using DeviceEntryMap = QMap<QString, DeviceEntry>;
