/*
 * Tests SpectrumWorker by handing onReqDataProcess a device_info frame and reading the single
 * retDataprocess it emits. frame() builds a frame whose wavelengths run 400, 401, … nm, one per
 * sample, and run() calls the slot directly, catches the answer with a QSignalSpy and stops the
 * process if the number of emissions is not one. The cases cover the dark, power, ratio,
 * absorbance, smoothing and colour steps. Each checks the exact process_flags value and error
 * sentence a step leaves. The dark log lines are printed only when their state changes, so a
 * worker keeps state between frames. Other cases check that lists travel on shared rather than
 * copied, and that answers keep their order when the worker runs on its own thread.
 */
#include "processing/SpectralFormulas.h"
#include "processing/SpectrumMath.h"
#include "processing/SpectrumWorker.h"
#include "tests/support/SignalWait.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QThread>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Frame = SpectrumCommon::device_info;


Frame frame(const QList<double> &raw)
{
    Frame f;
    f.serial_number = "SN1";
    f.integration_time = 100.0;
    f.start_index = 0; // the colour window a page would set; the tests choose its end
    // One wavelength per sample, so the spectral lengths always match.
    for (int i = 0; i < raw.size(); ++i)
        f.wavelengths << 400.0 + i;
    f.spectrum_data = raw;
    return f;
}

Frame run(SpectrumWorker &worker, const Frame &in)
{
    // With a direct call on the worker's own thread, the emission reaches the spy before
    // onReqDataProcess returns.
    QSignalSpy spy(&worker, &SpectrumWorker::retDataprocess);
    worker.onReqDataProcess(in);
    if (spy.count() != 1)
        qFatal("retDataprocess emitted %d times", int(spy.count()));
    // The first argument of the first emission, converted back to a frame.
    return spy.first().first().value<Frame>();
}

// Takes the list by value so the caller's copy stays raw, and uses the same smoothBoxcar the
// worker output is compared with.
QList<double> smoothed(QList<double> v, int h)
{
    smoothBoxcar(v.data(), int(v.size()), h);
    return v;
}

} // namespace

class TestSpectrumWorker : public QObject
{
    Q_OBJECT
private slots:
    void emptySpectrum()
    {
        SpectrumWorker worker;
        Frame in = frame({});
        in.dark_data = {1, 2};
        in.observer_x = {1, 2};
        in.scope_data = {9};
        in.power_data = {9};
        in.chromaticity_x = 5;
        // Stale flags, error text and results are set so the test can show that the worker resets
        // them.
        in.process_flags = 0x7ff;
        in.process_errors = "old";
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const Frame out = run(worker, in);
        QCOMPARE(out.process_flags, 0x001);
        QCOMPARE(out.process_errors, QString("Intensity data is empty."));
        QVERIFY(out.scope_data.isEmpty() && out.scope_dark_data.isEmpty() && out.power_data.isEmpty());
        QVERIFY(out.transmission_data.isEmpty() && out.reflection_data.isEmpty() && out.absorbance_data.isEmpty());
        // Colour results are reset to 0 and the dominant wavelength to NaN.
        QCOMPARE(out.chromaticity_x, 0.0);
        QVERIFY(std::isnan(out.dominant_wavelength));
        // process_time is stamped in milliseconds since the epoch, no earlier than the moment
        // before the call.
        QVERIFY(out.process_time >= before);
    }

