/*
 * Makes the reading, sweep-point and sweep-config records known to Qt's meta-type system, which
 * queued signal connections need.
 */
#include "sourcemeter/SourceMeterRecords.h"

void registerSourceMeterMetaTypes()
{
    qRegisterMetaType<SourceMeterReading>("SourceMeterReading");
    qRegisterMetaType<SourceMeterSweepPoint>("SourceMeterSweepPoint");
    qRegisterMetaType<SourceMeterSweepConfig>("SourceMeterSweepConfig");
}
