/*
 * Exercises DisplaySettingsDialog through child widgets found by object name and through its two
 * applied signals. It covers defaults, device wavelength ranges, live validation of the wavelength
 * pair and of the two-metric EQE selection, storing and announcing on apply, save failures, and
 * discarding of unapplied edits. A message handler installed for the whole run collects warning
 * text into g_log, so tests can count lines tagged [DISPLAY]. init gives each test a new
 * TestSandbox and empties that log. Tests seed or inspect the stored record through store(),
 * before building a dialog or after an apply.
 */
#include "dialogs/DisplayPreferences.h"
#include "dialogs/DisplaySettingsDialog.h"
#include "dialogs/DisplaySettingsPage.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestSandbox.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

using namespace DisplayPreferences;
using MetricList = QList<EqeMetric>;

namespace {
// Warning texts gathered by captureMessages. It is emptied in init, so each count of [DISPLAY]
// lines sees only the current test's warnings.
QStringList g_log;
// The handler that was active before initTestCase. Messages are passed on to it so normal output
// still appears, and cleanupTestCase reinstalls it.
QtMessageHandler g_previousHandler = nullptr;

void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Only warnings are kept, so a [DISPLAY] line found in g_log was logged at warning level.
    if (type == QtWarningMsg)
        g_log << text;
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

// Opens the native user-scope settings under the names the dialog is expected to use. A new object
// is returned per call, so each check reads through its own instance.
QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                     QStringLiteral("Orvanta"));
}

// The page's controls, found by their object names.
struct Controls
{
    // Any lookup yields null when no child has that name. complete() checks that all twelve were
    // found, and ticked, enabled and red dereference the pointers assuming it passed.
    explicit Controls(QWidget *dialog)
    {
        page = dialog->findChild<DisplaySettingsPage *>(QStringLiteral("displaySettingsPage"));
        start = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("displaySettingsStartWavelength"));
        end = dialog->findChild<QDoubleSpinBox *>(QStringLiteral("displaySettingsEndWavelength"));
        fullRange = dialog->findChild<QPushButton *>(QStringLiteral("displaySettingsDeviceRangeButton"));
        apply = dialog->findChild<QPushButton *>(QStringLiteral("displaySettingsApplyButton"));
        close = dialog->findChild<QPushButton *>(QStringLiteral("displaySettingsCloseButton"));
        count = dialog->findChild<QLabel *>(QStringLiteral("displaySettingsSelectionCount"));
        validation = dialog->findChild<QLabel *>(QStringLiteral("displaySettingsValidationLabel"));
        luminance = dialog->findChild<QCheckBox *>(QStringLiteral("displaySettingsMetricLuminance"));
        radiance = dialog->findChild<QCheckBox *>(QStringLiteral("displaySettingsMetricRadiance"));
        ce = dialog->findChild<QCheckBox *>(QStringLiteral("displaySettingsMetricCE"));
        peak = dialog->findChild<QCheckBox *>(QStringLiteral("displaySettingsMetricPeakWavelength"));
    }
    bool complete() const
    {
        return page && start && end && fullRange && apply && close && count && validation && luminance && radiance
               && ce && peak;
    }
    // Order is luminance, radiance, CE, peak wavelength, the box order the tests compare against.
    // For example, the default pair gives {true, false, false, true}.
    QList<bool> ticked() const
    {
        return {luminance->isChecked(), radiance->isChecked(), ce->isChecked(), peak->isChecked()};
    }
    QList<bool> enabled() const
    {
        return {luminance->isEnabled(), radiance->isEnabled(), ce->isEnabled(), peak->isEnabled()};
    }
    // The error state is detected by the red colour in the label's style sheet, not by its text.
    bool red() const { return validation->styleSheet().contains(QStringLiteral("#C43D3D")); }

    DisplaySettingsPage *page = nullptr;
    QDoubleSpinBox *start = nullptr, *end = nullptr;
    QPushButton *fullRange = nullptr, *apply = nullptr, *close = nullptr;
    QLabel *count = nullptr, *validation = nullptr;
    QCheckBox *luminance = nullptr, *radiance = nullptr, *ce = nullptr, *peak = nullptr;
};