    void rawOnly()
    {
        SpectrumWorker worker;
        const QList<double> raw{1, 2, 3, 4, 10};
        Frame out = run(worker, frame(raw));
        // No dark, reference or coefficients: nothing is computed past the scope data, and no flag
        // is set.
        QCOMPARE(out.process_flags, 0);
        QVERIFY(out.process_errors.isEmpty());
        QCOMPARE(out.scope_data, raw);
        // Without a dark, the dark-subtracted scope data equals the raw data.
        QCOMPARE(out.scope_dark_data, raw);
        // isSharedWith shows that scope_data holds the same implicitly shared buffer as
        // spectrum_data.
        QVERIFY(out.scope_data.isSharedWith(out.spectrum_data)); // no sample copied
        QVERIFY(out.power_data.isEmpty() && out.transmission_data.isEmpty()
                && out.reflection_data.isEmpty() && out.absorbance_data.isEmpty());

        Frame in = frame(raw);
        in.smoothing = 1;
        // Smoothing 1 gives the boxcar h1 result of the math tests.
        out = run(worker, in);
        const QList<double> expected{1, 2, 3, 17.0 / 3, 10};
        QCOMPARE(out.scope_data, expected);
        QCOMPARE(out.scope_dark_data, expected);
        QCOMPARE(out.spectrum_data, raw); // the raw frame itself is never smoothed
        QCOMPARE(in.spectrum_data, raw);

        // A half width above half the length leaves the lists unsmoothed.
        in.smoothing = 4;
        // 5 points allow at most (5 + 1) / 2 = 3.
        out = run(worker, in);
        QCOMPARE(out.scope_data, raw);
    }

    void fullChain()
    {
        SpectrumWorker worker;
        Frame in = frame({1100, 150, 100});
        in.dark_data = {100, 100, 100};
        in.reference_data = {300, 200, 300};
        in.calibration_coefficients = {2, 2, 4};
        in.integration_time = 100.0;
        const Frame out = run(worker, in);
        QCOMPARE(out.scope_data, in.spectrum_data);
        // 1100 - 100, 150 - 100, 100 - 100.
        QCOMPARE(out.scope_dark_data, (QList<double>{1000, 50, 0}));
        // counts per second times the coefficient
        QCOMPARE(out.power_data, (QList<double>{20000, 1000, 0}));
        // The reference is dark-subtracted too, and the ratio is in percent: 1000 / (300 - 100) ×
        // 100 = 500 and 50 / (200 - 100) × 100 = 50.
        QCOMPARE(out.transmission_data, (QList<double>{500, 50, 0}));
        QCOMPARE(out.reflection_data, out.transmission_data);
        // log10((200 - 100) / 50) = log10(2).
        QVERIFY(qAbs(out.absorbance_data[1] - 0.30103) < 1e-5);
        // Sample minus dark is 0 here, so the absorbance is NaN while transmission is simply 0.
        QVERIFY(std::isnan(out.absorbance_data[2]));
        QCOMPARE(out.process_flags, 0x008);
        QCOMPARE(out.process_errors, QString("Dark-subtracted sample is zero; absorbance is undefined."));
    }

    void darkMismatch()
    {
        LogCapture log;
        SpectrumWorker worker;
        Frame in = frame({10, 20, 30});
        in.dark_data = {1, 2};
        in.reference_data = {5, 5, 5};
        in.calibration_coefficients = {1, 1, 1};
        const QString warning = "[SPECTRUM_DARK] size mismatch serial=SN1 dark=2 intensity=3";

        Frame out = run(worker, in);
        // Power and the ratios depend on the dark step, so they stay empty when it is refused.
        QVERIFY(out.scope_dark_data.isEmpty());
        QVERIFY(out.power_data.isEmpty() && out.transmission_data.isEmpty() && out.absorbance_data.isEmpty());
        QCOMPARE(out.scope_data, in.spectrum_data);
        QCOMPARE(out.process_flags, 0x001);
        QCOMPARE(out.process_errors, QString("Dark data must match the intensity length."));
        run(worker, in);
        run(worker, in);
        // The same mismatch seen three times is logged once.
        QCOMPARE(log.count(QtWarningMsg, warning), 1);

        // Another length is a new mismatch; a matching dark re-arms the first.
        in.dark_data = {1, 2, 3, 4};
        run(worker, in);
        QCOMPARE(log.count(QtWarningMsg, "[SPECTRUM_DARK] size mismatch serial=SN1 dark=4 intensity=3"), 1);
        in.dark_data = {1, 2, 3};
        out = run(worker, in);
        // A matching dark clears the flags.
        QCOMPARE(out.process_flags, 0);
        in.dark_data = {1, 2};
        run(worker, in);
        // After a match, the earlier mismatch is logged again.
        QCOMPARE(log.count(QtWarningMsg, warning), 2);
    }

