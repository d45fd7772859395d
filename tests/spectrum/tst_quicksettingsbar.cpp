/*
 * Tests the spectrometer quick-settings bar and its free helpers: integration-time unit conversion
 * and storage, the limits and clamping setDevice applies, the status labels and their roles, the
 * no-device state and the value dialogs. ScriptedBar overrides runValueDialog so no dialog blocks;
 * each test queues Step functions that may edit the dialog's widgets and return Accepted or
 * Rejected. The chosen unit is kept in user settings, and init stores ms before every test, so a
 * test that changes it does not leak into the next. An application-wide layout-request counter and
 * a counting proxy style check that per-frame updates don't relayout or restyle.
 */
#include "spectrum/IntegrationTimeUnit.h"
#include "tests/support/ScriptedModal.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "tests/support/TestMain.h"

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>

#include <functional>
#include <memory>

namespace {

// Counts the layout requests of every widget while it lives.
struct LayoutRequestCounter : QObject {
    // Number of LayoutRequest events seen anywhere in the application since this counter was
    // built.
    int count = 0;
    // Installed on qApp rather than on one widget so requests to any parent, such as the host
    // layout, are counted too.
    LayoutRequestCounter() { qApp->installEventFilter(this); }
    ~LayoutRequestCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            ++count;
        // Returns false so every event still reaches its target; the counter only observes.
        return false;
    }
};

// The bar with its modal dialogs answered by a script: each dialog is handed
// to the next step, which may edit its widgets and returns the dialog result.
class ScriptedBar : public SpectrometerQuickSettingsBar
{
public:
    using Step = std::function<int(QDialog *)>;
    // Steps are used up in order, one per dialog; once the list is empty each further dialog is
    // rejected.
    QList<Step> steps;
    // Counts every dialog the bar tried to run, including those rejected for want of a step.
    int dialogs = 0;
    // Title of each dialog in order, or an empty string when the dialog has no title label, so the
    // list stays aligned with dialogs.
    QStringList titles;
    using SpectrometerQuickSettingsBar::eventFilter;

protected:
    // Stands in for the modal run so tests need no user input; whatever it returns is the result
    // the bar acts on.
    int runValueDialog(QDialog *dialog) override
    {
        ++dialogs;
        const auto labels = dialog->findChildren<QLabel *>(QStringLiteral("SpectrometerQuickDialogTitle"));
        titles << (labels.isEmpty() ? QString() : labels.first()->text());
        if (steps.isEmpty())
            return QDialog::Rejected;
        return steps.takeFirst()(dialog);
    }
};

// Sets the dialog's spin box (in the dialog's current unit) and accepts.
ScriptedBar::Step acceptValue(double value)
{
    // Tries a QDoubleSpinBox first and falls back to a QSpinBox, truncating the value, so one
    // helper serves the integration, averaging and smoothing dialogs.
    return [value](QDialog *dialog) {
        if (auto *d = dialog->findChild<QDoubleSpinBox *>())
            d->setValue(value);
        else if (auto *i = dialog->findChild<QSpinBox *>())
            i->setValue(static_cast<int>(value));
        return int(QDialog::Accepted);
    };
}

// Defaults: integration 10 ms within 1..60000 ms, step 0.5, averaging 2, smoothing 3; tests
// overwrite single fields where needed.
SpectrumCommon::device_info device(double integration = 10, double minimum = 1, double maximum = 60000)
{
    SpectrumCommon::device_info info;
    info.serial_number = QStringLiteral("VX000001");
    info.integration_time = integration;
    info.min_integration_time = minimum;
    info.max_integration_time = maximum;
    info.integration_time_increment = 0.5;
    info.averaging = 2;
    info.smoothing = 3;
    return info;
}

QLineEdit *field(const QWidget &bar, const char *name)
{
    return bar.findChild<QLineEdit *>(QString::fromLatin1(name));
}

// The tests read index 0 as the frame count, and indices 1 and 2 as the two status texts passed as
// setDevice's third and fourth arguments.
QList<QLabel *> statusLabels(const QWidget &bar)
{
    return bar.findChildren<QLabel *>(QStringLiteral("SpectrometerQuickStatusValue"));
}

