#pragma once

#include "app/AppPaths.h"
#include "sourcemeter/SourceMeterForm.h"
#include "sourcemeter/SourceMeterOperation.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>

// The panel's inner operations for its tests: what the page's own slots
// and helpers do, reached without clicking through message boxes.
class SourceMeterFormProbe
{
public:
    explicit SourceMeterFormProbe(SourceMeterForm &form) : f(form) {}

    template <typename T>
    T *w(const char *name) const
    {
        T *widget = f.findChild<T *>(QString::fromLatin1(name));
        Q_ASSERT_X(widget, "SourceMeterFormProbe", name);
        return widget;
    }
    QComboBox *combo(const char *name) const { return w<QComboBox>(name); }
    QDoubleSpinBox *spin(const char *name) const { return w<QDoubleSpinBox>(name); }
    QPushButton *button(const char *name) const { return w<QPushButton>(name); }
    QLabel *label(const char *name) const { return w<QLabel>(name); }

    QComboBox *model() const { return f.m_modelCombo; }
    QComboBox *endpoint() const { return f.m_endpointCombo; }
    QComboBox *channel() const { return f.m_channelCombo; }
    QComboBox *sourceMode() const { return f.m_sourceModeCombo; }
    QDoubleSpinBox *value() const { return f.m_valueSpin; }
    QComboBox *valueUnit() const { return f.m_valueUnitCombo; }
    QDoubleSpinBox *limit() const { return f.m_limitSpin; }
    QComboBox *limitUnit() const { return f.m_limitUnitCombo; }
    QComboBox *sourceRangeMode() const { return f.m_sourceRangeModeCombo; }
    QComboBox *sourceRange() const { return f.m_sourceRangeCombo; }
    QComboBox *measureRangeMode() const { return f.m_measureRangeModeCombo; }
    QComboBox *measureRange() const { return f.m_measureRangeCombo; }
    QComboBox *terminal() const { return f.m_terminalCombo; }
    QComboBox *sweepType() const { return f.m_sweepTypeCombo; }
    QDoubleSpinBox *start() const { return f.m_startSpin; }
    QDoubleSpinBox *stop() const { return f.m_stopSpin; }
    QDoubleSpinBox *step() const { return f.m_stepSpin; }
    QSpinBox *points() const { return f.m_pointSpin; }
    QSpinBox *settle() const { return f.m_settleSpin; }
    QTableWidget *table() const { return f.m_resultTable; }
    QLabel *outputState() const { return f.m_outputStateLabel; }
    QPushButton *outputButton() const { return f.m_outputButton; }

    // Selects the endpoint text, adding it when the list lacks it.
    void setEndpoint(const QString &text) const
    {
        if (f.m_endpointCombo->findText(text) < 0)
            f.m_endpointCombo->addItem(text);
        f.m_endpointCombo->setCurrentText(text);
    }
    void connectNow() const { f.onConnectDevice(); }
    void disconnectNow() const { f.onDisconnectDevice(); }
    void toggleOutput() const { f.onToggleOutput(); }
    void applySource() const { f.onApplySourceSettings(); }
    void applyMeasure() const { f.onApplyMeasureSettings(); }
    void startSweep() const { f.onStartSweep(); }
    void exportData() const { f.onExportData(); }
    void appendPoint(const SourceMeterSweepPoint &p) const { f.appendSweepPoint(p); }
    bool push(QString *error) const { return f.pushMeasurementSettings(error, false); }
    const QString &appliedSource() const { return f.m_appliedSourceSettings; }
    const QString &appliedMeasure() const { return f.m_appliedMeasureSettings; }
    bool connecting() const { return f.m_connecting; }
    SourceMeterSweepRunner *runner() const { return f.m_runner; }

    SourceMeterForm &f;
};

// Collects the panel's log lines as "level|text".
class PanelLog : public QObject
{
public:
    explicit PanelLog(SourceMeterForm *form)
    {
        connect(form, &SourceMeterForm::logMessage, this,
                [this](SpectrumCommon::LOG_LEVEL level, const QString &, const QString &text) {
                    lines << QStringLiteral("%1|%2").arg(int(level)).arg(text);
                });
    }
    bool contains(int level, const QString &text) const
    {
        return lines.contains(QStringLiteral("%1|%2").arg(level).arg(text));
    }
    bool containsPart(const QString &fragment) const
    {
        for (const QString &l : lines) {
            if (l.contains(fragment))
                return true;
        }
        return false;
    }
    QStringList lines;
};

// Removes the panel's settings files, so each case starts from the defaults.
inline void clearConfigFolder()
{
    QDir dir(appPaths().configDir());
    for (const QString &name : dir.entryList({QStringLiteral("*.ini")}, QDir::Files))
        dir.remove(name);
}
