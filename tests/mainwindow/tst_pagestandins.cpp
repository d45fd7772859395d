/*
 * Exercises the page widgets the main window hosts, each built alone without a main window. The
 * EQE and LED life test forms get frames through their onUpdateData slot and must emit
 * dataProcessed once per frame with their title and the frame's mode; their setters must keep
 * valid values and refuse others. The source meter panel is driven with nothing connected, and the
 * probe dialog must give its panel back unparented when the dialog is destroyed.
 */
#include "lifetest/LEDLifeTestForm.h"
#include "probe/ProbeControlDialog.h"
#include "probe/ProbeDeviceForm.h"
#include "tests/support/SignalWait.h"
#include "sourcemeter/SourceMeterForm.h"
#include "eqe/SpectrumEQEForm.h"
#include "tests/support/TestMain.h"

#include <QFrame>
#include <QPointer>
#include <QSignalSpy>

#include <limits>

// What the main window relies on of the pages of later subsystems, as they
// stand in this build: frames are always answered once with their own mode;
// the source meter reports "not connected" and never an output confirmed
// off; the probe dialog hands its panel back.
class TestPageStandIns : public QObject
{
    Q_OBJECT
private slots:
    // Registers the spectrum types before any test passes device_info through invokeMethod or
    // reads MEASURE_MODE out of a spy's QVariant.
    void initTestCase() { registerSpectrumMetaTypes(); }