// Records the dialog's two signals in the order they arrive.
struct Announcements
{
    // The dialog is the context object of both connections, so they end when it is destroyed.
    // Metrics are formatted as their integer values, so Radiance then CurrentEfficiency is
    // recorded as "eqe 1 2", and Luminance with PeakWavelength as "eqe 0 3".
    explicit Announcements(DisplaySettingsDialog *d)
    {
        QObject::connect(d, &DisplaySettingsDialog::spectrumDisplayRangeApplied, d,
                         [this](double s, double e) { seen << QStringLiteral("range %1 %2").arg(s).arg(e); });
        QObject::connect(d, &DisplaySettingsDialog::eqeCurveSelectionApplied, d,
                         [this](EqeMetric a, EqeMetric b) { seen << QStringLiteral("eqe %1 %2").arg(a).arg(b); });
    }
    QStringList seen;
};
} // namespace

// The display settings dialog: defaults, device ranges, live validation,
// apply (stored, announced), save failures and discarding unapplied edits.
class TestDisplaySettingsDialog : public QObject
{
    Q_OBJECT
private slots:
    // Installed once, before any dialog is built, so warnings from the very first construction are
    // captured.
    void initTestCase() { g_previousHandler = qInstallMessageHandler(captureMessages); }
    void cleanupTestCase() { qInstallMessageHandler(g_previousHandler); }
    void init()
    {
        // A new sandbox for each test; the assignment releases the previous one. Tests that expect
        // nothing stored start from this point.
        m_sandbox = std::make_unique<TestSandbox>();
        g_log.clear();
    }

    void firstShowingShowsDefaults()
    {
        DisplaySettingsDialog d;
        QCOMPARE(d.objectName(), QStringLiteral("DisplaySettingsDialog"));
        QCOMPARE(d.windowTitle(), QStringLiteral("显示设置"));
        QCOMPARE(d.minimumSize(), QSize(560, 390));
        Controls c(&d);
        QVERIFY(c.complete());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The size after showing differs from the minimum checked above, so the initial size is
        // set apart from the minimum size.
        QCOMPARE(d.size(), QSize(650, 430));

        QCOMPARE(c.start->text(), QStringLiteral("380.00"));
        QCOMPARE(c.end->text(), QStringLiteral("780.00"));
        // The default pair is luminance and peak wavelength. With two ticked, the other two boxes
        // are disabled so a third cannot be added.
        QCOMPARE(c.ticked(), (QList<bool>{true, false, false, true}));
        QCOMPARE(c.enabled(), (QList<bool>{true, false, false, true}));
        QCOMPARE(c.count->text(), QStringLiteral("已选择 2/2"));
        QCOMPARE(c.validation->text(), QStringLiteral(" "));
        QVERIFY(!c.red());
        QVERIFY(c.apply->isEnabled());
        // No device range has been given yet, so the full-range button stays off.
        QVERIFY(!c.fullRange->isEnabled());
        QVERIFY(d.currentPreferences() == defaultSettings(380, 780));
        QVERIFY(g_log.isEmpty());   // nothing stored is the normal first start
    }

