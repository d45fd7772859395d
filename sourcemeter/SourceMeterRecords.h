#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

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

// The commands of the source-meter service that other pages send through
// SourceMeterForm::setParams.
enum MEASURE_FUNCTION : int {
    MF_ENABLE = 2,     // output on; the value is ignored
    MF_DISENABLE = 3,  // output off, confirmed by read-back; the value is ignored
    MF_WR_CURR = 5,    // source current, the value in A
    MF_WR_VOLT = 7,    // source voltage, the value in V
    MF_READ = 9,       // one reading; the value is the request id (quint64)
};

// One command of the source-meter service: a MEASURE_FUNCTION code and its
// argument (a level as a number or a text holding one, or a request id).
typedef struct tag_measurement_params {
    int type = 0;
    QVariant value;
} measurement_params;

Q_DECLARE_METATYPE(SourceMeterReading)
Q_DECLARE_METATYPE(SourceMeterSweepConfig)
Q_DECLARE_METATYPE(SourceMeterSweepPoint)

// Registers the three records under their own names for queued signals.
void registerSourceMeterMetaTypes();