// Counts how often the widgets it is set on are styled anew.
class CountingStyle : public QProxyStyle
{
public:
    int polished = 0;
    using QProxyStyle::polish;
    // Qt calls polish whenever a style is applied or re-applied to a widget, so the counter
    // measures restyling.
    void polish(QWidget *widget) override
    {
        ++polished;
        QProxyStyle::polish(widget);
    }
};

std::unique_ptr<QSettings> userSettings()
{
    // The unique_ptr deletes the QSettings when the caller's scope ends.
    return std::unique_ptr<QSettings>(createUserSettings());
}

void storeUnit(const QString &text)
{
    auto settings = userSettings();
    settings->setValue(QStringLiteral("ui/integrationTimeUnit"), text);
    // sync writes the value out at once, so a bar built straight afterwards reads it.
    settings->sync();
}

} // namespace

// The quick settings bar: the integration-time units, what setDevice shows
// and clamps, the status roles, the no-device state and the value dialogs.
class TestQuickSettingsBar : public QObject
{
    Q_OBJECT
private slots:
    // Every test starts from milliseconds, whatever the previous test left stored.
    void init() { storeUnit(QStringLiteral("ms")); }

    void unitConversions()
    {
        // Index 7 is out of range and falls back to the ms suffix.
        QCOMPARE(integrationTimeUnitSuffix(0), QStringLiteral("us"));
        QCOMPARE(integrationTimeUnitSuffix(1), QStringLiteral("ms"));
        QCOMPARE(integrationTimeUnitSuffix(2), QStringLiteral("s"));
        QCOMPARE(integrationTimeUnitSuffix(7), QStringLiteral("ms"));
        // 0.5 ms is 500 us and 1500 ms is 1.5 s; the reverse calls undo these.
        QCOMPARE(msToUnitValue(0.5, UnitMicroseconds), 500.0);
        QCOMPARE(msToUnitValue(1500, UnitSeconds), 1.5);
        // Unknown unit codes, 9 here and -1 below, pass the value through unchanged as
        // milliseconds.
        QCOMPARE(msToUnitValue(12.5, 9), 12.5);
        QCOMPARE(unitValueToMs(500, UnitMicroseconds), 0.5);
        QCOMPARE(unitValueToMs(1.5, UnitSeconds), 1500.0);
        QCOMPARE(unitValueToMs(12.5, -1), 12.5);
    }