    void deviceRangeWithoutStoredSettings()
    {
        DisplaySettingsDialog d;
        // A temporary Controls is used only to reach the page. The spy shows that
        // setDeviceWavelengthRange changes the spin boxes without emitting draftChanged.
        QSignalSpy drafts(Controls(&d).page, &DisplaySettingsPage::draftChanged);
        Announcements ann(&d);
        Controls c(&d);
        d.setDeviceWavelengthRange(339.5, 1020, true);
        QCOMPARE(c.start->text(), QStringLiteral("339.50"));
        QCOMPARE(c.end->text(), QStringLiteral("1020.00"));
        QVERIFY(c.fullRange->isEnabled());
        QVERIFY(d.currentPreferences() == defaultSettings(339.5, 1020));
        QCOMPARE(drafts.count(), 0);
        QVERIFY(ann.seen.isEmpty());
        // Adopting a device range writes nothing to the store; only an apply does.
        QVERIFY(!store().childGroups().contains(QStringLiteral("Display")));

        // An invalid range afterwards: button off, back to 380-780.
        d.setDeviceWavelengthRange(900, 400, true);
        QVERIFY(!c.fullRange->isEnabled());
        QCOMPARE(c.start->value(), 380.0);
        QCOMPARE(c.end->value(), 780.0);

        // A range of the caller's own (not a device) sets the values but not the button.
        d.setDeviceWavelengthRange(400, 700, false);
        QVERIFY(!c.fullRange->isEnabled());
        QCOMPARE(c.start->value(), 400.0);
        QCOMPARE(c.end->value(), 700.0);
    }

    void storedSettingsWinOverDeviceRange()
    {
        // The record is written before the dialog exists, so the constructor loads it. The device
        // range below then only enables the button and leaves the stored values in place.
        const Settings stored{450, 650, {Radiance, CurrentEfficiency}};
        QVERIFY(writeStoredSettings(stored));
        DisplaySettingsDialog d;
        Controls c(&d);
        QVERIFY(d.currentPreferences() == stored);
        d.setDeviceWavelengthRange(339.5, 1020, true);
        QVERIFY(c.fullRange->isEnabled());
        QCOMPARE(c.start->value(), 450.0);
        QCOMPARE(c.end->value(), 650.0);
        QCOMPARE(c.ticked(), (QList<bool>{false, true, true, false}));
        QVERIFY(d.currentPreferences() == stored);
    }

