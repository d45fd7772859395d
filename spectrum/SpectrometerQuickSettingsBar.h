#pragma once

#include "common/SpectrumCommon.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QDialog;
class QDoubleSpinBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;

// The strip at the top of the main window that shows and edits the active
// spectrometer's integration time, averaging and smoothing, and shows the
// measurement count and the dark and white-reference status. It never talks
// to a device: it shows what the main window hands it; a value the operator
// picks in one of its small dialogs is shown and emitted with the serial
// number, and the main window applies, queues or refuses it and refreshes
// the bar. The integration time is kept and emitted in milliseconds; only
// its display follows the operator's unit, which is remembered per user.
// GUI thread only.
class SpectrometerQuickSettingsBar : public QWidget
{
    Q_OBJECT
public:
    explicit SpectrometerQuickSettingsBar(QWidget *parent = nullptr);
    ~SpectrometerQuickSettingsBar() override;

    // No device: fields "--" and disabled, count 0, both statuses "未采集".
    void clearDevice();
    // Keeps serial when the list holds it (exact comparison), else no
    // serial. Nothing is redrawn.
    void selectSerialNumber(const QStringList &serials, const QString &serial);
    // Shows one device's settings, its count of successful measurements in
    // the current series and its dark and white-reference status texts.
    void setDevice(const SpectrumCommon::device_info &info, int measureCount, const QString &darkStatus,
                   const QString &referenceStatus);
    // Only the measure count of the device shown (the rest is as it was).
    void setMeasureCount(int measureCount);

    // What the bar holds, for the main window and tests.
    QString serialNumber() const { return m_serialNumber; }
    double integrationTimeMs() const { return m_integrationTimeMs; }
    double minIntegrationTimeMs() const { return m_minIntegrationTimeMs; }
    double maxIntegrationTimeMs() const { return m_maxIntegrationTimeMs; }
    double integrationStepMs() const { return m_integrationStepMs; }
    int unit() const { return m_unit; }
    int averaging() const { return m_averaging; }
    int smoothing() const { return m_smoothing; }

    // The editors behind the three fields (a click, Space or Return on a
    // field opens them). Each does nothing without a serial.
    void editIntegrationTime();
    void editAveraging();
    void editSmoothing();

signals:
    void integrationTimeChanged(QString serialNumber, double value);
    void averagingTimeChanged(QString serialNumber, int value);
    void smoothingTimeChanged(QString serialNumber, int value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Runs one value dialog modally and returns its result; tests replace it.
    virtual int runValueDialog(QDialog *dialog);

private:
    QWidget *createQuickField(const QString &title, QWidget *valueWidget, const QString &objectName);
    QLabel *createStatusLabel(const QString &text);
    void setStatusLabel(QLabel *label, const QString &status, const QString &toolTip);
    void updateIntegrationText();
    void updateIntegrationToolTip();
    void fitCountLabel();
    void adoptUnit(int unit);
    void onUnitSelectorChanged(int index);
    QHBoxLayout *buildQuickValueDialogPanel(QDialog *dialog, const QString &title);
    QDialog *createValueDialog();
    void configureIntegrationSpinBox(QDoubleSpinBox *spin, int unit, double valueMs) const;
    bool editIntCount(const QString &title, int minimum, int maximum, int current, QLineEdit *anchor, int *value);

    QString m_serialNumber;
    double m_integrationTimeMs = 0.001;
    double m_minIntegrationTimeMs = 0.001;
    double m_maxIntegrationTimeMs = 100000.0;
    double m_integrationStepMs = 0.1;
    int m_unit = 1;
    int m_averaging = 1;
    int m_smoothing = 0;

    QLineEdit *m_integrationInput = nullptr;
    QComboBox *m_unitSelector = nullptr;
    QLineEdit *m_averagingInput = nullptr;
    QLineEdit *m_smoothingInput = nullptr;
    QFrame *m_separator = nullptr;
    QLabel *m_countLabel = nullptr;
    bool m_fittingCount = false;
    QLabel *m_darkLabel = nullptr;
    QLabel *m_referenceLabel = nullptr;
};

// Finds the item whose data equals unit and, when it is not current, makes
// it current with the combo's signals blocked.
void selectUnitItem(QComboBox *combo, int unit);
// Puts a value dialog below and right of its field, kept on the field's
// screen.
void placeQuickValueDialog(QDialog *dialog, QWidget *anchor);
// The status role of a dark or reference text: "invalid" when it holds
// "失效", "success" when it holds "已采集" but not "未采集", else "pending".
QString quickStatusRole(const QString &status);