    void storedUnit_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("unit");
        // The stored text is trimmed and matched without case, so "  US " gives microseconds (0);
        // empty or unknown text falls back to milliseconds (1).
        QTest::newRow("upper case with blanks") << QStringLiteral("  US ") << 0;
        QTest::newRow("seconds") << QStringLiteral("s") << 2;
        QTest::newRow("ms") << QStringLiteral("ms") << 1;
        QTest::newRow("empty") << QString() << 1;
        QTest::newRow("other word") << QStringLiteral("minutes") << 1;
    }
    void storedUnit()
    {
        QFETCH(QString, stored);
        QFETCH(int, unit);
        storeUnit(stored);
        auto settings = userSettings();
        QCOMPARE(loadIntegrationTimeUnit(*settings), unit);
        SpectrometerQuickSettingsBar bar;
        QCOMPARE(bar.unit(), unit);
        // The selector keeps the unit code as item data, so currentData shows which unit is
        // selected.
        QCOMPARE(bar.findChild<QComboBox *>(QStringLiteral("SpectrometerQuickIntegrationUnit"))->currentData().toInt(),
                 unit);
    }

    void setDeviceLimitsAndClamps_data()
    {
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("averagingMinimum");
        QTest::addColumn<int>("averaging");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("increment");
        QTest::addColumn<double>("integration");
        QTest::addColumn<double>("expectedMin");
        QTest::addColumn<double>("expectedMax");
        QTest::addColumn<double>("expectedStep");
        QTest::addColumn<double>("expectedValue");
        // With no limits, 0.001..100000 ms and step 0.1 apply. Averaging 3 lets the averaging
        // minimum 4 replace 1 and lifts the value 2 to 4; averaging 1 keeps 1. A maximum 5 below
        // minimum 10 is dropped for 100000. 80 is lowered to the maximum 50, and NaN becomes the
        // minimum 2.
        QTest::newRow("no limits given") << 0.0 << 0.0 << 1 << 0.0 << 0.0 << 20.0 << 0.001 << 100000.0 << 0.1 << 20.0;
        QTest::newRow("averaging minimum wins") << 1.0 << 4.0 << 3 << 100.0 << 0.5 << 2.0 << 4.0 << 100.0 << 0.5 << 4.0;
        QTest::newRow("averaging 1 keeps minimum") << 1.0 << 4.0 << 1 << 100.0 << 0.5 << 2.0 << 1.0 << 100.0 << 0.5
                                                  << 2.0;
        QTest::newRow("maximum below minimum") << 10.0 << 0.0 << 1 << 5.0 << 0.0 << 20.0 << 10.0 << 100000.0 << 0.1
                                               << 20.0;
        QTest::newRow("value above maximum") << 1.0 << 0.0 << 1 << 50.0 << 0.0 << 80.0 << 1.0 << 50.0 << 0.1 << 50.0;
        QTest::newRow("not a number") << 2.0 << 0.0 << 1 << 50.0 << 0.0 << qQNaN() << 2.0 << 50.0 << 0.1 << 2.0;
    }
    void setDeviceLimitsAndClamps()
    {
        QFETCH(double, minimum);
        QFETCH(double, averagingMinimum);
        QFETCH(int, averaging);
        QFETCH(double, maximum);
        QFETCH(double, increment);
        QFETCH(double, integration);
        SpectrumCommon::device_info info = device(integration, minimum, maximum);
        info.min_averaging_integration_time = averagingMinimum;
        info.averaging = averaging;
        info.integration_time_increment = increment;
        SpectrometerQuickSettingsBar bar;
        // Count and status arguments don't matter here; only the limits are checked.
        bar.setDevice(info, 0, QString(), QString());
        QTEST(bar.minIntegrationTimeMs(), "expectedMin");
        QTEST(bar.maxIntegrationTimeMs(), "expectedMax");
        QTEST(bar.integrationStepMs(), "expectedStep");
        QTEST(bar.integrationTimeMs(), "expectedValue");
    }

    void setDeviceShowsCountsAndStatus()
    {
        SpectrometerQuickSettingsBar bar;
        SpectrumCommon::device_info info = device();
        // Averaging 0 is raised to 1 and smoothing 250 lowered to 200; below, 300 and -5 are
        // clamped to 255 and 0.
        info.averaging = 0;
        info.smoothing = 250;
        // A count of -1 is shown as 0, and the empty third argument is shown as the not-captured
        // text with role pending.
        bar.setDevice(info, -1, QString(), QStringLiteral("失效"));
        QCOMPARE(bar.averaging(), 1);
        QCOMPARE(bar.smoothing(), 200);
        QCOMPARE(field(bar, "SpectrometerQuickAveragingInput")->text(), QStringLiteral("1"));
        QCOMPARE(field(bar, "SpectrometerQuickSmoothingInput")->text(), QStringLiteral("200"));
        QCOMPARE(field(bar, "SpectrometerQuickSmoothingInput")->toolTip(), QStringLiteral("点击设置平滑次数，范围 0 - 200"));
        const auto labels = statusLabels(bar);
        // Roles are exposed as a dynamic property, which a style sheet can select on.
        QCOMPARE(labels.size(), 3);
        QCOMPARE(labels[0]->text(), QStringLiteral("0"));
        QCOMPARE(labels[0]->property("statusRole").toString(), QStringLiteral("neutral"));
        QCOMPARE(labels[1]->text(), QStringLiteral("未采集"));
        QCOMPARE(labels[1]->property("statusRole").toString(), QStringLiteral("pending"));
        QCOMPARE(labels[1]->toolTip(), QStringLiteral("暗背景状态"));
        QCOMPARE(labels[2]->property("statusRole").toString(), QStringLiteral("invalid"));

        info.averaging = 300;
        info.smoothing = -5;
        bar.setDevice(info, 7, QStringLiteral("已采集"), QStringLiteral("已采集"));
        QCOMPARE(bar.averaging(), 255);
        QCOMPARE(bar.smoothing(), 0);
        QCOMPARE(labels[0]->text(), QStringLiteral("7"));
        QCOMPARE(labels[1]->property("statusRole").toString(), QStringLiteral("success"));
        // A real device record enables all three fields.
        for (const char *name : {"SpectrometerQuickIntegrationInput", "SpectrometerQuickAveragingInput",
                                 "SpectrometerQuickSmoothingInput"})
            QVERIFY(field(bar, name)->isEnabled());
    }

    // The main window hands the bar the record after every frame, when
    // mostly the count changes: a status label is styled anew only when its
    // role changes (styling it costs more than the rest of the loop's own
    // work per frame).
    void unchangedStatusIsNotRestyled()
    {
        CountingStyle style;   // outlives the bar
        SpectrometerQuickSettingsBar bar;
        bar.setDevice(device(), 0, QStringLiteral("已采集"), QStringLiteral("未采集"));
        const auto labels = statusLabels(bar);
        QCOMPARE(labels.size(), 3);
        for (QLabel *label : labels)
            label->setStyle(&style);
        // Zeroed after setStyle, since applying the style polishes each label once.
        style.polished = 0;
        for (int count = 1; count <= 10; ++count)
            bar.setDevice(device(), count, QStringLiteral("已采集"), QStringLiteral("未采集"));
        QCOMPARE(style.polished, 0);
        QCOMPARE(labels[0]->text(), QStringLiteral("10"));

        // The fourth argument turns the second status to the invalid text, changing that label's
        // role, so it must be restyled.
        bar.setDevice(device(), 11, QStringLiteral("已采集"), QStringLiteral("失效"));
        QCOMPARE(labels[2]->text(), QStringLiteral("失效"));
        QCOMPARE(labels[2]->property("statusRole").toString(), QStringLiteral("invalid"));
        QVERIFY(style.polished > 0);
        // Each label goes back to the application style before the test ends.
        for (QLabel *label : labels)
            label->setStyle(nullptr);
    }

    // The count changes with every frame: showing it never asks the top
    // tool area for a new layout (which costs more than the loop's own work
    // per frame), and any count up to nine digits fits its field.
    void countChangesDoNotRelayout()
    {
        // The bar sits in a horizontal layout beside a stretch, so any change in its size hint
        // would post a layout request to the host.
        QWidget host;
        auto *layout = new QHBoxLayout(&host);
        auto *bar = new SpectrometerQuickSettingsBar(&host);
        layout->addWidget(bar);
        layout->addStretch();
        bar->setDevice(device(), 0, QStringLiteral("已采集"), QStringLiteral("未采集"));
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The short wait lets the layout and polish work from showing the window settle before
        // counting starts.
        QTest::qWait(50);

        LayoutRequestCounter requests;
        for (int count = 1; count <= 30; ++count) {
            // Counts run from 37 to 1110, so the digit count changes during the loop.
            bar->setDevice(device(), count * 37, QStringLiteral("已采集"), QStringLiteral("未采集"));
            QCoreApplication::processEvents();
        }
        bar->setDevice(device(), 123456789, QStringLiteral("已采集"), QStringLiteral("未采集"));
        QCoreApplication::processEvents();
        // No layout request at all, even as the count grew from one digit to nine.
        QCOMPARE(requests.count, 0);
        QLabel *count = statusLabels(*bar).first();
        QCOMPARE(count->text(), QStringLiteral("123456789"));
        // The label's width, set before the count grew, must already hold the nine-digit text, so
        // it is not clipped even though nothing was laid out again.
        QVERIFY2(count->sizeHint().width() <= count->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(count->sizeHint().width()).arg(count->width())));
    }

    void statusRoles_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("role");
        // As the rows show, the invalid word wins over captured, text holding both captured and
        // not-captured counts as pending, and anything unrecognised is pending.
        QTest::newRow("captured") << QStringLiteral("已采集") << QStringLiteral("success");
        QTest::newRow("both words") << QStringLiteral("已采集/未采集") << QStringLiteral("pending");
        QTest::newRow("invalid beside captured") << QStringLiteral("已采集(失效)") << QStringLiteral("invalid");
        QTest::newRow("not captured") << QStringLiteral("未采集") << QStringLiteral("pending");
        QTest::newRow("other") << QStringLiteral("unknown") << QStringLiteral("pending");
    }
    void statusRoles()
    {
        QFETCH(QString, status);
        QTEST(quickStatusRole(status), "role");
    }

    void integrationTextPerUnit_data()
    {
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        // Device 0.5 ms within 0.1..60000 ms: seconds show six decimals, microseconds and
        // milliseconds three, and the tooltip gives the value and device range in the chosen unit.
        QTest::newRow("seconds") << 2 << QStringLiteral("0.000500")
                                 << QStringLiteral("点击设置积分时间\n当前值：0.000500 s\n设备范围：0.000100 - 60.000000 s");
        QTest::newRow("microseconds") << 0 << QStringLiteral("500.000")
                                      << QStringLiteral("点击设置积分时间\n当前值：500.000 us\n设备范围：100.000 - 60000000.000 us");
        QTest::newRow("milliseconds") << 1 << QStringLiteral("0.500")
                                      << QStringLiteral("点击设置积分时间\n当前值：0.500 ms\n设备范围：0.100 - 60000.000 ms");
    }
    void integrationTextPerUnit()
    {
        QFETCH(int, unit);
        SpectrometerQuickSettingsBar bar;
        bar.setDevice(device(0.5, 0.1, 60000), 0, QString(), QString());
        auto *selector = bar.findChild<QComboBox *>(QStringLiteral("SpectrometerQuickIntegrationUnit"));
        // Selecting the unit in the combo box is enough to switch the bar and store the choice.
        selector->setCurrentIndex(selector->findData(unit));
        QCOMPARE(bar.unit(), unit);
        QTEST(field(bar, "SpectrometerQuickIntegrationInput")->text(), "text");
        QTEST(field(bar, "SpectrometerQuickIntegrationInput")->toolTip(), "toolTip");
        // The unit is remembered for the next bar.
        SpectrometerQuickSettingsBar next;
        QCOMPARE(next.unit(), unit);
        // The value itself stays in milliseconds whatever unit is shown.
        QCOMPARE(bar.integrationTimeMs(), 0.5);
    }

    void noDeviceState()
    {
        ScriptedBar bar;
        bar.setDevice(device(), 4, QStringLiteral("已采集"), QStringLiteral("已采集"));
        // Clearing after a populated device shows that the no-device state overwrites values
        // already displayed.
        bar.clearDevice();
        QVERIFY(bar.serialNumber().isEmpty());
        for (const char *name : {"SpectrometerQuickIntegrationInput", "SpectrometerQuickAveragingInput",
                                 "SpectrometerQuickSmoothingInput"}) {
            QCOMPARE(field(bar, name)->text(), QStringLiteral("--"));
            QVERIFY(!field(bar, name)->isEnabled());
            QCOMPARE(field(bar, name)->toolTip(), QStringLiteral("未发现光谱仪"));
        }
        const auto labels = statusLabels(bar);
        QCOMPARE(labels[0]->text(), QStringLiteral("0"));
        QCOMPARE(labels[0]->property("statusRole").toString(), QStringLiteral("neutral"));
        QCOMPARE(labels[1]->text(), QStringLiteral("未采集"));
        QCOMPARE(labels[2]->property("statusRole").toString(), QStringLiteral("pending"));
        // Limits and values are kept for the next device.
        QCOMPARE(bar.averaging(), 2);

        // Space on a disabled field does nothing.
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        // The filter returns false for a disabled field, letting the key pass, and runs no dialog.
        QVERIFY(!bar.eventFilter(field(bar, "SpectrometerQuickAveragingInput"), &space));
        QCOMPARE(bar.dialogs, 0);
    }

    void selectSerialNumber()
    {
        ScriptedBar bar;
        bar.setDevice(device(), 0, QString(), QString());
        // Matching is case-sensitive: "vx000001" selects nothing, and the current serial is
        // cleared.
        bar.selectSerialNumber({QStringLiteral("VX000001")}, QStringLiteral("vx000001"));
        QVERIFY(bar.serialNumber().isEmpty());
        // An enabled field with an empty serial: the key is consumed, no dialog opens.
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        // Unlike the disabled case above, the filter returns true here.
        QVERIFY(bar.eventFilter(field(bar, "SpectrometerQuickAveragingInput"), &space));
        QCOMPARE(bar.dialogs, 0);
        // The wanted serial need not be first in the list.
        bar.selectSerialNumber({QStringLiteral("A"), QStringLiteral("VX000001")}, QStringLiteral("VX000001"));
        QCOMPARE(bar.serialNumber(), QStringLiteral("VX000001"));
    }

    void fieldsOpenTheirEditors()
    {
        ScriptedBar bar;
        bar.setDevice(device(), 0, QString(), QString());
        bar.show();
        // Mouse click, Return and Enter each open their field's dialog; no steps are queued, so
        // every dialog is rejected and only its title is recorded.
        QTest::mouseClick(field(bar, "SpectrometerQuickAveragingInput"), Qt::LeftButton);
        QTest::keyClick(field(bar, "SpectrometerQuickSmoothingInput"), Qt::Key_Return);
        QTest::keyClick(field(bar, "SpectrometerQuickIntegrationInput"), Qt::Key_Enter);
        QTest::keyClick(field(bar, "SpectrometerQuickIntegrationInput"), Qt::Key_A);   // not an opener
        // Three titles in order: the A key opened nothing.
        QCOMPARE(bar.titles,
                 QStringList({QStringLiteral("设置平均次数"), QStringLiteral("设置平滑次数"), QStringLiteral("设置积分时间")}));
    }

    void averagingAndSmoothingDialogs()
    {
        ScriptedBar bar;
        bar.setDevice(device(), 0, QString(), QString());
        QSignalSpy averaging(&bar, &SpectrometerQuickSettingsBar::averagingTimeChanged);
        QSignalSpy smoothing(&bar, &SpectrometerQuickSettingsBar::smoothingTimeChanged);
        bool rangeChecked = false;
        // The averaging dialog must open at the current value 2 within 1..255 before the step sets
        // 16.
        bar.steps << [&](QDialog *dialog) {
            auto *spin = dialog->findChild<QSpinBox *>();
            rangeChecked = spin->minimum() == 1 && spin->maximum() == 255 && spin->value() == 2;
            spin->setValue(16);
            return int(QDialog::Accepted);
        };
        bar.editAveraging();
        QVERIFY(rangeChecked);
        QCOMPARE(averaging.count(), 1);
        // The signal carries the serial number first, then the new value.
        QCOMPARE(averaging.at(0).at(0).toString(), QStringLiteral("VX000001"));
        QCOMPARE(averaging.at(0).at(1).toInt(), 16);
        QCOMPARE(field(bar, "SpectrometerQuickAveragingInput")->text(), QStringLiteral("16"));

        // Accepting the unchanged 16, then rejecting after typing 40, must emit nothing more and
        // leave averaging at 16.
        bar.steps << acceptValue(16);   // unchanged
        bar.editAveraging();
        bar.steps << [](QDialog *dialog) {
            dialog->findChild<QSpinBox *>()->setValue(40);
            return int(QDialog::Rejected);   // Escape
        };
        bar.editAveraging();
        QCOMPARE(averaging.count(), 1);
        QCOMPARE(bar.averaging(), 16);

        bar.steps << [&](QDialog *dialog) {
            auto *spin = dialog->findChild<QSpinBox *>();
            // The smoothing dialog's range is 0..200, matching the clamp in setDevice.
            rangeChecked = spin->minimum() == 0 && spin->maximum() == 200;
            spin->setValue(5);
            return int(QDialog::Accepted);
        };
        bar.editSmoothing();
        QVERIFY(rangeChecked);
        QCOMPARE(smoothing.count(), 1);
        QCOMPARE(smoothing.at(0).at(1).toInt(), 5);
    }

    void integrationDialogEmitsMilliseconds()
    {
        // With microseconds stored, the dialog shows 10 ms as 10000.000 and the 60000 ms maximum
        // as 60000000.
        storeUnit(QStringLiteral("us"));
        ScriptedBar bar;
        bar.setDevice(device(10, 1, 60000), 0, QString(), QString());
        QSignalSpy changed(&bar, &SpectrometerQuickSettingsBar::integrationTimeChanged);
        QString shownValue;
        double upperBound = 0;
        bar.steps << [&](QDialog *dialog) {
            auto *spin = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("SpectrometerQuickDialogValue"));
            shownValue = spin->text();
            upperBound = spin->maximum();
            // The lower bound is 0.001 ms, not the device minimum.
            if (!qFuzzyCompare(spin->minimum(), 1.0))
                return int(QDialog::Rejected);
            // 2500 us leaves the bar as 2.5 ms in the signal.
            spin->setValue(2500);
            return int(QDialog::Accepted);
        };
        bar.editIntegrationTime();
        QCOMPARE(shownValue, QStringLiteral("10000.000"));
        QCOMPARE(upperBound, 60000000.0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(1).toDouble(), 2.5);
        QCOMPARE(field(bar, "SpectrometerQuickIntegrationInput")->text(), QStringLiteral("2500.000"));

        // The same value again emits nothing.
        bar.steps << acceptValue(2500);
        bar.editIntegrationTime();
        QCOMPARE(changed.count(), 1);
    }

    void integrationBelowMinimumReopens()
    {
        ScriptedModal modal;
        ScriptedBar bar;
        bar.setDevice(device(10, 1, 60000), 0, QString(), QString());
        QSignalSpy changed(&bar, &SpectrometerQuickSettingsBar::integrationTimeChanged);
        // 0.5 ms is below the 1 ms minimum: the bar warns once and reopens the dialog, where 3 ms
        // is accepted.
        bar.steps << acceptValue(0.5) << acceptValue(3);
        bar.editIntegrationTime();
        QCOMPARE(bar.dialogs, 2);
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().title, QStringLiteral("积分时间过小"));
        QCOMPARE(modal.last().text, QStringLiteral("当前光谱仪的最短积分时间为 1 ms，\n不能设置 0.5 ms。请重新输入。"));
        QCOMPARE(modal.last().buttonTexts, QStringList{QStringLiteral("确 定")});
        QCOMPARE(modal.last().icon, QMessageBox::Warning);
        // Only the accepted 3 ms is emitted; the refused 0.5 never is.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(1).toDouble(), 3.0);
    }

    void unitChangedInsideDialogThenCancelled()
    {
        ScriptedBar bar;
        bar.setDevice(device(10, 1, 60000), 0, QString(), QString());
        QSignalSpy changed(&bar, &SpectrometerQuickSettingsBar::integrationTimeChanged);
        QString converted;
        bar.steps << [&](QDialog *dialog) {
            auto *unitBox = dialog->findChild<QComboBox *>(QStringLiteral("SpectrometerQuickDialogUnit"));
            // Switching the dialog's unit to seconds converts the shown 10 ms to 0.010000 at once.
            unitBox->setCurrentIndex(unitBox->findData(int(UnitSeconds)));
            converted = dialog->findChild<QDoubleSpinBox *>()->text();
            return int(QDialog::Rejected);
        };
        bar.editIntegrationTime();
        QCOMPARE(converted, QStringLiteral("0.010000"));
        // Though the dialog is cancelled, the unit change stays: the bar, its selector and the
        // stored setting all move to seconds, while the value remains 10 ms and nothing is
        // emitted.
        QCOMPARE(bar.unit(), int(UnitSeconds));
        QCOMPARE(field(bar, "SpectrometerQuickIntegrationInput")->text(), QStringLiteral("0.010000"));
        QCOMPARE(bar.findChild<QComboBox *>(QStringLiteral("SpectrometerQuickIntegrationUnit"))->currentData().toInt(),
                 int(UnitSeconds));
        auto settings = userSettings();
        QCOMPARE(settings->value(QStringLiteral("ui/integrationTimeUnit")).toString(), QStringLiteral("s"));
        QCOMPARE(bar.integrationTimeMs(), 10.0);
        QCOMPARE(changed.count(), 0);
    }

    void valueDialogPlacement()
    {
        QWidget host;
        // Host at the origin and an 80 by 28 anchor at (10,10): with room to spare the 200 by 120
        // dialog's top-left goes to the anchor's bottom-right corner.
        host.setGeometry(0, 0, 300, 100);
        auto *anchor = new QLineEdit(&host);
        anchor->setGeometry(10, 10, 80, 28);
        host.show();
        QDialog dialog;
        dialog.setFixedSize(200, 120);
        placeQuickValueDialog(&dialog, anchor);
        const QPoint bottomRight = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height()));
        QCOMPARE(dialog.pos(), bottomRight);

        // Near the right and bottom edges of the screen it flips left and up.
        const QRect area = anchor->screen()->availableGeometry();
        // Leaves only 100 by 60 pixels to the available area's bottom-right, too little for the
        // dialog in either direction.
        host.move(area.right() - 100, area.bottom() - 60);
        placeQuickValueDialog(&dialog, anchor);
        const QPoint topLeft = anchor->mapToGlobal(QPoint(0, 0));
        // Flipped: the dialog's right edge meets the anchor's right edge and its bottom meets the
        // anchor's top, each clamped so it does not start before the area's left or top.
        QCOMPARE(dialog.x(), std::max(topLeft.x() + anchor->width() - 200, area.x()));
        QCOMPARE(dialog.y(), std::max(topLeft.y() - 120, area.y()));
    }
};

ORV_TEST_MAIN(TestQuickSettingsBar)
#include "tst_quicksettingsbar.moc"