    void liveValidationOfThePair()
    {
        DisplaySettingsDialog d;
        Controls c(&d);
        QSignalSpy drafts(c.page, &DisplaySettingsPage::draftChanged);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));

        // click() on a disabled box has no effect, so no draft is emitted.
        c.radiance->click();   // disabled: a third box cannot be ticked
        QVERIFY(!c.radiance->isChecked());
        QCOMPARE(drafts.count(), 0);

        // Unticking peak leaves one metric. Below two, all four boxes become enabled, the pair
        // error is shown in red, and apply is turned off.
        c.peak->click();
        QCOMPARE(drafts.count(), 1);
        QCOMPARE(c.enabled(), (QList<bool>{true, true, true, true}));
        QCOMPARE(c.count->text(), QStringLiteral("已选择 1/2"));
        QCOMPARE(c.validation->text(), QStringLiteral("EQE模块必须恰好选择 2 项。"));
        QVERIFY(c.red());
        QVERIFY(!c.apply->isEnabled());

        // Ticking CE restores a pair, so radiance and peak are disabled again. selectedMetrics
        // lists the pair in box order: luminance, then CE.
        c.ce->click();
        QCOMPARE(c.enabled(), (QList<bool>{true, false, true, false}));
        QCOMPARE(c.count->text(), QStringLiteral("已选择 2/2"));
        QCOMPARE(c.validation->text(), QStringLiteral(" "));
        QVERIFY(!c.red());
        QVERIFY(c.apply->isEnabled());
        QCOMPARE(c.page->selectedMetrics(), (MetricList{Luminance, CurrentEfficiency}));
    }

    void liveValidationShowsBothErrors()
    {
        DisplaySettingsDialog d;
        Controls c(&d);
        // The dialog is never shown here, yet validation still runs on each value change.
        c.start->setValue(800);
        QCOMPARE(c.validation->text(), QStringLiteral("起始波长必须小于结束波长。"));
        c.end->setValue(500);
        c.peak->click();
        // When both checks fail, the two messages are joined by one space, with the range message
        // first.
        QCOMPARE(c.validation->text(), QStringLiteral("起始波长必须小于结束波长。 EQE模块必须恰好选择 2 项。"));
        QVERIFY(c.red());
        QVERIFY(!c.apply->isEnabled());
        // Both faults are cleared: end 900 is above start 800, and ticking radiance beside
        // luminance restores a pair. Apply is enabled again.
        c.end->setValue(900);
        c.radiance->click();
        QVERIFY(c.apply->isEnabled());
    }

    void fullRangeButton()
    {
        DisplaySettingsDialog d;
        Controls c(&d);
        d.setDeviceWavelengthRange(339.5, 1020, true);
        QSignalSpy drafts(c.page, &DisplaySettingsPage::draftChanged);
        // When the values already equal the device range, pressing the button emits no draft.
        c.fullRange->click();            // values equal the device range already
        QCOMPARE(drafts.count(), 0);
        c.start->setValue(400);
        c.end->setValue(300);            // invalid range
        QVERIFY(!c.apply->isEnabled());
        drafts.clear();
        c.fullRange->click();
        // Both spin boxes change, yet the page reports a single draft.
        QCOMPARE(drafts.count(), 1);     // once, not once per spin box
        QCOMPARE(c.start->value(), 339.5);
        QCOMPARE(c.end->value(), 1020.0);
        QVERIFY(c.apply->isEnabled());
    }

    void applyStoresAndAnnounces()
    {
        DisplaySettingsDialog d;
        Controls c(&d);
        Announcements ann(&d);
        // The metric type is a registered meta-type, so receivers may sit behind queued connections.
        QSignalSpy eqeSpy(&d, &DisplaySettingsDialog::eqeCurveSelectionApplied);
        QVERIFY(eqeSpy.isValid());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        c.start->setValue(450);
        c.end->setValue(650);
        // Starting from luminance and peak, unticking peak and then luminance empties the
        // selection. CE and then radiance are ticked, but the announcement lists radiance first,
        // because order follows the boxes, not the clicks.
        c.peak->click();
        c.luminance->click();
        c.ce->click();
        c.radiance->click();
        QVERIFY(c.apply->isEnabled());
        c.apply->click();

        // The range is announced before the EQE pair, and the range values appear without
        // decimals.
        QCOMPARE(ann.seen, (QStringList{QStringLiteral("range 450 650"), QStringLiteral("eqe 1 2")}));
        QCOMPARE(eqeSpy.at(0).at(0).value<EqeMetric>(), Radiance);
        QCOMPARE(eqeSpy.at(0).at(1).value<EqeMetric>(), CurrentEfficiency);
        QVERIFY(d.isVisible());
        QVERIFY(d.currentPreferences() == (Settings{450, 650, {Radiance, CurrentEfficiency}}));
        QSettings s = store();
        // Metrics are stored as lowercase key strings, such as radiance and ce, under Display/EQE.
        QCOMPARE(s.value(QStringLiteral("Display/EQE/MetricA")).toString(), QStringLiteral("radiance"));
        QCOMPARE(s.value(QStringLiteral("Display/EQE/MetricB")).toString(), QStringLiteral("ce"));
        QCOMPARE(s.value(QStringLiteral("Display/Spectrum/StartNm")).toDouble(), 450.0);

        // Every successful apply announces, also when nothing changed.
        c.apply->click();
        // The second apply adds another range line and another eqe line, giving four entries.
        QCOMPARE(ann.seen.size(), 4);

        // A new dialog (the next program run) starts from the stored record.
        DisplaySettingsDialog next;
        QVERIFY(next.currentPreferences() == d.currentPreferences());
    }

    void metricAIsTheLowerBoxInBoxOrder()
    {
        DisplaySettingsDialog d;
        Controls c(&d);
        Announcements ann(&d);
        // The first click unticks luminance. The second ticks it again after peak, which stays
        // ticked.
        c.luminance->click();   // leaves peak wavelength
        c.luminance->click();   // ticked after peak wavelength, still first in box order
        c.apply->click();
        // Luminance is 0 and peak wavelength is 3, so metric A is the earlier box whatever the
        // click order.
        QCOMPARE(ann.seen.last(), QStringLiteral("eqe 0 3"));
    }

    void refusedValuesAreNeverStored()
    {
        DisplaySettingsDialog d;
        Controls c(&d);
        Announcements ann(&d);
        c.start->setValue(800);
        c.end->setValue(500);
        QVERIFY(!c.apply->isEnabled());
        c.apply->click();          // disabled: nothing happens
        // Calling the slot directly bypasses the disabled button. The dialog still checks the
        // draft itself and refuses it.
        d.applyDisplaySettings();  // reached anyway: refused
        QVERIFY(ann.seen.isEmpty());
        QVERIFY(!store().childGroups().contains(QStringLiteral("Display")));
        QVERIFY(d.currentPreferences() == defaultSettings(380, 780));
        QVERIFY(!c.apply->isEnabled());
        // saveDisplaySettings rejects an inverted range on its own, returns false, and writes no
        // Display group.
        QVERIFY(!d.saveDisplaySettings(Settings{800, 500, {Luminance, Radiance}}));
        QVERIFY(!store().childGroups().contains(QStringLiteral("Display")));
    }

    void saveFailureKeepsStateAndBlocksApply()
    {
        DisplaySettingsDialog d;
        Controls c(&d);
        Announcements ann(&d);
        // A plain file is created where the settings path below expects a folder, so writing under
        // blocker/sub cannot succeed.
        const QString blocker = m_sandbox->path(QStringLiteral("blocker"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker + QStringLiteral("/sub"));

        c.start->setValue(400);
        c.apply->click();
        QCOMPARE(c.validation->text(), QStringLiteral("保存显示设置失败，请检查当前用户配置权限。"));
        QVERIFY(c.red());
        QVERIFY(!c.apply->isEnabled());
        QVERIFY(ann.seen.isEmpty());
        // The failed save leaves the applied preferences at their defaults and announces nothing.
        // A [DISPLAY] warning records the failure.
        QVERIFY(d.currentPreferences() == defaultSettings(380, 780));
        QVERIFY(!g_log.filter(QStringLiteral("[DISPLAY]")).isEmpty());

        c.end->setValue(781);   // any edit clears the message
        QCOMPARE(c.validation->text(), QStringLiteral(" "));
        QVERIFY(c.apply->isEnabled());
    }

    void unappliedEditsAreDiscarded_data()
    {
        // how chooses the way the dialog is hidden: the close button, close(), hide(), or the
        // Escape key.
        QTest::addColumn<int>("how");
        QTest::newRow("close button") << 0;
        QTest::newRow("close()") << 1;
        QTest::newRow("hide and show") << 2;
        QTest::newRow("escape") << 3;
    }
    void unappliedEditsAreDiscarded()
    {
        QFETCH(int, how);
        DisplaySettingsDialog d;
        Controls c(&d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        c.start->setValue(450);
        c.end->setValue(650);
        // Only the 450–650 range with the default metrics is applied. The later start change and
        // metric clicks stay pending.
        c.apply->click();
        c.start->setValue(500);
        c.peak->click();
        c.radiance->click();
        switch (how) {
        case 0: c.close->click(); break;
        case 1: d.close(); break;
        case 2: d.hide(); break;
        case 3: QTest::keyClick(&d, Qt::Key_Escape); break;
        }
        QVERIFY(!d.isVisible());
        // Showing again must bring back the applied values, not the pending edits, for every way
        // of hiding.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(c.start->value(), 450.0);
        QCOMPARE(c.end->value(), 650.0);
        QCOMPARE(c.ticked(), (QList<bool>{true, false, false, true}));
        QVERIFY(d.currentPreferences() == (Settings{450, 650, {Luminance, PeakWavelength}}));
    }

    void unusableStoredGroupFallsBackWithLogLine_data()
    {
        QTest::addColumn<QVariantMap>("group");
        const QVariantMap good{{"Spectrum/StartNm", 450.0},
                               {"Spectrum/EndNm", 650.0},
                               {"EQE/MetricA", "radiance"},
                               {"EQE/MetricB", "ce"}};
        // Copies the good group and changes one key. An invalid QVariant removes the key instead,
        // so each row spoils exactly one value.
        auto with = [&](const QString &key, const QVariant &v) {
            QVariantMap m = good;
            if (v.isValid())
                m.insert(key, v);
            else
                m.remove(key);
            return m;
        };
        QTest::newRow("equal metrics") << with("EQE/MetricB", "radiance");
        QTest::newRow("start equals end") << with("Spectrum/EndNm", 450.0);
        QTest::newRow("start abc") << with("Spectrum/StartNm", "abc");
        QTest::newRow("missing MetricB") << with("EQE/MetricB", QVariant());
        // The capitalized spelling is treated as an unknown metric, unlike the lowercase stored
        // form.
        QTest::newRow("unknown metric") << with("EQE/MetricA", "Luminance");
        QTest::newRow("infinite end") << with("Spectrum/EndNm", "inf");
    }
    void unusableStoredGroupFallsBackWithLogLine()
    {
        QFETCH(QVariantMap, group);
        {
            QSettings s = store();
            s.beginGroup(QStringLiteral("Display"));
            for (auto it = group.cbegin(); it != group.cend(); ++it)
                s.setValue(it.key(), it.value());
        }
        DisplaySettingsDialog d;
        Controls c(&d);
        QVERIFY(d.currentPreferences() == defaultSettings(380, 780));
        // Exactly one [DISPLAY] warning is logged for an unusable group, whichever value is wrong.
        QCOMPARE(g_log.filter(QStringLiteral("[DISPLAY]")).size(), 1);
        // Without a valid stored record the device range decides the defaults.
        d.setDeviceWavelengthRange(339.5, 1020, true);
        QVERIFY(d.currentPreferences() == defaultSettings(339.5, 1020));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(c.start->value(), 339.5);
        // The unusable values stay where they are until an apply replaces them.
        QCOMPARE(store().value(QStringLiteral("Display/EQE/MetricA")), group.value(QStringLiteral("EQE/MetricA")));
        c.apply->click();
        // After apply, the stored values pass sanitizeDisplayPreset and isValidSettings, so the
        // spoiled group was overwritten.
        QVERIFY(isValidSettings(sanitizeDisplayPreset(readStoredValues(), {})));
    }

    void garbageSettingsFileFallsBack()
    {
        // Places a settings file where native-format user settings are looked up under the sandbox
        // config home.
        const QString folder = m_sandbox->configHome() + QStringLiteral("/Orvanta");
        QVERIFY(QDir().mkpath(folder));
        QFile f(folder + QStringLiteral("/Orvanta.conf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Bytes that do not form a usable settings file. The dialog must fall back to 380–780 and
        // log once.
        const char junk[] = "\xff\xfe\x00garbage[[[\n[Display]\nSpectrum\\StartNm=\x01\x02\nEQE\\MetricA=\"unterminated\n=\n";
        f.write(junk, sizeof(junk) - 1);
        f.close();
        DisplaySettingsDialog d;
        QVERIFY(d.currentPreferences() == defaultSettings(380, 780));
        QCOMPARE(g_log.filter(QStringLiteral("[DISPLAY]")).size(), 1);
    }

private:
    std::unique_ptr<TestSandbox> m_sandbox;
};

ORV_TEST_MAIN(TestDisplaySettingsDialog)
#include "tst_displaysettingsdialog.moc"
