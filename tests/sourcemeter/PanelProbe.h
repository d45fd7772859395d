/*
 * Gives tests of the source meter panel direct reach into a SourceMeterForm and checks on its
 * layout. SourceMeterFormProbe holds a reference to one form and returns its member widgets, calls
 * its slots and helpers, and reads the state they record, so a case can set fields, invoke a slot
 * and inspect the result in one step. PanelLog keeps each logMessage the form emits as a
 * "level|text" string. clearConfigFolder deletes the *.ini files before a case, and widestReading
 * builds a full-scale reading that gives the quick fields their widest text.
 * checkSourceMeterLeftColumnFits finds the scroll area that holds the read-now button, then checks
 * each named control, and each non-empty unwrapped label and each push button, against its view.
 */
#pragma once

#include "app/AppPaths.h"
#include "sourcemeter/SourceMeterForm.h"
#include "sourcemeter/SourceMeterOperation.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

// The panel's inner operations for its tests: what the page's own slots
// and helpers do, reached without clicking through message boxes.
class SourceMeterFormProbe
{
public:
    // Only a reference is kept, so the form must outlive the probe and every pointer the probe
    // hands out.
    explicit SourceMeterFormProbe(SourceMeterForm &form) : f(form) {}

    // Looks up any descendant of the form by object name and type; the assert stops debug builds
    // on a wrong name, while builds without asserts get a null pointer back.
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
    QPlainTextEdit *list() const { return f.m_listEdit; }
    QSpinBox *settle() const { return f.m_settleSpin; }
    QTableWidget *table() const { return f.m_resultTable; }
    QLabel *outputState() const { return f.m_outputStateLabel; }
    QPushButton *outputButton() const { return f.m_outputButton; }