    // Each row pairs a page title with a measure mode: single, continue and one ending mode per
    // page.
    void pagesAnswerEveryFrameOnce_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("mode");
        QTest::newRow("EQE single") << "EQE" << int(SpectrumCommon::MM_SINGLE);
        QTest::newRow("EQE continue") << "EQE" << int(SpectrumCommon::MM_CONTINUE);
        QTest::newRow("EQE stop") << "EQE" << int(SpectrumCommon::MM_STOP);
        QTest::newRow("LED single") << "LED寿命" << int(SpectrumCommon::MM_SINGLE);
        QTest::newRow("LED continue") << "LED寿命" << int(SpectrumCommon::MM_CONTINUE);
        QTest::newRow("LED idle") << "LED寿命" << int(SpectrumCommon::MM_IDLE);
    }
    void pagesAnswerEveryFrameOnce()
    {
        QFETCH(QString, title);
        QFETCH(int, mode);
        // spy is declared after page, so it is destroyed first, while the page it watches still
        // exists.
        std::unique_ptr<QWidget> page;
        std::unique_ptr<QSignalSpy> spy;
        if (title == QLatin1String("EQE")) {
            auto *eqe = new SpectrumEQEForm(nullptr, QStringLiteral("VX1"), title);
            spy = std::make_unique<QSignalSpy>(eqe, &SpectrumEQEForm::dataProcessed);
            page.reset(eqe);
        } else {
            auto *led = new LEDLifeTestForm(nullptr, QStringLiteral("VX1"), title);
            spy = std::make_unique<QSignalSpy>(led, &LEDLifeTestForm::dataProcessed);
            page.reset(led);
        }
        SpectrumCommon::device_info frame;
        frame.measure_mode = SpectrumCommon::MEASURE_MODE(mode);
        // invokeMethod with the default connection, on an object of this thread, calls the slot
        // directly, so all three emissions are recorded before the count is checked.
        for (int i = 0; i < 3; ++i)
            QMetaObject::invokeMethod(page.get(), "onUpdateData", Q_ARG(SpectrumCommon::device_info, frame));
        QCOMPARE(spy->count(), 3);
        for (const QList<QVariant> &args : *spy) {
            QCOMPARE(args.at(0).toString(), title);
            // The mode comes back as the enum inside the QVariant and is cast to int to compare
            // with the row's value.
            QCOMPARE(int(args.at(1).value<SpectrumCommon::MEASURE_MODE>()), mode);
        }
    }

    void eqeRefusesTheAutoComparisonOnce()
    {
        SpectrumEQEForm eqe(nullptr, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QSignalSpy finished(&eqe, &SpectrumEQEForm::eqePeakCompareAutoTestFinished);
        // The failed start must log a warning matching this pattern; QtTest fails the test if it
        // never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[EQE_AUTO_TEST\\] start_failed message=.+")));
        // A negative argument makes the start fail, yet the finished signal still fires once, with
        // false and a non-empty message as its fourth argument.
        QVERIFY(!eqe.startEqePeakCompareAutoTest(-1));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QVERIFY(!finished.first().at(3).toString().isEmpty());
    }

    void pagesKeepWhatTheyAreHanded()
    {
        SpectrumEQEForm eqe(nullptr, QStringLiteral("VX1"), QStringLiteral("EQE"));
        eqe.setEqeWavelengths({400, 500});
        QCOMPARE(eqe.eqeWavelengths(), (QList<double> {400, 500}));
        eqe.setOpticalCorrectionFactor(1.25);
        // A negative and a NaN factor are refused, leaving the 1.25 set before.
        eqe.setOpticalCorrectionFactor(-1);
        eqe.setOpticalCorrectionFactor(std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(eqe.opticalCorrectionFactor(), 1.25);

        LEDLifeTestForm led(nullptr, QStringLiteral("VX1"), QStringLiteral("LED寿命"));
        led.setWavelengthList({400, 500, 600});
        QCOMPARE(led.wavelengthList().size(), 3);
        // A zero factor is refused too, and the LED page keeps 1.0.
        led.setOpticalCorrectionFactor(0);
        QCOMPARE(led.opticalCorrectionFactor(), 1.0);
        // Shown so that isVisible on the frame can be true; it is false while its window is
        // hidden.
        led.show();
        auto *source = led.findChild<QFrame *>(QStringLiteral("frameSMUCtrl"));
        QVERIFY(source);
        led.setReadingMode(true);
        QVERIFY(!source->isVisible());
        led.setReadingMode(false);
        QVERIFY(source->isVisible());
        // Shutting down twice must be harmless, and the page then reports itself shut down.
        led.shutdownLifeTest();
        led.shutdownLifeTest();
        QVERIFY(led.isShutDown());
    }

    void sourceMeterIsNeverConfirmedOff()
    {
        SourceMeterForm panel;
        QVERIFY(!panel.isSourceMeterConnected());
        QVERIFY(!panel.autoConnect2450());
        QVERIFY(!panel.ensureConnected(true));
        QCOMPARE(panel.queryOutputState().state, int(SourceMeterOutputStateResult::OutputStateUnknown));
        const SourceMeterOutputOffResult off = panel.confirmOutputOff();
        QVERIFY(off.state != SourceMeterOutputOffResult::OutputOffConfirmed);
        QVERIFY(!off.message.isEmpty());
        panel.setOutputLocked(true, QStringLiteral("自检"));
        QVERIFY(panel.isOutputLocked());

        QSignalSpy identity(&panel, &SourceMeterForm::sourceMeterIdentityChanged);
        // With nothing connected, the identity signal carries false and an empty identity.
        panel.notifyIdentityChanged();
        QCOMPARE(identity.count(), 1);
        QCOMPARE(identity.first().at(0).toBool(), false);
        QVERIFY(identity.first().at(1).toString().isEmpty());
        QVERIFY(panel.shutdownSourceMeter());   // nothing held
    }

    // The dialog hosts the panel; the panel survives the dialog.
    void probeDialogHandsThePanelBack()
    {
        auto *probe = new ProbeDeviceForm;
        // QPointer becomes null if the panel is deleted, so it shows whether the dialog's
        // destruction left the panel alive.
        QPointer<ProbeDeviceForm> guard(probe);
        {
            ProbeControlDialog dialog(probe);
            QCOMPARE(probe->parentWidget(), &dialog);
            dialog.show();
            emit probe->closeRequested();
            QVERIFY(!dialog.isVisible());
        }
        QVERIFY(guard);
        // With no parent left, the panel is deleted by the test itself.
        QCOMPARE(probe->parentWidget(), nullptr);
        delete probe;
    }
};

ORV_TEST_MAIN(TestPageStandIns)
#include "tst_pagestandins.moc"
