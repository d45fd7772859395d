#include "dialogs/CurveColor.h"
#include "dialogs/FileNameDialog.h"
#include "dialogs/OrvantaPlot.h"
#include "spectrum/OpenFileDialog.h"
#include "spectrum/SpectrumFiles.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/spectrum/FakeMainWindow.h"
#include "tests/spectrum/SpectrumTestData.h"
#include "tests/spectrum/WorkbookReadBack.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <qcustomplot.h>

#include <cmath>
#include <memory>
#include <tuple>

using namespace SpectrumTestData;

namespace {

const QString kSerial = QStringLiteral("SN1");
const QByteArray kBom("\xEF\xBB\xBF");
constexpr int kPixels = 5;

// A folder no file can be created in, whoever runs the test.
QString unwritableFolder()
{
    return QFileInfo(QStringLiteral("/proc/self")).isDir() ? QStringLiteral("/proc/self") : QString();
}

// A spectrum page on a stand-in main window whose experiment folder is a
// fresh temporary folder, with a fixed clock and a scripted modal seam.
struct Fixture
{
    QTemporaryDir dir;
    FakeMainWindow main;
    QStatusBar statusBar;
    ScriptedModal modal;
    QDateTime now{QDate(2026, 3, 13), QTime(9, 45, 7, 42)};
    std::unique_ptr<SpectrumWidgetForm> page;
    std::unique_ptr<QSignalSpy> logs;

    Fixture()
    {
        QDir().mkpath(experiment());
        main.experimentPath = experiment();
        main.statusBar = &statusBar;
        page = std::make_unique<SpectrumWidgetForm>(&main, kSerial, QStringLiteral("光谱"), wavelengths());
        page->setFileClock([this] { return now; });
        page->resize(1000, 500);
        logs = std::make_unique<QSignalSpy>(page.get(), &SpectrumWidgetForm::logMessage);
    }
    ~Fixture() { page.reset(); }

    static QList<double> wavelengths() { return ramp(kPixels, 400.0, 1.25); }
    QString experiment() const { return dir.filePath(QStringLiteral("exp")); }
    QString data(const QString &name = QString()) const
    {
        return experiment() + QStringLiteral("/data") + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }
    QString stampText() const { return SpectrumFiles::timeStampText(now); }

    void frame(bool dark = true, bool reference = true, bool coefficients = true)
    {
        page->onUpdateData(SpectrumTestData::frame(kPixels, dark, reference, coefficients));
    }
    QToolButton *button(const char *name) const { return page->findChild<QToolButton *>(QLatin1String(name)); }
    QAction *exportAction(const QString &text) const
    {
        for (QAction *a : button("toolButtonExportFile")->menu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }

    // The messages the page emitted, as "level:text".
    QStringList messages() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *logs)
            out << QStringLiteral("%1:%2").arg(args.at(0).toInt()).arg(args.at(2).toString());
        return out;
    }

    // The name dialog the last click opened; confirms it with `typed` (or
    // the default when null), after `backspaces` deletions.
    void confirmName(const QString &typed = QString(), int backspaces = 0)
    {
        auto *dialog = page->findChild<FileNameDialog *>();
        QVERIFY(dialog);
        if (!typed.isNull()) {
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("lineEditFileName"));
            QTest::keyClicks(edit, typed);
            for (int i = 0; i < backspaces; ++i)
                QTest::keyClick(edit, Qt::Key_Backspace);
        }
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QStringList dataFiles() const { return QDir(data()).entryList(QDir::Files | QDir::Hidden); }
};

QMap<double, double> points(const QList<double> &x, double level)
{
    QMap<double, double> m;
    for (int i = 0; i < x.size(); ++i)
        m.insert(x[i], level + i);
    return m;
}

} // namespace

// The spectrum page's file operations as the operator reaches them: Save,
// the exports, the converted save, Save As and the Excel export, auto-save,
// the open-file dialog and the history curves it brings back.
class TestSpectrumPageFiles : public QObject
{
    Q_OBJECT
private slots:
    void fileControlsAreUsable()
    {
        Fixture f;
        for (const char *name : {"toolButtonOpen", "toolButtonSave", "toolButtonSaveAs", "toolButtonConvertedSave",
                                 "toolButtonExportFile"}) {
            QVERIFY2(f.button(name)->isEnabled(), name);
            QVERIFY2(!f.button(name)->toolTip().contains(QStringLiteral("尚未提供")), name);
        }
        for (QAction *a : f.button("toolButtonExportFile")->menu()->actions())
            QVERIFY(a->isEnabled());
    }

