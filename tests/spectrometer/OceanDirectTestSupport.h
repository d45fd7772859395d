#pragma once

#include "tests/support/LogCapture.h"

#include "platform/oceandirect/OceanDirectScript.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <string>

// Shared by the OceanDirect tests: scripted devices and a log recorder.
namespace OceanDirectTest {

// A scripted Ocean device with `pixels` pixels from 400 nm in 0.5 nm steps
// and a frame of 1000, 1010, 1020, ...
inline oceandirect::layer::Device makeDevice(int32_t id, const std::string &serial,
                                             const std::string &model = "QE-PRO", int pixels = 4)
{
    oceandirect::layer::Device d;
    d.id = id;
    d.serial = serial;
    d.model = model;
    for (int i = 0; i < pixels; ++i) {
        d.wavelengths.push_back(400.0 + 0.5 * i);
        d.frame.push_back(1000.0 + 10.0 * i);
    }
    d.integrationMicros = 100000;
    d.minimumMicros = 8000;
    d.minimumAveragingMicros = 9500;
    d.maximumMicros = 60000000;
    d.incrementMicros = 1500;
    d.scansToAverage = 3;
    return d;
}

using LogRecorder = LogCapture;

} // namespace OceanDirectTest
