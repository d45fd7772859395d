#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// One reading of a source meter. Voltages in V, currents in A.
struct SourceMeterReading {
    double sourceVoltage = 0;
    double sourceCurrent = 0;
    double readVoltage = 0;
    double readCurrent = 0;
    double voltage = 0;
    double current = 0;
    double measVoltage = 0;
    double measCurrent = 0;
    double sourceRange = 0;
    double measureRange = 0;
    double compliance = 0;
    bool sourceAutoRange = false;
    bool measureAutoRange = false;
    double resistance = 0;
    bool outputOn = false;
    bool outputStateValid = false;
    bool settingsValid = false;
    QString status;
    QDateTime timestamp;
};

// The settings of one I-V sweep.
struct SourceMeterSweepConfig {
    int sweepType = 0;            // 0 linear, 1 list
    int sourceMode = 0;           // 0 source voltage, 1 source current
    double start = 0;
    double stop = 0;
    double step = 0.1;
    int pointCount = 11;
    QList<double> listValues;
    int settleTimeMs = 100;
    double compliance = 0.01;
    bool measureAutoRange = true;
    double measureRange = 0;
    double nplc = 1.0;
    QString filterMode = QStringLiteral("OFF");
    int filterCount = 1;
    QString autoZero = QStringLiteral("OFF");
    bool remoteSense = false;
    QString terminal = QStringLiteral("FRONT");
};

// The result of one sweep point.
struct SourceMeterSweepPoint {
    int index = 0;
    double setValue = 0;
    double sourcedReadback = 0;
    double measured = 0;
    double measuredFromMeas = 0;
    double voltage = 0;
    double current = 0;
    double resistance = 0;
    QString status;
    QDateTime timestamp;
};

Q_DECLARE_METATYPE(SourceMeterReading)
Q_DECLARE_METATYPE(SourceMeterSweepConfig)
Q_DECLARE_METATYPE(SourceMeterSweepPoint)

// Registers the three records under their own names for queued signals.
void registerSourceMeterMetaTypes();
