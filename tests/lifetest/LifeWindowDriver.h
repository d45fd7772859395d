#pragma once

// The life-test page of the real window as its tests drive it: a run of
// 0.5 V into the simulated 2450's 100 ohm, limit 100 mA, sampled every
// 300 ms and ended at T70 of the total power; its samples; the save prompt
// a stop leaves open. Header-only, for tests that link orv_mainwindow.

#include "lifetest/LEDLifeTestForm.h"
#include "lifetest/LifeTestRun.h"
#include "tests/support/MainWindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

namespace LifeWindowDriver {

// The panel's settings of the run (the start button is not pressed).
inline void setUpRun(LEDLifeTestForm *life)
{
    using MainWindowFixture::child;
    for (QRadioButton *mode : life->findChildren<QRadioButton *>())
        if (mode->text() == QStringLiteral("电压源"))
            mode->setChecked(true);
    child<QDoubleSpinBox>(life, QStringLiteral("doubleSpinBoxLifeSourceValue"))->setValue(0.5);
    child<QDoubleSpinBox>(life, QStringLiteral("doubleSpinBoxLifeSourceLimit"))->setValue(100);
    child<QComboBox>(life, QStringLiteral("comboBoxLifeStopMetric"))->setCurrentIndex(1);   // total power
    child<QComboBox>(life, QStringLiteral("comboBoxLifeStopTarget"))->setCurrentIndex(0);   // T70
    child<QComboBox>(life, QStringLiteral("comboBoxLifeIntervalUnit"))->setCurrentText(QStringLiteral("ms"));
    child<QSpinBox>(life, QStringLiteral("spinBoxLifeInterval"))->setValue(300);
}

// The samples the run has recorded.
inline int samples(const LifeTestRun *run)
{
    return run->monitors().isEmpty() ? 0 : int(run->monitors().first().samples.size());
}

// Closes the save prompts a stop left open.
inline void closeSaveDialogs()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("LifeTestSaveDialog"))
            top->close();
}

} // namespace LifeWindowDriver