    void darkDebugLines()
    {
        LogCapture log;
        SpectrumWorker worker;
        Frame in = frame({10, 20, 30});
        // Debug lines also appear only when the dark state changes: two frames without a dark give
        // one skip line.
        run(worker, in); // first frame, no dark
        run(worker, in);
        QCOMPARE(log.count(QtDebugMsg, "[SPECTRUM_DARK] skip subtract serial=SN1 dark is empty"), 1);
        in.dark_data = {1, 1, 1};
        run(worker, in);
        run(worker, in);
        QCOMPARE(log.count(QtDebugMsg, "[SPECTRUM_DARK] subtract serial=SN1 dark=3 intensity=3"), 1);
        in.dark_data.clear();
        run(worker, in);
        QCOMPARE(log.count(QtDebugMsg, "[SPECTRUM_DARK] skip subtract serial=SN1 dark is empty"), 2);
    }

    void powerRefusals()
    {
        SpectrumWorker worker;
        Frame in = frame({10, 20, 30});
        in.dark_data = {0, 0, 0};
        in.calibration_coefficients = {1, 1, 1};
        // Zero, negative and NaN integration times each refuse power with flag 0x010.
        for (double it : {0.0, -5.0, kNaN}) {
            in.integration_time = it;
            const Frame out = run(worker, in);
            QVERIFY(out.power_data.isEmpty());
            QCOMPARE(out.process_flags, 0x010);
            QCOMPARE(out.process_errors, QString("Integration time must be finite and greater than zero."));
        }
        in.integration_time = 10;
        // Coefficients one short of the spectrum length refuse power under flag 0x001.
        in.calibration_coefficients = {1, 1};
        const Frame out = run(worker, in);
        QVERIFY(out.power_data.isEmpty());
        QCOMPARE(out.process_flags, 0x001);
        QCOMPARE(out.process_errors, QString("Calibration coefficients must match the spectrum length."));
        // Coefficients without a dark give no power and no complaint.
        in.dark_data.clear();
        in.calibration_coefficients = {1, 1, 1};
        QCOMPARE(run(worker, in).process_flags, 0);
    }

    void overflowBecomesNaN()
    {
        SpectrumWorker worker;
        Frame in = frame({1e308, 5, 1e308});
        // 1e308 - (-1e308) overflows, and the worker returns NaN at those samples rather than
        // infinity.
        in.dark_data = {-1e308, 1, -1e308};
        in.calibration_coefficients = {1, 1, 1};
        in.integration_time = 1000;
        const Frame out = run(worker, in);
        QVERIFY(std::isnan(out.scope_dark_data[0]) && std::isnan(out.scope_dark_data[2]));
        // 5 - 1 = 4, and with 1000 ms and a coefficient of 1 the power is also 4.
        QCOMPARE(out.scope_dark_data[1], 4.0);
        QVERIFY(std::isnan(out.power_data[0]));
        QCOMPARE(out.power_data[1], 4.0);
        QCOMPARE(out.process_flags, 0x010);
        // Messages from two steps are joined by a single space.
        QCOMPARE(out.process_errors, QString("Dark-subtracted spectrum contains a non-finite value. "
                                             "Calibrated optical power contains a non-finite value."));
    }

    void colourWithoutPower()
    {
        SpectrumWorker worker;
        Frame in = frame({10, 20, 30});
        // observer_y and observer_z stay empty, so the colour arrays differ in length.
        in.observer_x = {1, 1, 1};
        in.end_index = 1;
        const Frame out = run(worker, in);
        QCOMPARE(out.process_flags, 0x001);
        QCOMPARE(out.process_errors, QString("All spectral arrays must have equal lengths."));
        // The colour results keep their reset values.
        QCOMPARE(out.chromaticity_x, 0.0);
        QCOMPARE(out.slope_xy, 0.0);
        QVERIFY(std::isnan(out.dominant_wavelength));

        // Sentences of several steps: one blank between, none twice.
        in.dark_data = {1, 2};
        const Frame both = run(worker, in);
        QCOMPARE(both.process_errors, QString("Dark data must match the intensity length. "
                                              "All spectral arrays must have equal lengths."));
    }

