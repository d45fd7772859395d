/*
 * Tests DisplayPreferences: wavelength-range and metric-pair validation, metric key texts,
 * sanitising a stored value map against a fallback, and writing and reading the Display group.
 * Each test function gets a fresh TestSandbox from init, and the round-trip test checks that the
 * settings file lies under that sandbox. Sanitising returns either a fully checked record or the
 * whole fallback, never a mix. Writing refuses any invalid record and keeps other keys in the
 * group.
 */
#include "dialogs/DisplayPreferences.h"
#include "tests/support/TestMain.h"
#include "tests/support/TestSandbox.h"

#include <QFile>
#include <QSettings>

#include <limits>
#include <memory>

using namespace DisplayPreferences;
using MetricList = QList<EqeMetric>;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Opens native user-scope settings under the names the test reads back from.
QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                     QStringLiteral("Orvanta"));
}

// Keys are relative to the Display group, as the written store at the round-trip test shows.
QVariantMap completeMap(const QVariant &start, const QVariant &end, const QVariant &a, const QVariant &b)
{
    return {{QStringLiteral("Spectrum/StartNm"), start},
            {QStringLiteral("Spectrum/EndNm"), end},
            {QStringLiteral("EQE/MetricA"), a},
            {QStringLiteral("EQE/MetricB"), b}};
}

// Casts any int, so out-of-range metrics such as -1, 4 or 7 can be tested.
EqeMetric m(int v) { return static_cast<EqeMetric>(v); }
} // namespace

