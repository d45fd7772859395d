#pragma once

#include <QString>
#include <QStringList>

// What a source meter says it is, the table of Keithley 2600-series models
// with their channel rules, and the small text helpers of the handshake.

struct SourceMeterIdentity {
    QString manufacturer;
    QString model;
    QString serialNumber;
};

// One row of the 2600-series table.
struct Tsp2600ModelInfo {
    QString shortName;       // "2636"
    QString modelName;       // "Keithley2636"
    QStringList aliases;     // "2636B", "2636A", "2636", ...
    bool hasSecondChannel = false;
};

// An "*IDN?" reply split at every comma: fields 1 to 3, trimmed, are maker,
// model and serial number; missing fields stay empty, further ones (the
// firmware) are dropped.
SourceMeterIdentity parseIdentityFields(const QString &reply);

// A 2600-series identity from its model and serial number.
SourceMeterIdentity makeTsp2600Identity(const QString &model, const QString &serial);

// The non-empty trimmed fields joined with ",".
QString joinIdentityFields(const SourceMeterIdentity &identity);

// Trimmed, upper case, every character outside A-Z and 0-9 removed.
QString normalizeModelName(const QString &model);

// The table (2611, 2614, 2636 in this order), built once.
const QList<Tsp2600ModelInfo> &tsp2600ModelTable();

// The first row whose normalised model name or short name equals the
// normalised text, or one of whose aliases the text contains; null for none.
const Tsp2600ModelInfo *findTsp2600Model(const QString &model);
bool isTsp2600Model(const QString &model);
bool tsp2600SupportsSmub(const QString &model);

// "smua" or "smub" for a channel text ("", "a", "b", "smua", "smub" in any
// case) on a 2600-series model; empty with the reason in `error` when the
// model is unknown, the channel text is none of those, or the model has no
// channel B.
QString resolveTsp2600Channel(const QString &channel, const QString &model, QString *error);

// A Keysight B2902 or B2912 (the model text contains "2902" or "2912").
bool isB2900TwoChannelModel(const QString &model);

// "-1" for -1, otherwise the number in decimal (handshake log lines).
QString formatIoCount(int count);