    // Power and ratios come from the unsmoothed values and are smoothed
    // afterwards; the colour step reads the smoothed power.
    void smoothingOrder()
    {
        SpectrumWorker worker;
        const QList<double> raw{100, 900, 100, 900, 100, 900, 100};
        Frame in = frame(raw);
        // Dark 0, reference 1000, coefficient 1 and 1000 ms make the power equal the raw counts.
        in.dark_data = QList<double>(7, 0.0);
        in.reference_data = QList<double>(7, 1000.0);
        in.calibration_coefficients = QList<double>(7, 1.0);
        in.integration_time = 1000.0;
        in.smoothing = 1;
        in.observer_x = {0, 1, 2, 1, 0, 0, 0};
        in.observer_y = {0, 0, 1, 2, 1, 0, 0};
        in.observer_z = {1, 2, 1, 0, 0, 0, 0};
        in.start_index = 0;
        in.end_index = 5;
        const Frame out = run(worker, in);

        QList<double> absorbance;
        for (double s : raw)
            absorbance << std::log10(1000.0 / s);
        // Each raw sample's absorbance is taken first and then smoothed; the log of the smoothed
        // counts would differ for these alternating values.
        QCOMPARE(out.absorbance_data, smoothed(absorbance, 1));
        QCOMPARE(out.power_data, smoothed(raw, 1));

        // The 0.3333 pair is taken as the white point the worker uses, which the
        // dominant-wavelength case below also relies on.
        const ChromaticityResult fromSmoothed =
            computeChromaticity(in.wavelengths, smoothed(raw, 1), in.observer_x, in.observer_y,
                                in.observer_z, 0, 5, 0.3333, 0.3333);
        const ChromaticityResult fromRaw = computeChromaticity(in.wavelengths, raw, in.observer_x, in.observer_y,
                                                               in.observer_z, 0, 5, 0.3333, 0.3333);
        // Makes sure the two orders really differ, so the checks below can tell them apart.
        QVERIFY(fromSmoothed.x != fromRaw.x);
        QCOMPARE(out.chromaticity_x, fromSmoothed.x);
        QCOMPARE(out.chromaticity_y, fromSmoothed.y);
        QCOMPARE(out.slope_xy, fromSmoothed.slopeXY);
    }