    // Selects the endpoint text, adding it when the list lacks it.
    void setEndpoint(const QString &text) const
    {
        // findText gives -1 for a missing entry; adding it first lets setCurrentText select it,
        // since a non-editable combo box only selects text already in its list.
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
    // A point as the sweep runner reports it.
    void pointReady(const SourceMeterSweepPoint &p) const { f.onSweepPointReady(p); }
    // Returns pushMeasurementSettings' success flag, with the reason written to error, always
    // passing false as its second argument.
    bool push(QString *error) const { return f.pushMeasurementSettings(error, false); }
    // The applied-settings strings are returned by reference, so they reflect the form's later
    // changes while the form lives.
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
        // The lambda drops the signal's middle argument, so level 2 with text "Ready" is stored as
        // "2|Ready".
        connect(form, &SourceMeterForm::logMessage, this,
                [this](SpectrumCommon::LOG_LEVEL level, const QString &, const QString &text) {
                    lines << QStringLiteral("%1|%2").arg(int(level)).arg(text);
                });
    }
    bool contains(int level, const QString &text) const
    {
        // Needs an exact match of both level and text; containsPart instead matches any substring,
        // the level prefix included.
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
    // Only files ending in .ini directly in the config folder are removed; subfolders and other
    // files stay.
    QDir dir(appPaths().configDir());
    for (const QString &name : dir.entryList({QStringLiteral("*.ini")}, QDir::Files))
        dir.remove(name);
}

// The widest readings the quick fields show: negative full-scale values and
// automatic ranges at the family's largest current.
inline SourceMeterReading widestReading(bool currentSource)
{
    SourceMeterReading wide;
    wide.voltage = -19.999999;
    wide.current = -1.5;
    // With currentSource the source range is the 1.5 current range and the measure range is 20;
    // without it the two swap, and compliance always follows the measured quantity.
    wide.sourceRange = currentSource ? 1.5 : 20.0;
    wide.measureRange = currentSource ? 20.0 : 1.5;
    wide.sourceAutoRange = wide.measureAutoRange = true;
    wide.compliance = currentSource ? 20.0 : 1.5;
    wide.settingsValid = true;
    return wide;
}

// The panel's left column (connection, source and measurement settings,
// quick operations) fits the width its pane has, wherever the panel is
// hosted: no sideways scrolling, every key control wholly in view once the
// column is scrolled to it (up and down is allowed), and every shown text
// of the column has the room it asks for.
inline void checkSourceMeterLeftColumnFits(SourceMeterForm &form)
{
    SourceMeterFormProbe p(form);
    QScrollArea *scroll = nullptr;
    // The loop keeps the last scroll area whose content holds the read-now button; when none does,
    // QVERIFY fails the test and returns.
    for (QScrollArea *s : form.findChildren<QScrollArea *>())
        if (s->widget() && s->widget()->isAncestorOf(p.button("SourceMeterReadNowButton")))
            scroll = s;
    QVERIFY(scroll);
    QWidget *column = scroll->widget();
    // Needs both an unshown bar and a zero maximum, so a bar switched off by policy still fails
    // when the content is wider than the viewport; the message prints both widths.
    QVERIFY2(!scroll->horizontalScrollBar()->isVisible() && scroll->horizontalScrollBar()->maximum() == 0,
             qPrintable(QStringLiteral("column %1 px wide, its view %2 px")
                            .arg(column->minimumSizeHint().width())
                            .arg(scroll->viewport()->width())));
    // Scrolled to it, w lies wholly in the view and nothing covers or cuts it.
    const QRect view = scroll->viewport()->rect();
    // A failing QVERIFY2 here returns only from the lambda, which is why each caller loop checks
    // currentTestFailed afterwards.
    auto checkInFullView = [&](QWidget *w, const QString &what) {
        // Zero margins scroll just far enough; processEvents lets the scroll and any pending
        // layout settle before positions are read.
        scroll->ensureWidgetVisible(w, 0, 0);
        QCoreApplication::processEvents();
        // The widget's top-left is mapped into viewport coordinates so it can be compared with the
        // viewport's own rect.
        const QRect inView(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        QVERIFY2(view.contains(inView), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 outside the view %6x%7")
                                                       .arg(what)
                                                       .arg(inView.x())
                                                       .arg(inView.y())
                                                       .arg(inView.width())
                                                       .arg(inView.height())
                                                       .arg(view.width())
                                                       .arg(view.height())));
        // A visible region smaller than the widget's rect means a sibling or parent clips part of
        // it.
        QVERIFY2(w->visibleRegion().boundingRect() == w->rect(), qPrintable(what + QStringLiteral(" cut")));
        // A widget narrower than its minimumSizeHint shows its text squeezed or cut, even when it
        // lies fully in view.
        QVERIFY2(w->width() >= w->minimumSizeHint().width(),
                 qPrintable(what + QStringLiteral(": %1 < %2").arg(w->width()).arg(w->minimumSizeHint().width())));
    };
    for (const char *name :
         {"comboSourceMeterModel", "comboSourceMeterEndpoint", "buttonSourceMeterSettings", "buttonSourceMeterRefresh",
          "buttonSourceMeterConnect", "buttonSourceMeterDisconnect", "labelSourceMeterIdentity",
          "comboSourceMeterChannel", "labelSourceMeterExclusive", "comboSourceMode", "spinSourceValue",
          "comboSourceValueUnit", "spinSourceLimit", "comboSourceLimitUnit", "comboSourceRangeMode",
          "comboSourceRange", "SourceMeterApplySourceButton", "comboMeasureRangeMode", "comboReadMode",
          "comboMeasureRange", "comboWireMode", "comboSpeed", "comboTerminal", "comboAutoZero",
          "SourceMeterApplyMeasureButton", "buttonSourceMeterOutput", "labelSourceMeterOutputState",
          "SourceMeterReadNowButton", "labelQuickSetValue", "labelQuickLimit", "labelQuickReadVoltage",
          "labelQuickReadCurrent", "labelQuickSourceRange", "labelQuickMeasureRange"}) {
        QWidget *w = form.findChild<QWidget *>(QString::fromLatin1(name));
        QVERIFY2(w, name);
        // Hidden widgets are skipped rather than failed, so a model that hides a control still
        // passes.
        if (w->isHidden())
            continue;   // the serial settings button of a VISA model
        checkInFullView(w, QString::fromLatin1(name));
        if (QTest::currentTestFailed())
            return;
    }
    // Every shown text of the column has the room it asks for.
    for (QWidget *w : column->findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        auto *label = qobject_cast<QLabel *>(w);
        auto *button = qobject_cast<QPushButton *>(w);
        // Skips everything except push buttons and labels with text and no word wrap, since a
        // wrapping label can reflow to any width.
        if ((!label || label->wordWrap() || label->text().isEmpty()) && !button)
            continue;
        // The failure message names the widget and the text it shows, so an unnamed label is still
        // identifiable.
        checkInFullView(w, w->objectName() + QLatin1Char(' ') + (label ? label->text() : button->text()));
        if (QTest::currentTestFailed())
            return;
    }
    // Scrolls the column back to the top so later checks in the same case see the same starting
    // view.
    scroll->verticalScrollBar()->setValue(0);
}
