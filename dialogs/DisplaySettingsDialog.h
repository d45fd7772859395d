#pragma once

#include "dialogs/DisplayPreferences.h"

#include <QDialog>

class DisplaySettingsPage;

// The window in which the operator edits the spectrum display range and the
// pair of EQE curves. It checks the values as they are typed, stores them in
// the "Display" group when applied and announces them by two signals. It is
// the only dialog whose values outlive the program.
class DisplaySettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit DisplaySettingsDialog(QWidget *parent = nullptr);

    DisplayPreferences::Settings currentPreferences() const;
    // The active spectrometer's range (fromDevice) or a range of the caller.
    // Without stored settings the shown values become its defaults.
    void setDeviceWavelengthRange(double minNm, double maxNm, bool fromDevice);

    void applyDisplaySettings();
    void loadDisplaySettings();
    bool saveDisplaySettings(const DisplayPreferences::Settings &settings);

signals:
    void spectrumDisplayRangeApplied(double startNm, double endNm);
    void eqeCurveSelectionApplied(DisplayPreferences::EqeMetric metricA, DisplayPreferences::EqeMetric metricB);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    DisplayPreferences::Settings fallbackSettings() const;

    DisplaySettingsPage *page = nullptr;
    DisplayPreferences::Settings currentSettings;
    double deviceMinNm = 380.0;
    double deviceMaxNm = 780.0;
    bool deviceRangeValid = false;
    bool hasStoredSettings = false;
};