// Validation of ranges, pairs and key texts, the sanitiser of stored values,
// and the stored group itself in a private settings store.
class TestDisplayPreferences : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test function; assigning a new sandbox destroys the one from the previous
    // test.
    void init() { m_sandbox = std::make_unique<TestSandbox>(); }

    void defaults()
    {
        const Settings s = defaultSettings(400, 700);
        QCOMPARE(s.spectrumStartNm, 400.0);
        QCOMPARE(s.spectrumEndNm, 700.0);
        QCOMPARE(s.eqeMetrics, (MetricList{Luminance, PeakWavelength}));
        QVERIFY(isValidSettings(s));
        // The zero-filled record has start equal to end and no metrics, so it fails validation.
        QVERIFY(!isValidSettings(Settings{}));   // the zero-filled record means "nothing stored"
    }

    void wavelengthRange_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<bool>("valid");
        QTest::newRow("normal") << 380.0 << 780.0 << true;
        QTest::newRow("equal") << 500.0 << 500.0 << false;
        QTest::newRow("reversed") << 600.0 << 500.0 << false;
        // A negative start is accepted: only finiteness and start < end are required.
        QTest::newRow("negative start") << -5.0 << 10.0 << true;
        QTest::newRow("nan end") << 400.0 << kNaN << false;
        QTest::newRow("nan start") << kNaN << 400.0 << false;
        QTest::newRow("infinite end") << 400.0 << kInf << false;
        QTest::newRow("minus infinite start") << -kInf << 400.0 << false;
    }
    void wavelengthRange()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(bool, valid);
        QCOMPARE(isValidWavelengthRange(start, end), valid);
    }

    void metricPair_data()
    {
        QTest::addColumn<MetricList>("metrics");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << MetricList{} << false;
        QTest::newRow("one") << MetricList{Luminance} << false;
        QTest::newRow("same twice") << MetricList{m(2), m(2)} << false;
        QTest::newRow("three") << MetricList{Luminance, Radiance, CurrentEfficiency} << false;
        // Only metrics 0 to 3 are valid, matching the four keys checked in metricKeys.
        QTest::newRow("holds 4") << MetricList{Luminance, m(4)} << false;
        QTest::newRow("holds -1") << MetricList{m(-1), Luminance} << false;
        // Any order of two distinct valid metrics is accepted.
        QTest::newRow("3 then 0") << MetricList{m(3), m(0)} << true;
        QTest::newRow("default pair") << MetricList{Luminance, PeakWavelength} << true;
    }
    void metricPair()
    {
        QFETCH(MetricList, metrics);
        QFETCH(bool, valid);
        QCOMPARE(isValidMetricPair(metrics), valid);
    }

    void metricKeys()
    {
        const QStringList keys{"luminance", "radiance", "ce", "peak_wavelength"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(metricKey(m(i)), keys.at(i));
            bool ok = false;
            QCOMPARE(metricFromKey(keys.at(i), &ok), m(i));
            QVERIFY(ok);
        }
        QVERIFY(metricKey(m(7)).isNull());
        QVERIFY(metricKey(m(-1)).isNull());
        // Keys must match exactly: no case folding and no trimming.
        for (const QString &bad : {QStringLiteral("Luminance"), QStringLiteral(" luminance"),
                                   QStringLiteral("luminance "), QStringLiteral(""), QStringLiteral("CE")}) {
            bool ok = true;
            metricFromKey(bad, &ok);
            QVERIFY2(!ok, qPrintable(bad));
        }
    }

    void sanitize_data()
    {
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<bool>("accepted");
        const Settings fallback{1, 2, {Radiance, Luminance}};
        QTest::newRow("complete") << completeMap(450.5, 650, "radiance", "ce") << true;
        // Numbers stored as text are parsed, but booleans, non-numeric text and "inf" are
        // rejected.
        QTest::newRow("numbers as text") << completeMap("450.5", "650", "radiance", "ce") << true;
        QTest::newRow("empty map") << QVariantMap{} << false;
        QVariantMap missing = completeMap(450.5, 650, "radiance", "ce");
        missing.remove(QStringLiteral("EQE/MetricB"));
        QTest::newRow("missing MetricB") << missing << false;
        QTest::newRow("invalid variant") << completeMap(QVariant(), 650, "radiance", "ce") << false;
        QTest::newRow("bool start") << completeMap(true, 650, "radiance", "ce") << false;
        QTest::newRow("bool end") << completeMap(450, false, "radiance", "ce") << false;
        QTest::newRow("start abc") << completeMap("abc", 650, "radiance", "ce") << false;
        QTest::newRow("start equals end") << completeMap(500, 500, "radiance", "ce") << false;
        QTest::newRow("reversed") << completeMap(700, 500, "radiance", "ce") << false;
        QTest::newRow("infinite end") << completeMap(400, kInf, "radiance", "ce") << false;
        QTest::newRow("inf as text") << completeMap(400, "inf", "radiance", "ce") << false;
        QTest::newRow("equal metrics") << completeMap(400, 700, "ce", "ce") << false;
        QTest::newRow("unknown metric") << completeMap(400, 700, "ce", "eqe") << false;
        // Metrics are accepted only as key texts, never as their numeric values.
        QTest::newRow("metric as number") << completeMap(400, 700, 0, 3) << false;
    }
    void sanitize()
    {
        QFETCH(QVariantMap, values);
        QFETCH(bool, accepted);
        const Settings fallback{1, 2, {Radiance, Luminance}};
        const Settings out = sanitizeDisplayPreset(values, fallback);
        // Every accepted row holds 450.5, 650, radiance and ce. Any rejection must return the
        // fallback whole.
        if (accepted) {
            QCOMPARE(out.spectrumStartNm, 450.5);
            QCOMPARE(out.spectrumEndNm, 650.0);
            QCOMPARE(out.eqeMetrics, (MetricList{Radiance, CurrentEfficiency}));
        } else {
            QVERIFY(out == fallback);
        }
    }

    void sanitizeKeepsStoredOrder()
    {
        // The stored order is kept, not sorted: peak_wavelength stays first.
        const Settings out = sanitizeDisplayPreset(completeMap(380, 780, "peak_wavelength", "luminance"), {});
        QCOMPARE(out.eqeMetrics, (MetricList{PeakWavelength, Luminance}));
    }

    void storedGroupRoundTrip()
    {
        {
            QSettings s = store();
            // A foreign key in the Display group must survive the write, so writing does not clear
            // the group.
            s.setValue(QStringLiteral("Display/Other"), QStringLiteral("kept"));
        }
        const Settings record{450.5, 650, {Radiance, CurrentEfficiency}};
        QVERIFY(writeStoredSettings(record));

        QSettings s = store();
        QVERIFY2(s.fileName().startsWith(m_sandbox->root()), qPrintable(s.fileName()));
        QCOMPARE(s.value(QStringLiteral("Display/Spectrum/StartNm")).toDouble(), 450.5);
        QCOMPARE(s.value(QStringLiteral("Display/Spectrum/EndNm")).toDouble(), 650.0);
        QCOMPARE(s.value(QStringLiteral("Display/EQE/MetricA")).toString(), QStringLiteral("radiance"));
        QCOMPARE(s.value(QStringLiteral("Display/EQE/MetricB")).toString(), QStringLiteral("ce"));
        QCOMPARE(s.value(QStringLiteral("Display/Other")).toString(), QStringLiteral("kept"));

        // Starts at AccessError so that reading NoError shows the status was really set.
        QSettings::Status status = QSettings::AccessError;
        const QVariantMap values = readStoredValues(&status);
        QCOMPARE(status, QSettings::NoError);
        QCOMPARE(values.size(), 4);
        QVERIFY(sanitizeDisplayPreset(values, {}) == record);
    }

    void absentGroupReadsAsNothing()
    {
        const QVariantMap values = readStoredValues();
        // Even with nothing stored, all four keys are returned, each as an invalid QVariant.
        QCOMPARE(values.size(), 4);
        for (const QVariant &v : values)
            QVERIFY(!v.isValid());
        QVERIFY(!isValidSettings(sanitizeDisplayPreset(values, {})));
    }

    void invalidRecordIsNeverWritten()
    {
        // Rejects a reversed range, a repeated metric and the zero-filled record; none of them may
        // create the Display group.
        QVERIFY(!writeStoredSettings(Settings{700, 500, {Luminance, Radiance}}));
        QVERIFY(!writeStoredSettings(Settings{400, 500, {Luminance, Luminance}}));
        QVERIFY(!writeStoredSettings(Settings{}));
        QSettings s = store();
        QVERIFY(!s.childGroups().contains(QStringLiteral("Display")));
    }

    void unwritableStoreReportsFailure()
    {
        // A parent that is a regular file fails for root too.
        const QString blocker = m_sandbox->path(QStringLiteral("blocker"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Points the user settings path below a regular file, so the settings folder cannot be
        // created and the write must report failure.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker + QStringLiteral("/sub"));
        QVERIFY(!writeStoredSettings(defaultSettings(380, 780)));
    }

private:
    std::unique_ptr<TestSandbox> m_sandbox;
};

ORV_TEST_GUILESS_MAIN(TestDisplayPreferences)
#include "tst_displaypreferences.moc"