    // Save writes the shown type's list under the name confirmed in the
    // name dialog, into the experiment's data folder (created on the way).
    void saveWritesTheShownType()
    {
        Fixture f;
        f.frame();
        f.page->switchMeasureMode(1);
        f.button("toolButtonSave")->click();
        auto *dialog = f.page->findChild<FileNameDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("保存"));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("SN1-20260313094507"));
        // A frame arriving while the dialog is open is what gets saved.
        SpectrumCommon::device_info later = frame(kPixels, true, true, true);
        later.scope_dark_data = filled(kPixels, [](int i) { return 0.5 * i; });
        f.page->onUpdateData(later);
        f.confirmName();
        QVERIFY(!f.page->findChild<FileNameDialog *>());
        QCOMPARE(f.dataFiles(), QStringList{"SN1-20260313094507.scd"});
        QCOMPARE(readTestFile(f.data(QStringLiteral("SN1-20260313094507.scd"))),
                 kBom + "SerialNumber,SN1\nTimeStamp,2026-03-13 09:45:07\nWavelengths,Values\n"
                        "400,0\n401.25,0.5\n402.5,1\n403.75,1.5\n405,2\n");
        QVERIFY(f.messages().isEmpty());
        QCOMPARE(f.statusBar.currentMessage(), QString());   // Save shows no text
    }

    void saveTypedNameThenCleared()
    {
        Fixture f;
        f.frame();
        f.button("toolButtonSave")->click();
        f.confirmName(QStringLiteral("abc"), 3);
        QCOMPARE(f.dataFiles(), QStringList{"SN1-.sc"});
    }

    // Saves that write nothing say why; none writes outside the data folder.
    void saveRefusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("no data") << "no data" << QString() << "1:未发现测量数据";
        QTest::newRow("no experiment") << "no experiment" << QString() << "1:未发现工程文件夹";
        QTest::newRow("experiment folder gone") << "experiment gone" << QString() << "1:未发现工程文件夹";
        QTest::newRow("data folder cannot be made") << "data is a file" << QString() << "1:创建数据文件夹失败";
        QTest::newRow("parent folder in the name") << "" << "../../escaped" << "1:文件名称无效";
        QTest::newRow("separator in the name") << "" << "a/b" << "1:文件名称无效";
        QTest::newRow("forbidden character") << "" << "a:b" << "1:文件名称无效";
        QTest::newRow("target cannot be written") << "target is a folder" << "x" << "1:保存文件错误";
    }
    void saveRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        Fixture f;
        if (setup != QLatin1String("no data"))
            f.frame();
        if (setup == QLatin1String("no experiment"))
            f.main.experimentPath.clear();
        if (setup == QLatin1String("experiment gone"))
            QVERIFY(QDir(f.experiment()).removeRecursively());
        if (setup == QLatin1String("data is a file"))
            writeTestFile(f.data(), "not a folder");
        if (setup == QLatin1String("target is a folder"))
            QVERIFY(QDir().mkpath(f.data(QStringLiteral("SN1-x.sc"))));
        const QStringList before = QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        f.button("toolButtonSave")->click();
        if (setup != QLatin1String("no data"))
            f.confirmName(typed);
        QCOMPARE(f.messages(), QStringList{message});
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        if (QFileInfo(f.data()).isDir())
            QCOMPARE(f.dataFiles(), QStringList());
        QVERIFY(!QFileInfo::exists(f.dir.filePath(QStringLiteral("escaped.sc"))));
    }

    // The ASCII and CSV exports write all six lists side by side; the two
    // differ in their suffix only, and say so on the status bar.
    void exportAllTypes()
    {
        Fixture f;
        SpectrumCommon::device_info info = frame(kPixels, true, false, false);
        info.transmission_data.clear();   // no reference: a column of zeros
        f.page->onUpdateData(info);
        f.exportAction(QStringLiteral("ASCII"))->trigger();
        f.confirmName(QStringLiteral("run"));
        QCOMPARE(f.statusBar.currentMessage(), QStringLiteral("数据已保存..."));
        f.statusBar.clearMessage();
        f.exportAction(QStringLiteral("CSV"))->trigger();
        f.confirmName(QStringLiteral("run"));
        QCOMPARE(f.dataFiles(), (QStringList{"SN1-run.csv", "SN1-run.txt"}));
        const QByteArray txt = readTestFile(f.data(QStringLiteral("SN1-run.txt")));
        QCOMPARE(readTestFile(f.data(QStringLiteral("SN1-run.csv"))), txt);
        QVERIFY(txt.startsWith(kBom + "SerialNumber,SN1\nTimeStamp,2026-03-13 09:45:07\n"
                                      "Wavelengths,Scope,ScopeDark,Transmittance,Reflectance,Absorbance,OpticalPower\n"
                                      "400,1000,2000,0,5000,3000,6000\n"));
        QCOMPARE(f.statusBar.currentMessage(), QStringLiteral("数据已保存..."));

        // A failed export reports and shows no success text.
        f.statusBar.clearMessage();
        QVERIFY(QDir().mkpath(f.data(QStringLiteral("SN1-busy.csv"))));
        f.exportAction(QStringLiteral("CSV"))->trigger();
        f.confirmName(QStringLiteral("busy"));
        QCOMPARE(f.messages(), QStringList{"1:保存文件错误"});
        QCOMPARE(f.statusBar.currentMessage(), QString());
    }

    void exportNeedsRawData()
    {
        Fixture f;
        f.exportAction(QStringLiteral("ASCII"))->trigger();
        f.exportAction(QStringLiteral("Excel"))->trigger();
        QVERIFY(!f.page->findChild<FileNameDialog *>());
        QCOMPARE(f.modal.count(), 0);
        QCOMPARE(f.messages(), (QStringList{"1:未发现测量数据", "1:未发现测量数据"}));
    }

    // The converted save writes the history curves side by side with the
    // type each was opened as; a failure is reported.
    void convertedSave()
    {
        Fixture f;
        f.frame();
        f.button("toolButtonConvertedSave")->click();
        QCOMPARE(f.messages(), QStringList{"1:未发现数据"});
        QCOMPARE(f.modal.count(), 0);

        const QList<double> x = Fixture::wavelengths();
        f.page->addHistorySpectrumFiles({{QStringLiteral("run-1.sc"), points(x, 10)}});
        f.page->switchMeasureMode(1);   // later curves are opened as ScopeDark
        QMap<QString, QMap<double, double>> second{{QStringLiteral("run-1.sc"), points(x, 10)},
                                                   {QStringLiteral("b.scd"), points(x, 20)}};
        f.page->addHistorySpectrumFiles(second);
        QCOMPARE(f.page->historyCurveData().keys(), (QStringList{"b", "run1"}));

        const QString target = f.dir.filePath(QStringLiteral("conv.csv"));
        f.modal.answerPath(target);
        f.button("toolButtonConvertedSave")->click();
        const ModalUi::Request &r = f.modal.last();
        QCOMPARE(r.kind, ModalUi::Kind::SaveFile);
        QCOMPARE(r.title, QStringLiteral("转换保存"));
        QCOMPARE(r.directory, f.experiment() + QStringLiteral("/data/converted_save"));
        QCOMPARE(r.filter, QStringLiteral("转换保存文件(*.csv)"));
        // run1 came from a .sc file but was opened on a ScopeDark page: its
        // ScopeDark list holds zeros.
        QCOMPARE(readTestFile(target), kBom + "Wavelengths,b,run1\r\n400,20,0\r\n401.25,21,0\r\n402.5,22,0\r\n"
                                              "403.75,23,0\r\n405,24,0\r\n");

        f.modal.answerPath(f.dir.path());   // a folder: cannot be written
        f.button("toolButtonConvertedSave")->click();
        QCOMPARE(f.messages().last(), QStringLiteral("1:保存文件错误"));
        f.button("toolButtonConvertedSave")->click();   // cancelled: nothing
        QCOMPARE(f.messages().size(), 2);
    }

    void saveAs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");   // text, sheet, refused
        QTest::newRow("csv") << "result.csv" << "text";
        QTest::newRow("txt") << "result.txt" << "text";
        QTest::newRow("xlsx") << "result.xlsx" << "sheet";
        QTest::newRow("upper-case suffix") << "result.CSV" << "refused";
        QTest::newRow("no suffix") << "result" << "refused";
        QTest::newRow("other suffix") << "result.dat" << "refused";
    }
    void saveAs()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        Fixture f;
        f.frame();
        const QString path = f.dir.filePath(name);
        f.modal.answerPath(path);
        f.button("toolButtonSaveAs")->click();
        const ModalUi::Request &r = f.modal.last();
        QCOMPARE(r.title, QStringLiteral("保存文件"));
        QCOMPARE(r.directory, f.experiment() + QStringLiteral("/data/SN1-20260313094507"));
        QCOMPARE(r.filter, QStringLiteral("CSV(*.csv);;TXT(*.txt);;XLSX(*.xlsx)"));
        if (kind == QLatin1String("refused")) {
            QCOMPARE(f.messages(), QStringList{"1:不支持的文件格式"});
            QVERIFY(!QFileInfo::exists(path));
            return;
        }
        QVERIFY(f.messages().isEmpty());
        QCOMPARE(f.statusBar.currentMessage(), QStringLiteral("数据已保存..."));
        if (kind == QLatin1String("text"))
            QCOMPARE(readTestFile(path), SpectrumFiles::singleTypeFile(kSerial, f.stampText(), Fixture::wavelengths(),
                                                                       ramp(kPixels, 1000, 1)));
        else   // a workbook with numbers as numbers
            WorkbookReadBack::compare(path, {{"SerialNumber", "SN1"},
                                             {"TimeStamp", "2026-03-13 09:45:07"},
                                             {"Wavelengths", "Values"},
                                             {400.0, 1000.0},
                                             {401.25, 1001.0},
                                             {402.5, 1002.0},
                                             {403.75, 1003.0},
                                             {405.0, 1004.0}});
    }

    // A Save As that writes nothing says so and leaves no success text.
    void saveAsFailure_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");
        QTest::newRow("csv") << "busy.csv" << "";
        QTest::newRow("xlsx") << "busy.xlsx" << "数据保存中...";
    }
    void saveAsFailure()
    {
        QFETCH(QString, name);
        QFETCH(QString, status);
        Fixture f;
        f.frame();
        QVERIFY(QDir().mkpath(f.dir.filePath(name)));
        f.modal.answerPath(f.dir.filePath(name));
        f.button("toolButtonSaveAs")->click();
        QCOMPARE(f.messages(), QStringList{"1:保存文件错误"});
        QCOMPARE(f.statusBar.currentMessage(), status);

        f.page->onUpdateData(SpectrumCommon::device_info());   // no data now
        f.button("toolButtonSaveAs")->click();
        QCOMPARE(f.messages().last(), QStringLiteral("1:未发现测量数据"));
        QCOMPARE(f.modal.count(), 1);
    }

    // The Excel export writes a workbook of all six lists on the thread
    // pool: every cell, numbers as numbers; a name typed without a suffix
    // gets ".xlsx".
    void excelExport_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("xlsx") << "all.xlsx" << "all.xlsx";
        QTest::newRow("no suffix") << "all" << "all.xlsx";
        QTest::newRow("other suffix, as chosen") << "all.dat" << "all.dat";
    }
    void excelExport()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        Fixture f;
        SpectrumCommon::device_info info = frame(kPixels, true, false, false);
        info.transmission_data.clear();
        info.scope_data[0] = 532.123456789;
        f.page->onUpdateData(info);
        f.modal.answerPath(f.dir.filePath(typed));
        f.exportAction(QStringLiteral("Excel"))->trigger();
        QCOMPARE(f.modal.last().filter, QStringLiteral("XLSX(*.xlsx)"));
        QList<QVariantList> rows = {{"SerialNumber", "SN1"},
                                    {"TimeStamp", "2026-03-13 09:45:07"},
                                    {"Wavelengths", "Scope", "ScopeDark", "Transmittance", "Reflectance", "Absorbance",
                                     "OpticalPower"}};
        const QList<double> wavelengths = Fixture::wavelengths();
        for (int i = 0; i < kPixels; ++i)
            rows.append({wavelengths[i], i == 0 ? 532.123456789 : 1000.0 + i, 2000.0 + i, 0.0, 5000.0 + i, 3000.0 + i,
                         6000.0 + i});
        WorkbookReadBack::compare(f.dir.filePath(written), rows);
        QCOMPARE(f.statusBar.currentMessage(), QStringLiteral("数据已保存..."));

        QVERIFY(QDir().mkpath(f.dir.filePath(QStringLiteral("busy.xlsx"))));   // a folder in the way
        f.modal.answerPath(f.dir.filePath(QStringLiteral("busy.xlsx")));
        f.exportAction(QStringLiteral("Excel"))->trigger();
        QCOMPARE(f.messages(), QStringList{"1:保存文件错误"});
        QCOMPARE(f.statusBar.currentMessage(), QStringLiteral("数据保存中..."));
    }

    // Every tick writes a file of its own, even with one time stamp for all
    // of them: the name to the second, then a counter where it is taken.
    void autoSaveNeverOverwrites()
    {
        Fixture f;
        f.frame(false, false, false);
        const QString folder = f.dir.filePath(QStringLiteral("auto"));
        QVERIFY(QDir().mkpath(folder));
        f.page->onAutoSaveSpectraPeriodicallyChanged(false, 10, folder);
        QCOMPARE(f.page->autoSaveFolder(), QString());
        f.page->onAutoSaveSpectraPeriodicallyChanged(true, 100000, folder);   // not ticking during the test
        for (int i = 0; i < 12; ++i)
            f.page->onAutoSave();
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(names.size(), 12);
        QVERIFY(names.contains(QStringLiteral("auto-SN1-Scope-20260313_094507.csv")));
        for (int counter = 1; counter < 12; ++counter)
            QVERIFY(names.contains(QStringLiteral("auto-SN1-Scope-20260313_094507_%1.csv").arg(counter)));
        QCOMPARE(readTestFile(folder + QStringLiteral("/auto-SN1-Scope-20260313_094507.csv")),
                 kBom + "SerialNumber,SN1\nTimeStamp,2026-03-13 09:45:07\n"
                        "Wavelengths,Scope,scope_dark,Absorbance,Transmission,Reflection\n"
                        "400.000,1000.000,2000.000,3000.000,4000.000,5000.000\n"
                        "401.250,1001.000,2001.000,3001.000,4001.000,5001.000\n"
                        "402.500,1002.000,2002.000,3002.000,4002.000,5002.000\n"
                        "403.750,1003.000,2003.000,3003.000,4003.000,5003.000\n"
                        "405.000,1004.000,2004.000,3004.000,4004.000,5004.000\n");
        QVERIFY(f.messages().isEmpty());

        // Later in the same second: the next counter; the next second starts
        // without one again.
        f.now = f.now.addMSecs(900);
        f.page->onAutoSave();
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/auto-SN1-Scope-20260313_094507_12.csv")));
        f.now = f.now.addMSecs(100);
        f.page->onAutoSave();
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/auto-SN1-Scope-20260313_094508.csv")));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 14);
    }

    // Power: two hyphens in the name and no power column; the decimals
    // follow the options.
    void autoSavePowerAndDecimals()
    {
        Fixture f;
        f.frame();
        f.page->switchMeasureMode(5);
        QCOMPARE(f.page->measureType(), 5);
        f.page->onWavelengthNumberPrecisionChanged(0);
        f.page->onSpectrumNumberPrecisionChanged(1);
        const QString folder = f.dir.path();
        f.page->onAutoSaveSpectraPeriodicallyChanged(true, 100000, folder);
        f.page->onAutoSave();
        const QByteArray bytes = readTestFile(folder + QStringLiteral("/auto-SN1--20260313_094507.csv"));
        QVERIFY(bytes.contains("Wavelengths,Scope,scope_dark,Absorbance,Transmission,Reflection\n400,1000.0,2000.0,"
                               "3000.0,4000.0,5000.0\n401,1001.0,"));
        QVERIFY(!bytes.contains("6000"));
    }

    // The timer runs from the switch on until it is turned off; a missing
    // folder or missing data are told at level 0 and the ticks go on.
    void autoSaveTicks()
    {
        Fixture f;
        const QString folder = f.dir.filePath(QStringLiteral("auto"));
        f.page->onAutoSaveSpectraPeriodicallyChanged(true, 10, folder);
        QVERIFY(f.page->isAutoSaveActive());
        QVERIFY(SignalWait::waitUntil([&] { return f.messages().size() >= 3; }, 2000));
        QVERIFY(f.messages().contains(QStringLiteral("0:自动保存:未发现测量数据")));
        f.frame();
        f.logs->clear();
        QVERIFY(SignalWait::waitUntil([&] { return f.messages().size() >= 3; }, 2000));
        QCOMPARE(f.messages().first(), QStringLiteral("0:自动保存:文件夹不存在"));
        QVERIFY(f.page->isAutoSaveActive());

        QVERIFY(QDir().mkpath(folder));
        f.page->setFileClock({});   // the real clock
        QVERIFY(SignalWait::waitUntil([&] { return QDir(folder).entryList(QDir::Files).size() >= 10; }, 3000));
        f.page->onAutoSaveSpectraPeriodicallyChanged(false, 10, QString());
        QVERIFY(!f.page->isAutoSaveActive());
        QCOMPARE(f.page->autoSaveFolder(), folder);
        const int written = QDir(folder).entryList(QDir::Files).size();
        SignalWait::waitMs(60);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), written);
        QCOMPARE(QDir(folder).entryList(QDir::Hidden | QDir::Files).size(), written);   // no temporary left
    }

    // A folder that cannot be written to: one report, auto-save stops, and
    // the ticks do not stack one warning box on another.
    void autoSaveFailureStopsOnce()
    {
        const QString folder = unwritableFolder();
        if (folder.isEmpty())
            QSKIP("no folder that refuses new files");
        Fixture f;
        f.frame();
        QSignalSpy stopped(f.page.get(), &SpectrumWidgetForm::autoSaveStopped);
        f.page->onAutoSaveSpectraPeriodicallyChanged(true, 10, folder);
        QVERIFY(SignalWait::forCount(stopped, 1, 2000));
        SignalWait::waitMs(100);
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(f.messages(), QStringList{"1:数据保存失败,自动保存已停止"});
        QVERIFY(!f.page->isAutoSaveActive());
    }

    // The open-file dialog lists the shown type's files of the data folder,
    // previews one and opens the chosen ones (paths joined portably).
    void openFileDialog()
    {
        Fixture f;
        f.frame();
        f.page->switchMeasureMode(3);
        const QByteArray head = kBom + "SerialNumber,DEV7\nTimeStamp,2026-01-02 03:04:05\nWavelengths,Values\n";
        writeTestFile(f.data(QStringLiteral("b.trm")), head + "400,5\n401.25,6\n402.5,7\n403.75,8\n405,9\n");
        writeTestFile(f.data(QStringLiteral("A.TRM")), head + "400,1\n401.25,2\n402.5,3\n403.75,4\n405,5,\n");
        writeTestFile(f.data(QStringLiteral("c.sc")), head);
        writeTestFile(f.data(QStringLiteral("empty.trm")), "SerialNumber,A,B\n");
        QVERIFY(QDir().mkpath(f.dir.filePath(QStringLiteral("other"))));

        f.button("toolButtonOpen")->click();
        auto *dialog = f.page->findChild<OpenFileDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("打开"));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->size(), QSize(720, 483));
        for (const char *name : {"radioButtonScope", "radioButtonScopeDark", "radioButtonAbsorbance",
                                 "radioButtonTransmission", "radioButtonReflectance", "radioButtonOpticalPower"}) {
            auto *radio = dialog->findChild<QRadioButton *>(QLatin1String(name));
            const bool mine = QByteArray(name) == "radioButtonTransmission";
            QCOMPARE(radio->isEnabled(), mine);
            QCOMPARE(radio->isChecked(), mine);
        }
        QCOMPARE(dialog->folder(), f.data());
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tableWidgetFilteredFiles"));
        const auto rows = [table] {
            QStringList names;
            for (int r = 0; r < table->rowCount(); ++r)
                names << table->item(r, 0)->text();
            return names;
        };
        QCOMPARE(rows(), (QStringList{"A.TRM", "b.trm", "empty.trm"}));
        auto *count = dialog->findChild<QLabel *>(QStringLiteral("labelFilteredFiles"));
        QCOMPARE(count->text(), QStringLiteral("3 filtered files"));

        // A press on the table widget itself is consumed.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QVERIFY(QCoreApplication::sendEvent(table, &press));

        // Preview (read on a pool thread): serial, time, type text and the
        // curve's ranges.
        QSignalSpy previewed(dialog, &OpenFileDialog::previewDone);
        emit table->cellClicked(1, 0);
        QVERIFY(SignalWait::forCount(previewed, 1, 10000));
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("lineEditFilteredSelectedFile"))->text(),
                 QStringLiteral("b.trm"));
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("lineEditSpectrumSelect"))->text(), QStringLiteral("DEV7"));
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("lineEditDateTime"))->text(),
                 QStringLiteral("2026-01-02 03:04:05"));
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("lineEditMeasureMode"))->text(),
                 QStringLiteral("Transmission"));
        auto *plot = dialog->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
        QCOMPARE(plot->xAxis->range(), QCPRange(400, 405));
        QCOMPARE(plot->yAxis->range(), QCPRange(5, 9));
        QCOMPARE(plot->graph(0)->dataCount(), 5);
        // A file without points: the axes stay, the serial with a comma is
        // not shown, and nothing is read past an end.
        emit table->cellClicked(2, 0);
        QVERIFY(SignalWait::forCount(previewed, 2, 10000));
        QCOMPARE(plot->xAxis->range(), QCPRange(400, 405));
        QCOMPARE(plot->graph(0)->dataCount(), 0);
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("lineEditSpectrumSelect"))->text(), QStringLiteral("DEV7"));

        // Browsing to a folder without matches empties the table; the count
        // keeps the previous listing's.
        f.modal.answerPath(f.dir.filePath(QStringLiteral("other")));
        dialog->findChild<QPushButton *>(QStringLiteral("pushButtonFilePathBrowse"))->click();
        QCOMPARE(f.modal.last().title, QStringLiteral("选择文件夹"));
        QCOMPARE(f.modal.last().directory, f.data());
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(count->text(), QStringLiteral("3 filtered files"));
        f.modal.answerPath(f.data());
        dialog->findChild<QPushButton *>(QStringLiteral("pushButtonFilePathBrowse"))->click();
        QCOMPARE(rows(), (QStringList{"A.TRM", "b.trm", "empty.trm"}));

        // Ok opens the selected files; the page shows those with its point count.
        QSignalSpy opened(dialog, &OpenFileDialog::openedFile);
        table->selectRow(0);
        table->setCurrentCell(1, 0, QItemSelectionModel::Select);
        table->setCurrentCell(2, 0, QItemSelectionModel::Select);
        QPointer<OpenFileDialog> closed(dialog);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!dialog->isVisible());
        QVERIFY(SignalWait::forCount(opened, 1, 10000));
        const auto files = opened.first().first().value<QMap<QString, QMap<double, double>>>();
        QCOMPARE(files.keys(), (QStringList{"A.TRM", "b.trm", "empty.trm"}));
        QCOMPARE(files.value(QStringLiteral("b.trm")).values(), (QList<double>{5, 6, 7, 8, 9}));
        QCOMPARE(files.value(QStringLiteral("A.TRM")).size(), 4);   // the trailing-comma line is passed over
        QVERIFY(files.value(QStringLiteral("empty.trm")).isEmpty());
        QCOMPARE(f.page->historyCurveData().keys(), QStringList{"b"});
        // The files of four points and of none are passed over, and the
        // operator is told, once for both.
        QVERIFY(SignalWait::waitUntil([&] { return closed.isNull(); }, 10000));
        QCOMPARE(f.messages(), QStringList{"1:历史数据文件 A.TRM：4 个数据点，当前设备有 5 个波长，未打开\n"
                                           "历史数据文件 empty.trm：0 个数据点，当前设备有 5 个波长，未打开"});
        QCOMPARE(f.statusBar.currentMessage(), QStringLiteral("2 个历史数据文件未打开，原因见运行日志"));
        QVERIFY(!f.page->findChild<OpenFileDialog *>());
    }

    // Chosen files far beyond a spectrum of this page: one past the size
    // bound (a sparse file of 200 MB), one with ten million rows under it
    // as far as the reader gets (it stops past the page's point count), and
    // one of too few points. A click on the huge one shows why it has no
    // preview. None is shown, all are told in one warning in
    // the operator's words (not a box per file) and in the status bar, and
    // the window stays live while they are read: the GUI thread is never
    // held for long.
    void hostileHistoryFilesAreRefused()
    {
        Fixture f;
        f.frame();
        QVERIFY(HostileFiles::writeSparseFile(f.data(QStringLiteral("huge.sc")), 200LL * 1024 * 1024));
        QVERIFY(HostileFiles::writeHugeSpectrumFile(f.data(QStringLiteral("rows.sc")), 400000));
        QVERIFY(HostileFiles::writeHugeSpectrumFile(f.data(QStringLiteral("short.sc")), 3));
        f.page->addHistorySpectrumFiles({{QStringLiteral("old.sc"), points(Fixture::wavelengths(), 1)}});
        QCOMPARE(f.page->historyCurveData().keys(), QStringList{"old"});

        f.button("toolButtonOpen")->click();
        auto *dialog = f.page->findChild<OpenFileDialog *>();
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tableWidgetFilteredFiles"));
        QCOMPARE(table->rowCount(), 3);

        // A click on the huge file: no curve, the reason on the plot.
        QSignalSpy previewed(dialog, &OpenFileDialog::previewDone);
        emit table->cellClicked(0, 0);
        QVERIFY(SignalWait::forCount(previewed, 1, 10000));
        auto *plot = dialog->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
        QCOMPARE(plot->graph(0)->dataCount(), 0);
        auto *note = qobject_cast<QCPItemText *>(plot->item(0));
        QVERIFY(note && note->visible());
        QCOMPARE(note->text(), QStringLiteral("文件过大（200.0 MB，上限 16 MB）\n未读取"));
        // With ORV_SCREENSHOT_DIR set the dialog is saved as a picture there.
        if (const QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR"); !folder.isEmpty()) {
            dialog->show();
            SignalWait::waitMs(200);
            plot->replot();
            QVERIFY(dialog->grab().save(QDir(folder).filePath(QStringLiteral("open-file-refused.png"))));
        }

        QSignalSpy opened(dialog, &OpenFileDialog::openedFile);
        QSignalSpy refused(dialog, &OpenFileDialog::fileRefused);
        table->selectAll();
        QElapsedTimer clock;
        clock.start();
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(SignalWait::forCount(opened, 1, 30000));
        QCOMPARE(refused.count(), 2);
        const auto files = opened.first().first().value<QMap<QString, QMap<double, double>>>();
        QCOMPARE(files.keys(), QStringList{"short.sc"});
        QCOMPARE(f.page->historyCurveData().keys(), QStringList());
        QVERIFY(SignalWait::waitUntil([&] { return !f.messages().isEmpty(); }, 10000));
        QCOMPARE(f.messages(), QStringList{"1:历史数据文件 huge.sc：文件过大（200.0 MB，上限 16 MB），未读取\n"
                                           "历史数据文件 rows.sc：数据点多于当前设备的 5 个波长，未读取\n"
                                           "历史数据文件 short.sc：3 个数据点，当前设备有 5 个波长，未打开"});
        QCOMPARE(f.statusBar.currentMessage(), QStringLiteral("3 个历史数据文件未打开，原因见运行日志"));
    }

    // Saved and reopened: the spectrum comes back as a history curve with
    // the file's name and the colour of its graph's index.
    void saveAndReopen()
    {
        Fixture f;
        f.frame();
        f.button("toolButtonSave")->click();
        f.confirmName(QStringLiteral("run+1"));
        QCOMPARE(f.dataFiles(), QStringList{"SN1-run+1.sc"});

        f.button("toolButtonOpen")->click();
        auto *dialog = f.page->findChild<OpenFileDialog *>();
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("tableWidgetFilteredFiles"));
        QCOMPARE(table->rowCount(), 1);
        table->selectRow(0);
        QSignalSpy opened(dialog, &OpenFileDialog::openedFile);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        QVERIFY(SignalWait::forCount(opened, 1, 10000));

        QCOMPARE(f.page->historyCurveData().keys(), QStringList{"SN1run1"});
        const SpectrumCurveData curve = f.page->historyCurveData().value(QStringLiteral("SN1run1"));
        QCOMPARE(curve.displayName, QStringLiteral("SN1-run+1"));
        QCOMPARE(curve.scopeData, ramp(kPixels, 1000, 1));
        QCOMPARE(curve.wavelengths, Fixture::wavelengths());
        const CurveRgb rgb = getCurveColor(1);   // the live graph is index 0
        QCOMPARE(curve.color, QColor(rgb.red, rgb.green, rgb.blue));
        QVERIFY(curve.graph);
        QCOMPARE(curve.graph->name(), QStringLiteral("SN1-run+1"));
        QCOMPARE(curve.graph->objectName(), QStringLiteral("SN1run1"));
        QCOMPARE(curve.graph->pen().color(), curve.color);
        QList<double> keys, values;
        OrvantaPlot::graphData(curve.graph, &keys, &values);
        QCOMPARE(values, ramp(kPixels, 1000, 1));
        auto *cursor = f.page->findChild<QComboBox *>(QStringLiteral("toolsCursorComboBox"));
        QCOMPARE(cursor->count(), 3);
        QCOMPARE(cursor->itemText(2), QStringLiteral("SN1run1"));
        // The y axis was fitted to the curves.
        QVERIFY(f.page->plot()->yAxis->range().upper < 2000);
    }

    // A new open replaces every history curve; files of another point count
    // are passed over.
    void reopeningReplacesCurves()
    {
        Fixture f;
        f.frame();
        const QList<double> x = Fixture::wavelengths();
        f.page->addHistorySpectrumFiles({{QStringLiteral("a.sc"), points(x, 1)}, {QStringLiteral("b.sc"), points(x, 2)}});
        QCOMPARE(f.page->plot()->graphCount(), 3);
        QCOMPARE(f.page->historyCurveData().value(QStringLiteral("b")).color,
                 QColor(getCurveColor(2).red, getCurveColor(2).green, getCurveColor(2).blue));
        f.page->addHistorySpectrumFiles({{QStringLiteral("short.sc"), points(x.mid(0, 3), 1)}});
        QVERIFY(f.page->historyCurveData().isEmpty());
        QCOMPARE(f.page->plot()->graphCount(), 1);
        QCOMPARE(f.page->findChild<QComboBox *>(QStringLiteral("toolsCursorComboBox"))->count(), 2);
        // Two files whose keys agree once "+" and "-" are gone: the later
        // one, and no graph left behind.
        f.page->addHistorySpectrumFiles({{QStringLiteral("r+1.sc"), points(x, 1)}, {QStringLiteral("r-1.sc"), points(x, 5)}});
        QCOMPARE(f.page->historyCurveData().keys(), QStringList{"r1"});
        QCOMPARE(f.page->historyCurveData().value(QStringLiteral("r1")).displayName, QStringLiteral("r-1"));
        QCOMPARE(f.page->plot()->graphCount(), 2);
    }

    // Two reopened spectra beside the live one: three graphs in three
    // colours, all drawn over the page's wavelengths and named in the
    // legend. With ORV_SCREENSHOT_DIR set the page is also saved as a
    // picture there (run under a real X server to look at it).
    void historyCurvesBesideTheLiveOne()
    {
        constexpr int n = 2048;
        QList<double> x;
        for (int i = 0; i < n; ++i)
            x.append(200.0 + 900.0 * i / (n - 1));
        const auto band = [&x](double centre, double width, double height) {
            QList<double> y;
            for (double w : x)
                y.append(1500 + height * std::exp(-(w - centre) * (w - centre) / width)
                         + 0.6 * height * std::exp(-(w - centre - 90) * (w - centre - 90) / (3 * width)));
            return y;
        };
        SpectrumWidgetForm page(nullptr, QStringLiteral("VX000001"), QStringLiteral("光谱"), x);
        page.resize(1179, 600);
        page.show();
        SpectrumCommon::device_info live;
        live.scope_data = band(560, 1800, 52000);
        page.onUpdateData(live);
        QMap<QString, QMap<double, double>> files;
        for (const auto &[name, centre, height] :
             {std::tuple{QStringLiteral("VX000001-lamp+1.sc"), 520.0, 38000.0},
              std::tuple{QStringLiteral("VX000001-lamp+2.sc"), 610.0, 24000.0}}) {
            const QList<double> y = band(centre, 1200, height);
            QMap<double, double> points;
            for (int i = 0; i < n; ++i)
                points.insert(x[i], y[i]);
            files.insert(name, points);
        }
        page.addHistorySpectrumFiles(files);
        page.findChild<QCheckBox *>(QStringLiteral("checkBoxLegend"))->click();
        QCOMPARE(page.historyCurveData().keys(), (QStringList{"VX000001lamp1", "VX000001lamp2"}));
        OrvantaPlot *plot = page.plot();
        QCOMPARE(plot->graphCount(), 3);
        QSet<QRgb> colours;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(plot->graph(i)->visible());
            QCOMPARE(plot->graph(i)->dataCount(), n);
            colours.insert(plot->graph(i)->pen().color().rgb());
        }
        QCOMPARE(colours.size(), 3);
        QCOMPARE(plot->graph(1)->name(), QStringLiteral("VX000001-lamp+1"));
        QVERIFY(plot->legend->visible());
        QVERIFY(plot->yAxis->range().upper > 52000 && plot->yAxis->range().upper < 70000);

        const QString folder = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            SignalWait::waitMs(200);
            plot->replot();
            QVERIFY(page.grab().save(QDir(folder).filePath(QStringLiteral("spectrum-history.png"))));
        }
    }
};

ORV_TEST_MAIN(TestSpectrumPageFiles)
#include "tst_spectrumpagefiles.moc"