    void colourAndDominantWavelength()
    {
        SpectrumWorker worker;
        Frame in = frame({1, 1, 1, 1});
        in.dark_data = {0, 0, 0, 0};
        in.calibration_coefficients = {1, 1, 1, 1};
        in.integration_time = 1000.0;
        in.end_index = 2;
        in.observer_x = {0.6, 0.6, 0.6, 0.6};
        in.observer_y = {0.3, 0.3, 0.3, 0.3};
        in.observer_z = {0.1, 0.1, 0.1, 0.1};
        // (x, y) = (0.6, 0.3): nearly horizontal to the right, slope y/x
        // = -0.0333/0.2667 = -0.125 lies in the 578..699 nm table's range.
        in.slope_yx_table = {{500, -0.125}, {650, 9.0}};
        // -0.125 lies nearest the -0.13 entry at 620. The 500 nm entry of slope_yx_table would
        // give 500, so 620 shows that this table was chosen.
        in.slope_yx_table_578_699 = {{600, -0.3}, {620, -0.13}, {640, 0.5}};
        Frame out = run(worker, in);
        QCOMPARE(out.process_flags, 0);
        QVERIFY(qAbs(out.chromaticity_x - 0.6) < 1e-12);
        QVERIFY(qAbs(out.chromaticity_y - 0.3) < 1e-12);
        QVERIFY(qAbs(out.chromaticity_z - 0.1) < 1e-12);
        // slope_yx is (y - 0.3333) / (x - 0.3333).
        QVERIFY(qAbs(out.slope_yx - (0.3 - 0.3333) / (0.6 - 0.3333)) < 1e-12);
        QCOMPARE(out.dominant_wavelength, 620.0);

        // The colour step's own failure keeps the dominant wavelength NaN.
        in.end_index = 3;
        // With four samples, end index 3 is refused by the colour step where 2 is accepted.
        out = run(worker, in);
        QCOMPARE(out.process_flags, 0x002);
        QVERIFY(std::isnan(out.dominant_wavelength));

        // At the white point (four decimals, not one third) the direction is
        // undefined.
        in.end_index = 2;
        in.observer_x = {0.3333, 0.3333, 0.3333, 0.3333};
        in.observer_y = {0.3333, 0.3333, 0.3333, 0.3333};
        in.observer_z = {0.3334, 0.3334, 0.3334, 0.3334};
        // x equals the white point's x, so the slope's denominator is zero, and both slopes come
        // out NaN under flag 0x040.
        out = run(worker, in);
        QCOMPARE(out.process_flags, 0x040);
        QCOMPARE(out.process_errors, QString("Dominant wavelength direction is undefined."));
        QVERIFY(std::isnan(out.slope_xy) && std::isnan(out.slope_yx));

        // An empty selected table.
        in.observer_x = {0.6, 0.6, 0.6, 0.6};
        in.observer_y = {0.3, 0.3, 0.3, 0.3};
        in.observer_z = {0.1, 0.1, 0.1, 0.1};
        in.slope_yx_table_578_699.clear();
        // Only the selected table is cleared; an empty table is reported under 0x080.
        out = run(worker, in);
        QCOMPARE(out.process_flags, 0x080);
    }

