#pragma once

#include "dialogs/DisplayPreferences.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

// The editors of the display settings: spectrum range, the pair of EQE
// curves, live validation and the close and apply buttons. It knows nothing
// of the store; it edits values and asks its dialog to apply them.
class DisplaySettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit DisplaySettingsPage(QWidget *parent = nullptr);

    DisplayPreferences::Settings draft() const;
    QList<DisplayPreferences::EqeMetric> selectedMetrics() const;
    // Shows the record; emits nothing and clears any message.
    void setDraft(const DisplayPreferences::Settings &settings);
    // The range the full-range button fills in; the button is enabled only
    // when `available` and the range is valid.
    void setDeviceWavelengthRange(double minNm, double maxNm, bool available);
    void showMessage(const QString &text);
    void validateDraft();

signals:
    void applyRequested();
    void draftChanged();

private:
    void onEdited();
    void onFullRangeClicked();
    void onApplyClicked();
    void onCloseClicked();

    QDoubleSpinBox *startSpin = nullptr;
    QDoubleSpinBox *endSpin = nullptr;
    QPushButton *fullRangeButton = nullptr;
    QLabel *countLabel = nullptr;
    QLabel *validationLabel = nullptr;
    QPushButton *applyButton = nullptr;
    QList<QPair<QCheckBox *, DisplayPreferences::EqeMetric>> metricBoxes;
    double deviceMinNm = 380.0;
    double deviceMaxNm = 780.0;
    bool deviceRangeAvailable = false;
    QString message;
};
