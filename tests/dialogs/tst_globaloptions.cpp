/*
 * Checks GlobalOptionsSettingsDialog by locating its widgets by object name. It covers spin box
 * ranges and defaults, the initial layout and page, signals sent when a spin box edit is finished,
 * the auto-save signal carrying switch state, period and folder, the folder chooser answered
 * through ScriptedModal, and the page shown on reopening. child returns null when a name is not
 * found, and tests that dereference its result directly assume the name exists.
 */
#include "dialogs/GlobalOptionsSettingsDialog.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestMain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>

namespace {
template <typename T>
T *child(QWidget *w, const char *name)
{
    return w->findChild<T *>(QLatin1String(name));
}
} // namespace

// The options dialog: control ranges, a signal per finished edit (also for
// an unchanged value), the auto-save switch carrying period and folder, the
// folder chooser, and opening on the export page.
class TestGlobalOptions : public QObject
{
    Q_OBJECT
private slots:
    void controlsStartAtTheirDefaults_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("value");
        // Columns are object name, minimum, maximum, single step and initial value. For example,
        // the cycle interval runs from 10 to 9999 in steps of 10.
        QTest::newRow("wavelength decimals") << "spinBoxExportWavelengthDecimals" << 0 << 3 << 1 << 3;
        QTest::newRow("spectrum decimals") << "spinBoxExportMeasurementDecimals" << 0 << 3 << 1 << 3;
        QTest::newRow("auto-save period") << "spinBoxSaveSpectraPeriodicallyAutoSavePeriod" << 10 << 100000 << 1
                                          << 1000;
        QTest::newRow("cycle interval") << "spinBoxCycleTime" << 10 << 9999 << 10 << 10;
        QTest::newRow("stop count") << "spinBoxTargetCycleTime" << 0 << 9999999 << 1 << 0;
    }
    void controlsStartAtTheirDefaults()
    {
        QFETCH(QString, name);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, step);
        QFETCH(int, value);
        GlobalOptionsSettingsDialog d;
        auto *spin = d.findChild<QSpinBox *>(name);
        QVERIFY(spin);
        QCOMPARE(spin->minimum(), minimum);
        QCOMPARE(spin->maximum(), maximum);
        QCOMPARE(spin->singleStep(), step);
        QCOMPARE(spin->value(), value);
    }

    void dialogLayout()
    {
        GlobalOptionsSettingsDialog d;
        QCOMPARE(d.objectName(), QStringLiteral("GlobalOptionsSettingsDialog"));
        QCOMPARE(d.size(), QSize(784, 345));
        QCOMPARE(child<QWidget>(&d, "frameItems")->width(), 116);
        QVERIFY(child<QToolButton>(&d, "toolButtonGlobalSave")->isHidden());
        QVERIFY(child<QToolButton>(&d, "toolButtonGlobalSystem")->isHidden());
        QVERIFY(!child<QToolButton>(&d, "toolButtonGlobalExport")->isHidden());
        QVERIFY(child<QLineEdit>(&d, "lineEditSaveSpectraPeriodicallySavePath")->text().isEmpty());
        QVERIFY(!child<QCheckBox>(&d, "checkBoxSaveSpectraPeriodicallyAutoSave")->isChecked());
        // Index 1 is the export page, the page shown when the dialog opens.
        QCOMPARE(child<QStackedWidget>(&d, "stackedWidget")->currentIndex(), 1);
    }

    void finishedEditEmits_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<int>("typed");
        // SIGNAL strings let each row name a different signal for the same spy.
        QTest::newRow("interval") << "spinBoxCycleTime" << QByteArray(SIGNAL(cycleSpanceTimeChanged(int))) << 15;
        QTest::newRow("stop count") << "spinBoxTargetCycleTime" << QByteArray(SIGNAL(cycleStopTimeChanged(int)))
                                    << 250;
        QTest::newRow("wavelength decimals") << "spinBoxExportWavelengthDecimals"
                                             << QByteArray(SIGNAL(wavelengthNumberPrecisionChanged(int))) << 1;
        QTest::newRow("spectrum decimals") << "spinBoxExportMeasurementDecimals"
                                           << QByteArray(SIGNAL(spectrumNumberPrecisionChanged(int))) << 0;
    }
    void finishedEditEmits()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, signal);
        QFETCH(int, typed);
        GlobalOptionsSettingsDialog d;
        auto *spin = d.findChild<QSpinBox *>(name);
        QVERIFY(spin);
        QSignalSpy spy(&d, signal.constData());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Reach the spin box's page, then finish an unchanged edit: it still reports.
        auto *stack = child<QStackedWidget>(&d, "stackedWidget");
        // The spin box sits on one page of the stack, so that page is made current before the box
        // gets focus and keys.
        for (int i = 0; i < stack->count(); ++i)
            if (stack->widget(i)->isAncestorOf(spin))
                stack->setCurrentIndex(i);
        const int before = spin->value();
        spin->setFocus();
        // Return finishes the edit. The signal fires even though nothing changed, and carries the
        // current value.
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), before);

        // A typed value reports when the edit is finished, not before.
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(typed));
        // Typing alone emits nothing; the count stays at one.
        QCOMPARE(spy.count(), 1);
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toInt(), typed);
        QCOMPARE(spin->value(), typed);
    }

    void autoSaveSwitchCarriesPeriodAndFolder()
    {
        GlobalOptionsSettingsDialog d;
        QSignalSpy spy(&d, &GlobalOptionsSettingsDialog::autoSaveSpectraPeriodicallyChanged);
        auto *period = child<QSpinBox>(&d, "spinBoxSaveSpectraPeriodicallyAutoSavePeriod");
        auto *check = child<QCheckBox>(&d, "checkBoxSaveSpectraPeriodicallyAutoSave");
        // Changing the period or the folder emits nothing; only toggling the switch does.
        period->setValue(2500);
        d.setAutoSavePath(QStringLiteral("/data/实验一/data/"));
        QCOMPARE(spy.count(), 0);
        check->click();
        QCOMPARE(spy.count(), 1);
        // Arguments are the enabled flag, the period and the folder. Here that is true, 2500 and
        // the folder set above.
        QCOMPARE(spy.at(0), (QVariantList{true, 2500, QStringLiteral("/data/实验一/data/")}));
        period->setValue(10);
        check->click();
        QCOMPARE(spy.at(1), (QVariantList{false, 10, QStringLiteral("/data/实验一/data/")}));
        period->setValue(5);   // below its range: kept within it
        QCOMPARE(period->value(), 10);
    }

    void folderChooser()
    {
        // ScriptedModal answers the folder dialog. answerPath supplies the next answer, and the
        // second click below, with no answer supplied, is treated as cancelled.
        ScriptedModal modal;
        GlobalOptionsSettingsDialog d;
        QSignalSpy spy(&d, &GlobalOptionsSettingsDialog::autoSaveSpectraPeriodicallyChanged);
        auto *path = child<QLineEdit>(&d, "lineEditSaveSpectraPeriodicallySavePath");
        auto *browse = child<QToolButton>(&d, "toolButtonSaveSpectraPeriodicallyBrowsePath");
        d.setAutoSavePath(QStringLiteral("/exp/data/"));

        modal.answerPath(QStringLiteral("/chosen/folder"));
        browse->click();
        QCOMPARE(modal.count(ModalUi::Kind::Directory), 1);
        QCOMPARE(modal.last().title, QStringLiteral("选择文件夹"));
        // The chooser opens in the folder currently set.
        QCOMPARE(modal.last().directory, QStringLiteral("/exp/data/"));
        QCOMPARE(path->text(), QStringLiteral("/chosen/folder"));

        browse->click();   // cancelled: unchanged
        QCOMPARE(path->text(), QStringLiteral("/chosen/folder"));
        // Choosing a folder updates the field but sends no auto-save signal.
        QCOMPARE(spy.count(), 0);

        d.setAutoSavePath(QStringLiteral("/exp2/data/"));   // replaces the chosen folder
        QCOMPARE(path->text(), QStringLiteral("/exp2/data/"));
        QCOMPARE(spy.count(), 0);
    }

    void reopensOnTheExportPage()
    {
        GlobalOptionsSettingsDialog d;
        auto *stack = child<QStackedWidget>(&d, "stackedWidget");
        auto *exportButton = child<QToolButton>(&d, "toolButtonGlobalExport");
        auto *measureButton = child<QToolButton>(&d, "toolButtonGlobalMeasure");
        auto *periodicButton = child<QToolButton>(&d, "toolButtonSaveSpectraPeriodically");
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(exportButton->isChecked());
        QVERIFY(exportButton->isDown());

        periodicButton->click();
        // The periodic-saving button shows page 2 and the measure button page 3. The checked and
        // pressed look moves with the selection.
        QCOMPARE(stack->currentIndex(), 2);
        measureButton->click();
        QCOMPARE(stack->currentIndex(), 3);
        QVERIFY(measureButton->isChecked());
        QVERIFY(measureButton->isDown());
        QVERIFY(!exportButton->isChecked());
        QVERIFY(!exportButton->isDown());

        child<QToolButton>(&d, "toolButtonClose")->click();
        QVERIFY(!d.isVisible());
        // The close button hides the dialog with an accepted result.
        QCOMPARE(d.result(), int(QDialog::Accepted));
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Reopening returns to page 1 and the export button, whatever page was shown last.
        QCOMPARE(stack->currentIndex(), 1);
        QVERIFY(exportButton->isChecked());
        QVERIFY(exportButton->isDown());
        QVERIFY(!measureButton->isDown());

        // A press on the dialog's own surface leaves only the checked button down.
        measureButton->setDown(true);
        // Clicks near the bottom-left corner, on the dialog's own surface rather than on a child
        // widget.
        QTest::mouseClick(&d, Qt::LeftButton, {}, QPoint(5, d.height() - 5));
        QVERIFY(!measureButton->isDown());
        QVERIFY(exportButton->isDown());
    }
};

ORV_TEST_MAIN(TestGlobalOptions)
#include "tst_globaloptions.moc"
