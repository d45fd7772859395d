// The EQE page's frame trace: with ORVANTA_LOG_FRAME_TRACE set to 1 (read
// once per process, so this test has a process of its own) every frame the
// page takes is written as one "[SPECTRUM_FRAME]" line, as an information
// line and in the page's log, whether or not a run is in progress.

#include "eqe/SpectrumEQEForm.h"

#include "tests/eqe/EqeFakeMainWindow.h"
#include "tests/support/TestMain.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

class TestEqeFrameTrace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Blanks around the 1 count as the 1.
        qputenv("ORVANTA_LOG_FRAME_TRACE", " 1 ");
        QVERIFY(SpectrumEQEForm::isFrameTraceEnabled());
    }

    // The peak is the largest dark-corrected count (the first of equal
    // ones) at the wavelength of the page's table; a threshold above it
    // leaves the wavelength 0, a table of another length both; a time that
    // is missing or out of order is -1.
    void everyFrameIsTraced_data()
    {
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<QList<double>>("counts");
        QTest::addColumn<QString>("threshold");
        QTest::addColumn<QList<qint64>>("times");   // request, acquire start, acquire end, processed
        QTest::addColumn<QString>("expected");
        const QList<double> table {500, 510, 512.346, 530};
        const QList<qint64> times {900, 1000, 1250, 1300};
        QTest::newRow("first of equal peaks") << table << QList<double> {1, 9, 4, 9} << "0" << times
                                              << "[SPECTRUM_FRAME] app=EQE seq=7 mode=1 peak_intensity=9 "
                                                 "peak_wavelength_nm=510.00 points=4 spec_acq_ms=250 spec_total_ms=400";
        QTest::newRow("rounded") << table << QList<double> {1, 2, 1234.6, 3} << "0" << times
                                 << "[SPECTRUM_FRAME] app=EQE seq=7 mode=1 peak_intensity=1235 "
                                    "peak_wavelength_nm=512.35 points=4 spec_acq_ms=250 spec_total_ms=400";
        QTest::newRow("below the threshold") << table << QList<double> {1, 9, 4, 2} << "10" << times
                                             << "[SPECTRUM_FRAME] app=EQE seq=7 mode=1 peak_intensity=9 "
                                                "peak_wavelength_nm=0.00 points=4 spec_acq_ms=250 spec_total_ms=400";
        QTest::newRow("at the threshold") << table << QList<double> {1, 9, 4, 2} << "9" << times
                                          << "[SPECTRUM_FRAME] app=EQE seq=7 mode=1 peak_intensity=9 "
                                             "peak_wavelength_nm=510.00 points=4 spec_acq_ms=250 spec_total_ms=400";
        QTest::newRow("table of another length") << table << QList<double> {1, 9, 4} << "0" << times
                                                 << "[SPECTRUM_FRAME] app=EQE seq=7 mode=1 peak_intensity=0 "
                                                    "peak_wavelength_nm=0.00 points=3 spec_acq_ms=250 spec_total_ms=400";
        QTest::newRow("no table") << QList<double>() << QList<double>() << "0" << times
                                  << "[SPECTRUM_FRAME] app=EQE seq=7 mode=1 peak_intensity=0 "
                                     "peak_wavelength_nm=0.00 points=0 spec_acq_ms=250 spec_total_ms=400";
        QTest::newRow("times missing") << table << QList<double> {1, 9, 4, 2} << "0" << QList<qint64> {0, 0, 1250, 0}
                                       << "[SPECTRUM_FRAME] app=EQE seq=7 mode=1 peak_intensity=9 "
                                          "peak_wavelength_nm=510.00 points=4 spec_acq_ms=-1 spec_total_ms=-1";
        QTest::newRow("times out of order") << table << QList<double> {1, 9, 4, 2} << "0"
                                            << QList<qint64> {1400, 1300, 1250, 1300}
                                            << "[SPECTRUM_FRAME] app=EQE seq=7 mode=1 peak_intensity=9 "
                                               "peak_wavelength_nm=510.00 points=4 spec_acq_ms=-1 spec_total_ms=-1";
    }

    void everyFrameIsTraced()
    {
        QFETCH(QList<double>, wavelengths);
        QFETCH(QList<double>, counts);
        QFETCH(QString, threshold);
        QFETCH(QList<qint64>, times);
        QFETCH(QString, expected);

        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        page.setEqeWavelengths(wavelengths);
        page.findChild<QLineEdit *>(QStringLiteral("lineEditIrraThreshold"))->setText(threshold);
        QSignalSpy logs(&page, &SpectrumEQEForm::logMessage);
        QSignalSpy answered(&page, &SpectrumEQEForm::dataProcessed);

        SpectrumCommon::device_info frame;
        frame.request_id = 7;
        frame.measure_mode = SpectrumCommon::MM_CONTINUE;
        frame.wavelengths = wavelengths;
        frame.scope_dark_data = counts;
        frame.spectrum_data = counts;
        frame.request_time = times.at(0);
        frame.acquire_start_time = times.at(1);
        frame.acquire_end_time = times.at(2);
        frame.process_time = times.at(3);
        QTest::ignoreMessage(QtInfoMsg, expected.toUtf8());
        page.onUpdateData(frame);

        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.at(0).at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_INFO);
        QCOMPARE(logs.at(0).at(1).toString(), QStringLiteral("EQE"));
        QCOMPARE(logs.at(0).at(2).toString(), expected);
        QCOMPARE(answered.size(), 1);

        // The next frame has its own line.
        frame.request_id = 8;
        const QString next = QString(expected).replace(QStringLiteral("seq=7"), QStringLiteral("seq=8"));
        QTest::ignoreMessage(QtInfoMsg, next.toUtf8());
        page.onUpdateData(frame);
        QCOMPARE(logs.size(), 2);
        QCOMPARE(logs.at(1).at(2).toString(), next);
    }
};

ORV_TEST_MAIN(TestEqeFrameTrace)
#include "tst_eqeframetrace.moc"