    // A frame whose colour window no page has set gets no colour at all: no
    // figure from an arbitrary pixel range, and the flag says why.
    void colourWindowNeverSet_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        // The default record supplies both unset indices; the other rows unset one at a time with
        // -1.
        QTest::newRow("default record") << SpectrumCommon::device_info().start_index
                                        << SpectrumCommon::device_info().end_index;
        QTest::newRow("start unset") << -1 << 40;
        QTest::newRow("end unset") << 0 << -1;
    }
    void colourWindowNeverSet()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        SpectrumWorker worker;
        // A spectrometer from 380 nm with a red line: over its first two
        // pixels the old default window made up a colour.
        Frame in = frame(QList<double>(64, 10.0));
        // Wavelengths run 380..695 nm in 5 nm steps, and sample 50 at 630 nm holds the red line.
        for (int i = 0; i < 64; ++i)
            in.wavelengths[i] = 380.0 + 5.0 * i;
        in.spectrum_data[50] = 1000.0;
        in.dark_data = QList<double>(64, 0.0);
        in.calibration_coefficients = QList<double>(64, 1.0);
        in.observer_x = QList<double>(64, 0.2);
        in.observer_y = QList<double>(64, 0.3);
        in.observer_z = QList<double>(64, 0.5);
        in.slope_xy_table = {{380, 0.1}, {780, 0.2}};
        in.slope_yx_table = {{380, 0.1}, {780, 0.2}};
        in.start_index = start;
        in.end_index = end;
        const Frame out = run(worker, in);
        QCOMPARE(out.process_flags, 0x002);
        QCOMPARE(out.process_errors, QString("Color integration indices are outside the supplied arrays."));
        QCOMPARE(out.chromaticity_x, 0.0);
        QCOMPARE(out.chromaticity_y, 0.0);
        QCOMPARE(out.chromaticity_z, 0.0);
        QCOMPARE(out.slope_xy, 0.0);
        QVERIFY(std::isnan(out.dominant_wavelength));
        // The rest of the frame is processed as always.
        QCOMPARE(out.power_data.size(), 64);

        // Once a window is set the same frame has its colour.
        in.start_index = 0;
        // A window within the 64 samples.
        in.end_index = 62;
        const Frame coloured = run(worker, in);
        QVERIFY((coloured.process_flags & 0x002) == 0);
        QVERIFY(qAbs(coloured.chromaticity_x - 0.2) < 1e-12);
    }

    // The frame's tables and reference lists travel on shared, never copied.
    void tablesStayShared()
    {
        SpectrumWorker worker;
        Frame in = frame(QList<double>(64, 50.0));
        in.dark_data = QList<double>(64, 1.0);
        in.reference_data = QList<double>(64, 200.0);
        in.calibration_coefficients = QList<double>(64, 1.0);
        in.observer_x = QList<double>(64, 0.5);
        in.observer_y = QList<double>(64, 0.4);
        in.observer_z = QList<double>(64, 0.1);
        in.end_index = 60;
        // Smoothing is on, yet the input lists must still be shared.
        in.smoothing = 3;
        for (int w = 380; w <= 780; ++w) {
            in.slope_xy_table.insert(w, w * 0.001);
            in.slope_yx_table.insert(w, 1.0 / w);
        }
        in.slope_xy_table_380_477 = in.slope_xy_table;
        in.slope_yx_table_578_699 = in.slope_yx_table;
        const Frame out = run(worker, in);
        QVERIFY(out.spectrum_data.isSharedWith(in.spectrum_data));
        QVERIFY(out.dark_data.isSharedWith(in.dark_data));
        QVERIFY(out.reference_data.isSharedWith(in.reference_data));
        QVERIFY(out.calibration_coefficients.isSharedWith(in.calibration_coefficients));
        QVERIFY(out.observer_x.isSharedWith(in.observer_x));
        QVERIFY(out.wavelengths.isSharedWith(in.wavelengths));
        QVERIFY(out.slope_xy_table.isSharedWith(in.slope_xy_table));
        QVERIFY(out.slope_yx_table.isSharedWith(in.slope_yx_table));
        QVERIFY(out.slope_xy_table_380_477.isSharedWith(in.slope_xy_table_380_477));
        QVERIFY(out.slope_yx_table_578_699.isSharedWith(in.slope_yx_table_578_699));
        // The shared tables were still read: a dominant wavelength was found.
        QVERIFY(!std::isnan(out.dominant_wavelength));
    }

    // On its own thread, as the main window runs it: one answer per request,
    // in order.
    void onItsOwnThread()
    {
        QThread thread;
        auto *worker = new SpectrumWorker;
        worker->moveToThread(&thread);
        // deleteLater on finished destroys the worker in its own thread after its event loop ends.
        connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
        thread.start();

        QList<Frame> results;
        QThread *answeredOn = nullptr;
        QObject receiver;
        // The receiver lives in the test thread, so each answer is queued back there, and
        // answeredOn records which thread ran the lambda.
        connect(worker, &SpectrumWorker::retDataprocess, &receiver, [&](Frame f) {
            results.append(f);
            answeredOn = QThread::currentThread();
        });
        for (int i = 1; i <= 5; ++i) {
            Frame f = frame({double(i), 2, 3});
            f.request_id = quint64(i);
            // A queued call by name needs onReqDataProcess to be a slot and device_info to be a
            // registered metatype.
            QMetaObject::invokeMethod(worker, "onReqDataProcess", Qt::QueuedConnection,
                                      Q_ARG(SpectrumCommon::device_info, f));
        }
        QVERIFY(SignalWait::waitUntil([&] { return results.size() == 5; }, 10000));
        // Answers come back in request order, 1 to 5.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(results[i].request_id, quint64(i + 1));
        QCOMPARE(answeredOn, QThread::currentThread());
        // Quit and wait so the thread has stopped before thread, receiver and results go out of
        // scope.
        thread.quit();
        QVERIFY(thread.wait(10000));
    }
};

ORV_TEST_GUILESS_MAIN(TestSpectrumWorker)
#include "tst_spectrumworker.moc"
