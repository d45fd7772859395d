#pragma once

#include "common/SpectrumCommon.h"

#include <QObject>
#include <QString>

// Turns one acquired frame into what the spectrum pages show: raw and
// dark-corrected counts, calibrated optical power, transmission, reflection
// and absorbance, their smoothed forms, and the colour figures. Lives on a
// thread of its own; every frame comes back exactly once, problems recorded
// in the frame's `process_flags` and `process_errors`.
//
// Flags: 0x001 empty spectrum or a length mismatch, 0x002 colour range not
// valid or never set (the frame then carries no colour), 0x004 reference equals dark, 0x008 dark-subtracted sample zero,
// 0x010 a value not finite or an integration time not above zero, 0x020
// wavelengths not rising in the colour range, 0x040 dominant-wavelength
// direction undefined, 0x080 dominant-wavelength table empty, 0x100
// tristimulus sum zero.
class SpectrumWorker : public QObject
{
    Q_OBJECT
public:
    explicit SpectrumWorker(QObject *parent = nullptr);

    // White point of the colour figures (four decimals, as in the colour
    // standard table).
    static constexpr double kWhiteX = 0.3333;
    static constexpr double kWhiteY = 0.3333;

public slots:
    void onReqDataProcess(SpectrumCommon::device_info info);

signals:
    void retDataprocess(SpectrumCommon::device_info info);

private:
    void process(SpectrumCommon::device_info &info);

    // Length of the dark used at the last subtraction; -1 before the first
    // frame, 0 after a frame without dark.
    qint64 lastDarkLength = -1;
    // "serial:dark length:intensity length" of the last dark mismatch logged.
    QString lastDarkMismatchKey;
};
