/*
 * Drives the radiometric calibration page, its information page and the shared detail table model
 * and delegate offscreen, with no spectrometer and no real dialogs. Frames are handed straight to
 * the page's slots as device_info values. ScriptedModal returns a scripted path or button to every
 * file dialog and question and records each request. LogRecorder keeps the page's log lines, so
 * each step's result can be read back by level. CalibrationPage builds a page with 512
 * wavelengths, a 50 ms integration time, and a calibration target and legacy folders inside its
 * own sandbox, and calibrate() runs lamp, dark, S0 and Make in the order the page needs. Every
 * slot builds its own fixture, so nothing carries over between tests, and any .cal bytes a test
 * plants or compares come from calBytes.
 */
#include "dialogs/OrvantaPlot.h"
#include "processing/CalibrationFile.h"
#include "processing/calibration/InformationItemDelegate.h"
#include "processing/calibration/InformationTableView.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "processing/calibration/RadiometricCalibrationInfoForm.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

// The two radiometric calibration pages and their detail table, offscreen,
// fed with made-up frames: the operator's flow on the calibration page
// (lamp file, dark, S0, Make, Save, the legacy import) with its refusals and
// the mended faults (overwrite needs Yes and leaves a backup, a failed write
// reaches nobody, the legacy file is checked before anything is replaced,
// nothing changes under a running computation, an S0 of another integration
// time is refused), and the information page's Load, Import and Export.
namespace {

// Used to check that a coefficient shown as text is left out of the plot, and that a curve of NaN
// values only leaves the graph empty.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The serial the fixture's page is built for. Frames and integration-time changes under any other
// serial are expected to be dropped, and the page's log lines carry this serial.
const QString kSerial = QStringLiteral("CAL-1");

// One log message as the page emitted it. The level is kept as an int, so tests compare against 0
// for the step-by-step progress lines and against 1 for refusals and errors.
struct LogLine {
    int level;
    QString serial;
    QString text;
};

// Collects a page's log messages on the GUI thread, whichever thread sent
// them (the computation's come from a pool thread).
class LogRecorder : public QObject
{
public:
    // The lambda's context object is the recorder. A signal sent from another thread is therefore
    // queued, and the line is appended on the recorder's thread, never on the sender's.
    explicit LogRecorder(RadiometricCalibrationForm *page)
    {
        connect(page, &RadiometricCalibrationForm::logMessage, this,
                [this](SpectrumCommon::LOG_LEVEL level, QString serial, QString text) {
                    // The line is appended before the hook runs, so a hook sees it as lines.last()
                    // and the count already includes it.
                    lines.append({int(level), serial, text});
                    // The hook runs inside the page's emit. A test can use it to act on the page
                    // in the middle of a step, as the running-computation test does.
                    if (onLine)
                        onLine(lines.last());
                });
    }
    // The default level of -1 returns every text. Any other level returns only the texts of that
    // level, oldest first.
    QStringList texts(int level = -1) const
    {
        QStringList out;
        for (const LogLine &line : lines) {
            if (level < 0 || line.level == level)
                out << line.text;
        }
        return out;
    }
    QList<LogLine> lines;
    // Empty by default, hence the check before each call.
    std::function<void(const LogLine &)> onLine;
};

// Returns n values start, start+step, and so on. For example ramp(512, 300, 700/511) ends at 300 +
// 511 × 700/511 = 1000 nm, and an n of 0 gives an empty list.
QList<double> ramp(int n, double start, double step)
{
    QList<double> v;
    for (int i = 0; i < n; ++i)
        v.append(start + i * step);
    return v;
}

// A frame carries only the serial and the counts; every other field of device_info stays at its
// default.
SpectrumCommon::device_info frame(const QString &serial, const QList<double> &counts)
{
    SpectrumCommon::device_info info;
    info.serial_number = serial;
    info.spectrum_data = counts;
    return info;
}

// Calls the page's slot directly, as an arriving spectrometer frame would, with no signal in
// between.
void feed(RadiometricCalibrationForm &page, const QList<double> &counts, const QString &serial = kSerial)
{
    page.onSpectrumDataChanged(frame(serial, counts));
}

// Looks the button up by object name among the page's children. A wrong name yields nullptr, and
// the caller's click on it would crash the test.
QToolButton *button(QWidget &page, const char *name)
{
    return page.findChild<QToolButton *>(QLatin1String(name));
}

// 512 pixels from 300 to 1000 nm at 50 ms, a lamp file of 400 .. 900 nm.
struct CalibrationPage {
    // Members are built in declaration order: the sandbox exists before the page is given paths
    // inside it, and log connects to page only after page is built. Destruction runs in reverse,
    // so the recorder goes before the page.
    TestSandbox box;
    // Answers the page's file dialogs and questions with whatever a test scripted, and records
    // each request so tests can check kind, title, text and buttons.
    ScriptedModal modal;
    RadiometricCalibrationForm page{kSerial};
    LogRecorder log{&page};
    // A step of 700/511 nm gives 512 pixels from 300 to 1000 nm, about 1.37 nm apart; pixel 219
    // lies at 600 nm and pixel 256 near 650.7 nm.
    QList<double> wavelengths = ramp(512, 300.0, 700.0 / 511);

    // NoWavelengths leaves the page without any wavelengths, the case in which the legacy import
    // has nothing to compare a file against.
    enum Setup { WithWavelengths, NoWavelengths };
    // Routes the page's updatePlot signal back into its own onUpdatePlot slot, as the main window
    // does; the plot checks in the tests rely on this wiring.
    explicit CalibrationPage(Setup setup = WithWavelengths)
    {
        // As the main window wires it.
        QObject::connect(&page, &RadiometricCalibrationForm::updatePlot, &page,
                         &RadiometricCalibrationForm::onUpdatePlot);
        if (setup == WithWavelengths)
            page.setWavelengths(wavelengths);
        // Captures are stamped with 50 ms until onIntegrationTimeChanged reports another time for
        // kSerial.
        page.setInitialIntegrationTime(50.0);
        // Save and the legacy import write to this path, and the tests look for a backup folder
        // next to it.
        page.setCalibrationFilePath(box.path(QStringLiteral("device/calibration.cal")));
        // Legacy search folders, in order. As the legacy tests show, the import looks for
        // config/calibration.cal under C first, then under D.
        page.setLegacyInstallFolders({box.path(QStringLiteral("C")), box.path(QStringLiteral("D"))});
    }

    QString lampFile(const QByteArray &text)
    {
        // The counter gives each lamp file its own name (lamp-1.txt, lamp-2.txt and so on), so a
        // later file never replaces an earlier one.
        const QString path = box.path(QStringLiteral("lamp-%1.txt").arg(++files));
        writeTestFile(path, text);
        return path;
    }
    void loadLamp(const QString &path)
    {
        // The path is scripted before the click, so the open-file dialog the button shows returns
        // it at once. An empty path stands for a cancelled dialog.
        modal.answerPath(path);
        button(page, "toolButtonRadiometricCalibrationImportLampFile")->click();
    }
    void loadDefaultLamp()
    {
        // Builds 51 points from 400 to 900 nm in 10 nm steps, each with a power of 1 + nm/1000:
        // 1.4 at 400 nm, 1.6 at 600 nm, 1.9 at 900 nm. The captureAndCompute log expects 0 skipped
        // lines for this file.
        QByteArray text("# test lamp\n");
        for (int nm = 400; nm <= 900; nm += 10)
            text += QByteArray::number(nm) + " " + QByteArray::number(1.0 + nm / 1000.0) + "\n";
        loadLamp(lampFile(text));
    }
    void capture(const char *buttonName, double counts)
    {
        // Feeds a flat frame with one value per wavelength before the click, so the button has a
        // latest frame to take.
        feed(page, QList<double>(wavelengths.size(), counts));
        button(page, buttonName)->click();
    }
    // The order matters: lamp table, then a dark of 100 counts, then an S0 of 1100 counts, then
    // Make. This gives S0 minus dark = 1000 counts at every pixel, with both captures at 50 ms.
    void calibrate()
    {
        loadDefaultLamp();
        capture("toolButtonRadiometricCalibrationDark", 100.0);
        capture("toolButtonRadiometricCalibrationSaveS0", 1100.0);
        button(page, "toolButtonRadiometricCalibrationMake")->click();
    }
    // Returns the text of one cell in the page's detail table. The columns are wavelength, dark,
    // S0 counts, lamp power and coefficient.
    QString detail(int row, int column) const { return page.detailModel()->text(row, column); }

    // Number of lamp files written so far; read and raised only by lampFile.
    int files = 0;
};

// Returns the exact bytes writeCalibrationFile makes for these lists. The sandbox and its file are
// removed on return, but the bytes survive in the returned array.
QByteArray calBytes(const QList<double> &wavelengths, const QList<double> &coefficients)
{
    TestSandbox box;
    const QString path = box.path(QStringLiteral("x.cal"));
    writeCalibrationFile(path, wavelengths, coefficients);
    return readTestFile(path);
}

} // namespace

// Each slot builds its own page, sandbox and scripted dialogs, so no state passes from one test to
// the next.
class TestCalibrationPages : public QObject
{
    Q_OBJECT
private slots:
    // ---------------------------------------------------------------------
    // Detail table
    // ---------------------------------------------------------------------

    void tableGrowsOnDemandAndKeepsTexts()
    {
        QTableView view;
        InformationTableView model;
        view.setModel(&model);
        // Writing to row 5 grows the table to 6 rows at once; the other 29 of its 6 × 5 = 30 cells
        // stay empty.
        setTableCellText(&view, 5, 4, QStringLiteral("x"));
        QCOMPARE(model.rowCount(), 6);
        int empty = 0;
        for (int row = 0; row < 6; ++row)
            for (int column = 0; column < 5; ++column)
                empty += model.data(model.index(row, column)).toString().isEmpty();
        QCOMPARE(empty, 29);
        QCOMPARE(model.data(model.index(5, 4)).toString(), QStringLiteral("x"));

        // Column 5 and beyond fall outside the five columns, so both writes are dropped, and row 9
        // does not make the table grow either.
        setTableCellText(&view, 0, 5, QStringLiteral("beyond"));
        setTableCellText(&view, 9, 7, QStringLiteral("beyond"));
        QCOMPARE(model.rowCount(), 6);
        // A null view must be accepted without crashing.
        setTableCellText(nullptr, 0, 0, QStringLiteral("no view"));

        // A shorter column after a longer one leaves the rows below.
        for (int row = 0; row < 6; ++row)
            setTableCellText(&view, row, 0, QStringLiteral("long %1").arg(row));
        // Only rows 0 to 2 are overwritten; rows 3 to 5 keep their long texts, so a shorter column
        // never shortens the table.
        for (int row = 0; row < 3; ++row)
            setTableCellText(&view, row, 0, QStringLiteral("short %1").arg(row));
        QCOMPARE(model.text(2, 0), QStringLiteral("short 2"));
        QCOMPARE(model.text(4, 0), QStringLiteral("long 4"));

        // A whole map starts from a table of its own length.
        model.resetRows(2);
        // resetRows(2) drops the six rows together with their texts; it does not just trim the row
        // count.
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.text(0, 0), QString());
    }

    void tableCellsAreTextsNobodyEdits()
    {
        QTableView view;
        InformationTableView model;
        view.setModel(&model);
        setTableCellText(&view, 0, 3, QStringLiteral("1.0000e+00"));
        const QModelIndex cell = model.index(0, 3);
        // Cells can be selected but not edited, which matches the NoEditTriggers the page sets on
        // its detail view.
        QVERIFY(!(model.flags(cell) & Qt::ItemIsEditable));
        QVERIFY(model.flags(cell) & Qt::ItemIsSelectable);
        // Each column carries its own tooltip; columns 2 and 3 are checked here.
        QCOMPARE(model.data(cell, Qt::ToolTipRole).toString(), QStringLiteral("定标光源光功率"));
        QCOMPARE(model.data(model.index(0, 2), Qt::ToolTipRole).toString(), QStringLiteral("定标光源相对强"));
        // Text is black and no background of its own is set, so the view's style paints the
        // background.
        QCOMPARE(model.data(cell, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
        QVERIFY(!model.data(cell, Qt::BackgroundRole).isValid());
        const QStringList headers = {QStringLiteral("波长"), QStringLiteral("暗背景"), QStringLiteral("光强度"),
                                     QStringLiteral("光功率"), QStringLiteral("系数")};
        for (int section = 0; section < 5; ++section)
            QCOMPARE(model.headerData(section, Qt::Horizontal).toString(), headers[section]);
        // Only five horizontal headers exist; section 5 and every vertical header return an
        // invalid QVariant.
        QVERIFY(!model.headerData(5, Qt::Horizontal).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        // A valid parent has no children, so the model is a flat table.
        QCOMPARE(model.columnCount(model.index(0, 0)), 0);
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);

        // Counts every dataChanged the setData calls below emit.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Only EditRole writes. A DisplayRole setData is refused and leaves the text as it was.
        QVERIFY(!model.setData(cell, QStringLiteral("display"), Qt::DisplayRole));
        QCOMPARE(model.text(0, 3), QStringLiteral("1.0000e+00"));
        // The value is stored as its text, so the double 2.5 reads back as "2.5", not in the
        // e-notation the page writes.
        QVERIFY(model.setData(cell, 2.5, Qt::EditRole));
        QCOMPARE(model.text(0, 3), QStringLiteral("2.5"));
        // Exactly one dataChanged is emitted, for that single cell, listing only EditRole as the
        // changed role.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>(), cell);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{Qt::EditRole});
    }

    // Centred texts as wide as they are plus 10 pixels; a click inside the
    // small square near a cell's corner starts nothing.
    void delegateSizesAndGuardsClicks()
    {
        QTableView view;
        InformationTableView model;
        InformationItemDelegate delegate;
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        setTableCellText(&view, 0, 0, QStringLiteral("1234.56"));
        QStyleOptionViewItem option;
        option.font = view.font();
        // A cell at (100, 40), 120 by 30 pixels; the event positions below are relative to its
        // top-left corner.
        option.rect = QRect(100, 40, 120, 30);
        // The width is the text's advance plus 10 pixels; the height is not checked.
        QCOMPARE(delegate.sizeHint(option, model.index(0, 0)).width(),
                 QFontMetrics(option.font).horizontalAdvance(QStringLiteral("1234.56")) + 10);

        // This point lies 20 pixels right of and 10 below the cell's corner, inside the small
        // square.
        const QPointF inside(100 + 15 + 5, 40 + 5 + 5);
        // This point lies 80 right and 20 down, well away from the corner.
        const QPointF outside(100 + 80, 40 + 20);
        QMouseEvent press(QEvent::MouseButtonPress, inside, inside, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, inside, inside, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, inside, inside, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QMouseEvent releaseOutside(QEvent::MouseButtonRelease, outside, outside, Qt::LeftButton, Qt::NoButton,
                                   Qt::NoModifier);
        // Inside the square, a press is passed on (false) while a release and a move are consumed
        // (true). A release outside it is passed on.
        QVERIFY(!delegate.editorEvent(&press, &model, option, model.index(0, 0)));
        QVERIFY(delegate.editorEvent(&release, &model, option, model.index(0, 0)));
        QVERIFY(delegate.editorEvent(&move, &model, option, model.index(0, 0)));
        QVERIFY(!delegate.editorEvent(&releaseOutside, &model, option, model.index(0, 0)));
    }

    // ---------------------------------------------------------------------
    // Calibration page
    // ---------------------------------------------------------------------

    void pageLayout()
    {
        CalibrationPage p;
        QCOMPARE(p.page.objectName(), QStringLiteral("RadiometricCalibrationForm"));
        const QStringList texts = {QStringLiteral("加载灯文件"), QStringLiteral("暗背景"), QStringLiteral("保存S0"),
                                   QStringLiteral("计算"), QStringLiteral("保存"),
                                   QStringLiteral("导入旧版辐射定标文件")};
        // Widths in the same order as the texts: 120 pixels for the lamp button, 180 for the
        // legacy import, 96 for the other four.
        const QList<int> widths = {120, 96, 96, 96, 96, 180};
        // stepButtons returns the six buttons in the order of the texts above, which the
        // enabled/disabled checks in later tests also rely on.
        const QList<QToolButton *> buttons = p.page.stepButtons();
        QCOMPARE(buttons.size(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(buttons[i]->text(), texts[i]);
            QCOMPARE(buttons[i]->width(), widths[i]);
            // 38 pixels, or what the label under the icon needs
            QCOMPARE(buttons[i]->height(), std::max(38, buttons[i]->sizeHint().height()));
            // Equal minimum and maximum heights make the height fixed.
            QCOMPARE(buttons[i]->minimumHeight(), buttons[i]->maximumHeight());
            QCOMPARE(buttons[i]->iconSize(), QSize(20, 20));
        }
        // Lamp table columns are row number, wavelength and power.
        QCOMPARE(p.page.lampTableWidget()->columnCount(), 3);
        QCOMPARE(p.page.lampTableWidget()->horizontalHeaderItem(2)->text(), QStringLiteral("功率"));
        QCOMPARE(p.page.detailTableView()->editTriggers(), QAbstractItemView::NoEditTriggers);
        // The x axis spans the fixture's wavelengths, 300 to 1000 nm. The y label names raw counts
        // until a dark is taken.
        QCOMPARE(p.page.plot()->xAxis->range().lower, 300.0);
        QCOMPARE(p.page.plot()->xAxis->range().upper, 1000.0);
        QCOMPARE(p.page.plot()->yAxis->label(), QStringLiteral("Scope[ADC Counts]"));
    }

    // Only this spectrometer's frames and integration times reach the page;
    // a new integration time drops the frame of the old one.
    void framesAndIntegrationTimes()
    {
        CalibrationPage p;
        // A frame for another serial is ignored: no latest spectrum is stored and nothing is
        // plotted.
        feed(p.page, {1, 2, 3}, QStringLiteral("OTHER"));
        QVERIFY(p.page.latestSpectrum().isEmpty());
        QCOMPARE(p.page.plot()->graph(0)->dataCount(), 0);
        // Dark with no frame yet is refused at level 1 under kSerial, and no dark is stored.
        button(p.page, "toolButtonRadiometricCalibrationDark")->click();
        QCOMPARE(p.log.lines.last().level, 1);
        QCOMPARE(p.log.lines.last().text, QStringLiteral("未发现测量数据"));
        QCOMPARE(p.log.lines.last().serial, kSerial);
        QVERIFY(p.page.darkSpectrum().isEmpty());

        const QList<double> counts(512, 500.0);
        feed(p.page, counts);
        QCOMPARE(p.page.latestSpectrum(), counts);
        // One plotted point per pixel of the frame.
        QCOMPARE(p.page.plot()->graph(0)->dataCount(), 512);

        // Another spectrometer's integration time is ignored as well, and the frame stays.
        p.page.onIntegrationTimeChanged(QStringLiteral("OTHER"), 999.0);
        QCOMPARE(p.page.currentIntegrationTime(), 50.0);
        QCOMPARE(p.page.latestSpectrum(), counts);
        p.page.onIntegrationTimeChanged(kSerial, 50.0);
        QCOMPARE(p.page.latestSpectrum(), counts); // the same time: the frame stays
        // A different time for this spectrometer drops the frame taken at the old time, so S0 has
        // nothing to take until a new frame arrives.
        p.page.onIntegrationTimeChanged(kSerial, 80.0);
        QCOMPARE(p.page.currentIntegrationTime(), 80.0);
        QVERIFY(p.page.latestSpectrum().isEmpty());
        button(p.page, "toolButtonRadiometricCalibrationSaveS0")->click();
        QCOMPARE(p.log.texts(1).last(), QStringLiteral("未发现测量数据"));
    }

    void lampFile()
    {
        CalibrationPage p;
        // Pairs may be split by a semicolon, blanks, or a comma followed by a tab. Of the five
        // lines without a pair, only two are counted as skipped.
        p.loadLamp(p.lampFile("# lamp\n500;0.00123\n510 0.00223\n// note\n\n520,\t0.00323\n530\nx y\n"));
        QCOMPARE(p.modal.last().kind, ModalUi::Kind::OpenFile);
        QCOMPARE(p.modal.last().title, QStringLiteral("打开一个文件"));
        QCOMPARE(p.modal.last().filter, QStringLiteral("灯文件(*.txt *.csv *.dat);;文本文件(*.txt);;所有文件(*.*)"));
        QCOMPARE(p.log.texts(0).last(), QStringLiteral("灯文件已加载：3 条有效数据，跳过 2 行"));
        QCOMPARE(p.page.lampTable().size(), 3);
        QTableWidget *table = p.page.lampTableWidget();
        QCOMPARE(table->rowCount(), 3);
        // Column 0 holds a 1-based row number, column 1 the wavelength as given, and column 2 the
        // power in e-notation with three decimals.
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("1"));
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("500"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("1.230e-03"));
        // Cells are centred.
        QCOMPARE(table->item(2, 1)->textAlignment(), int(Qt::AlignCenter));

        // Refusals: one or two usable points and an unreadable file keep the
        // table; a file without any pair empties it.
        p.loadLamp(p.lampFile("400 1\nnan 2\n500 inf\n600 3\n"));
        QCOMPARE(p.log.lines.last().level, 1);
        QCOMPARE(p.log.lines.last().text, QStringLiteral("灯文件数据错误"));
        QCOMPARE(p.page.lampTable().size(), 3);
        // A missing file is refused at level 1, and the three rows stay.
        p.loadLamp(p.box.path(QStringLiteral("missing.txt")));
        QCOMPARE(p.log.texts(1).last(), QStringLiteral("灯文件打开失败"));
        QCOMPARE(table->rowCount(), 3);
        const int before = p.log.lines.size();
        // An empty answer stands for a cancelled dialog; the page writes no log line at all.
        p.modal.answerPath(QString()); // cancelled
        button(p.page, "toolButtonRadiometricCalibrationImportLampFile")->click();
        QCOMPARE(p.log.lines.size(), before);
        // A file with text but no pair empties both the lamp table and its widget.
        p.loadLamp(p.lampFile("# nothing\nwavelength power\n"));
        QCOMPARE(p.log.texts(1).last(), QStringLiteral("灯文件未解析到有效数据"));
        QVERIFY(p.page.lampTable().isEmpty());
        QCOMPARE(table->rowCount(), 0);
    }

    // Lamp files far beyond a lamp table are refused with a warning before
    // any table is built: the table in use and its rows stay, and the steps
    // are enabled again afterwards.
    void lampFileBeyondTheBounds()
    {
        CalibrationPage p;
        p.loadDefaultLamp();
        // A copy of the 51-point table, compared after each refusal.
        const QMap<double, double> table = p.page.lampTable();
        QCOMPARE(p.page.lampTableWidget()->rowCount(), int(table.size()));

        const QString huge = p.box.path(QStringLiteral("huge.txt"));
        // A sparse file takes little disk space yet reports 200 MB, above the 16 MB limit. The
        // refusal message names both sizes.
        QVERIFY(HostileFiles::writeSparseFile(huge, 200LL * 1024 * 1024));
        p.loadLamp(huge);
        QCOMPARE(p.log.lines.last().level, 1);
        QCOMPARE(p.log.lines.last().text, QStringLiteral("灯文件过大（200.0 MB，上限 16 MB），未加载"));
        QCOMPARE(p.page.lampTable(), table);

        const QString many = p.box.path(QStringLiteral("many.txt"));
        // One point more than kMaximumLampPoints, which the log text below gives as 100000. This
        // is refused without touching the table in use.
        QVERIFY(HostileFiles::writeHugeLampFile(many, kMaximumLampPoints + 1));
        p.loadLamp(many);
        QCOMPARE(p.log.lines.last().level, 1);
        QCOMPARE(p.log.lines.last().text, QStringLiteral("灯文件数据点过多（超过 100000 个），未加载"));
        QCOMPARE(p.page.lampTable(), table);
        QCOMPARE(p.page.lampTableWidget()->rowCount(), int(table.size()));
        // After a refusal the page is idle and all six step buttons are enabled again.
        QVERIFY(!p.page.isComputing());
        for (QToolButton *b : p.page.stepButtons())
            QVERIFY(b->isEnabled());

        // The bound itself loads; its rows fill over a few passes of the
        // event loop, the last one last.
        const QString bound = p.box.path(QStringLiteral("bound.txt"));
        QVERIFY(HostileFiles::writeHugeLampFile(bound, kMaximumLampPoints));
        p.loadLamp(bound);
        QCOMPARE(p.log.lines.last().text, QStringLiteral("灯文件已加载：100000 条有效数据，跳过 0 行"));
        QTableWidget *widget = p.page.lampTableWidget();
        // The row count is set at once, but the items arrive in later passes, so right after the
        // load the last row has no item yet.
        QCOMPARE(widget->rowCount(), kMaximumLampPoints);
        QVERIFY(!widget->item(kMaximumLampPoints - 1, 0));
        // Waits up to 30 seconds for the last row's power cell, the last cell to be filled.
        QTRY_VERIFY_WITH_TIMEOUT(widget->item(kMaximumLampPoints - 1, 2), 30000);
        QCOMPARE(widget->item(kMaximumLampPoints - 1, 0)->text(), QStringLiteral("100000"));
        QCOMPARE(widget->item(0, 1)->text(), QStringLiteral("200"));

        // A table loaded while another still fills replaces it.
        p.loadLamp(bound);
        // Loads the default lamp right after the bound file, while the bound file's rows are still
        // being filled, so this load has to stop that fill.
        p.loadDefaultLamp();
        QCOMPARE(widget->rowCount(), int(table.size()));
        QCOMPARE(widget->item(int(table.size()) - 1, 0)->text(), QString::number(table.size()));
        // After 50 ms of event loop, the abandoned fill has added no rows: the table still holds
        // the default lamp's 51.
        SignalWait::waitMs(50);
        QCOMPARE(widget->rowCount(), int(table.size()));
    }

    // Dark, S0 and Make fill the detail table column by column; the plot
    // shows frames minus the dark once there is one.
    void captureAndCompute()
    {
        CalibrationPage p;
        p.calibrate();
        // The level-0 lines in order: lamp loaded with 51 points, dark taken, S0 taken, computing,
        // done.
        QCOMPARE(p.log.texts(0),
                 (QStringList{QStringLiteral("灯文件已加载：51 条有效数据，跳过 0 行"), QStringLiteral("辐射校准暗背景已采集"),
                              QStringLiteral("辐射校准S0已采集"), QStringLiteral("辐射定标计算中..."),
                              QStringLiteral("辐射校准已完成")}));
        QCOMPARE(p.page.captureIntegrationTime(), 50.0);
        QCOMPARE(p.page.s0IntegrationTime(), 50.0);
        // Once a dark exists, the y label changes and the plot shows frame minus dark: 1100 - 100
        // = 1000 counts at point 10.
        QCOMPARE(p.page.plot()->yAxis->label(), QStringLiteral("Scope - Dark[ADC Counts]"));
        QCOMPARE(p.page.plot()->graph(0)->data()->at(10)->value, 1000.0); // the S0 frame minus the dark

        QCOMPARE(p.page.coefficients().size(), 512);
        QCOMPARE(p.page.calibratingParams().size(), 512);
        QCOMPARE(p.page.detailModel()->rowCount(), 512);
        QCOMPARE(p.detail(0, 0), QString::number(p.wavelengths[0], 'f', 2));
        QCOMPARE(p.detail(0, 1), QStringLiteral("100.00"));
        QCOMPARE(p.detail(0, 2), QStringLiteral("1100.00"));
        // 300 nm lies below the 400 to 900 nm lamp table, so the lamp power and the coefficient
        // there are both 0.
        QCOMPARE(p.detail(0, 3), QStringLiteral("0.0000e+00")); // 300 nm: below the lamp
        QCOMPARE(p.detail(0, 4), QStringLiteral("0.0000e+00"));
        // (600 - 300) × 511/700 = 219, the pixel nearest 600 nm.
        const int at600 = int(std::lround((600.0 - 300.0) / (700.0 / 511)));
        const double nm = p.wavelengths[at600];
        const double coefficient = p.page.coefficients().value(nm);
        // Coefficient = integration time / 1000 × lamp power / (S0 - dark). At 600 nm this is 0.05
        // × 1.6 / 1000 = 8e-5, checked to a relative 1e-5 because the pixel sits only near 600 nm.
        QVERIFY(std::abs(coefficient / (0.05 * (1.0 + nm / 1000.0) / 1000.0) - 1.0) < 1e-5);
        // Column 4 shows the coefficient in e-notation with four decimals, and column 3 the lamp
        // power stored for that wavelength.
        QCOMPARE(p.detail(at600, 4), QString::number(coefficient, 'e', 4));
        QCOMPARE(p.detail(at600, 3), QString::number(p.page.calibratingParams().value(nm).lamp, 'e', 4));
    }

    void makeRefusals()
    {
        CalibrationPage p;
        // Make with nothing captured is refused first for the lamp table, at level 1, followed by
        // a level-0 line marking the run as failed.
        button(p.page, "toolButtonRadiometricCalibrationMake")->click();
        QCOMPARE(p.log.texts(1), QStringList{QStringLiteral("灯文件数据错误")});
        QCOMPARE(p.log.texts(0).last(), QStringLiteral("辐射校准异常"));

        // S0 without a dark: column 2 filled, Make refused.
        p.loadDefaultLamp();
        p.capture("toolButtonRadiometricCalibrationSaveS0", 1100.0);
        // An S0 alone already builds all 512 detail rows.
        QCOMPARE(p.page.detailModel()->rowCount(), 512);
        QCOMPARE(p.detail(511, 2), QStringLiteral("1100.00"));
        button(p.page, "toolButtonRadiometricCalibrationMake")->click();
        // Without a dark, Make is refused and no coefficient is computed.
        QCOMPARE(p.log.texts(1).last(), QStringLiteral("暗背景数据错误"));
        QVERIFY(p.page.coefficients().isEmpty());

        // S0 taken after the integration time changed: refused, nothing computed.
        p.capture("toolButtonRadiometricCalibrationDark", 100.0);
        // The dark above was taken at 50 ms; the S0 below is stamped 100 ms.
        p.page.onIntegrationTimeChanged(kSerial, 100.0);
        p.capture("toolButtonRadiometricCalibrationSaveS0", 2100.0);
        button(p.page, "toolButtonRadiometricCalibrationMake")->click();
        // The expected text comes from integrationTimeMismatchText with the two times involved, 50
        // and 100 ms.
        QCOMPARE(p.log.texts(1).last(), integrationTimeMismatchText(50.0, 100.0));
        QVERIFY(p.page.coefficients().isEmpty());
        // A dark at the new time as well: computed with that time.
        p.capture("toolButtonRadiometricCalibrationDark", 100.0);
        button(p.page, "toolButtonRadiometricCalibrationMake")->click();
        QCOMPARE(p.log.texts(0).last(), QStringLiteral("辐射校准已完成"));
        const double nm = p.wavelengths[256];
        // Now at 100 ms with S0 - dark = 2100 - 100 = 2000. At pixel 256 (about 650.7 nm) this
        // gives 0.1 × 1.6507 / 2000 ≈ 8.25e-5.
        QVERIFY(std::abs(p.page.coefficients().value(nm) / (0.1 * (1.0 + nm / 1000.0) / 2000.0) - 1.0) < 1e-5);
    }

    // While the computation runs: every button is disabled, a second Make
    // and a capture are ignored, and the computation works on what it was
    // given, whatever frames arrive meanwhile.
    void nothingChangesUnderARunningComputation()
    {
        CalibrationPage p;
        p.loadDefaultLamp();
        p.capture("toolButtonRadiometricCalibrationDark", 100.0);
        p.capture("toolButtonRadiometricCalibrationSaveS0", 1100.0);
        bool sawRunning = false;
        QList<bool> enabled;
        bool secondMake = true;
        // The hook fires on the computing line, which the page logs while it is busy. From inside
        // the hook, the test tries everything an operator could do mid-run.
        p.log.onLine = [&](const LogLine &line) {
            if (line.text != QStringLiteral("辐射定标计算中..."))
                return;
            sawRunning = p.page.isComputing();
            for (QToolButton *b : p.page.stepButtons())
                enabled << b->isEnabled();
            // A second start while one is running is refused and returns false.
            secondMake = p.page.computeRadiometricCoefficients();
            // A new frame of 7000 counts arrives mid-run.
            feed(p.page, QList<double>(512, 7000.0));
            // The slots are called by name, bypassing the disabled buttons, so the test checks
            // that the page itself ignores them while busy.
            QMetaObject::invokeMethod(&p.page, "on_toolButtonRadiometricCalibrationDark_clicked");
            QMetaObject::invokeMethod(&p.page, "on_toolButtonRadiometricCalibrationSaveS0_clicked");
        };
        // By the time this returns the run has finished: one completion line, busy state cleared,
        // and the dark and S0 still at the earlier 100 and 1100.
        QVERIFY(p.page.computeRadiometricCoefficients());
        QVERIFY(sawRunning);
        // All six step buttons were disabled at the moment the computing line was logged.
        QCOMPARE(enabled, QList<bool>(6, false));
        QVERIFY(!secondMake);
        QCOMPARE(p.log.texts(0).count(QStringLiteral("辐射校准已完成")), 1);
        QCOMPARE(p.page.darkSpectrum(), QList<double>(512, 100.0));
        QCOMPARE(p.page.s0Spectrum(), QList<double>(512, 1100.0));
        QVERIFY(!p.page.isComputing());
        for (QToolButton *b : p.page.stepButtons())
            QVERIFY(b->isEnabled());
        const double nm = p.wavelengths[256];
        // The result is the same 0.05 × lamp / 1000 as with the original captures, so the
        // 7000-count frame never entered the run.
        QVERIFY(std::abs(p.page.coefficients().value(nm) / (0.05 * (1.0 + nm / 1000.0) / 1000.0) - 1.0) < 1e-5);
    }

    void saveWritesAndAnnounces()
    {
        CalibrationPage p;
        QSignalSpy changed(&p.page, &RadiometricCalibrationForm::radiometricCalibrationChanged);
        QSignalSpy detail(&p.page, &RadiometricCalibrationForm::radiometricCalibratingChanged);
        // Save before any Make is refused at level 1.
        button(p.page, "toolButtonRadiometricCalibrationSave")->click();
        QCOMPARE(p.log.texts(1), QStringList{QStringLiteral("未发现辐射定标系数")});

        p.calibrate();
        const QString target = p.page.calibrationFilePath();
        QVERIFY(!QFileInfo::exists(target));
        // Clears the request the lamp dialog left behind, so the count below holds only what Save
        // asked.
        p.modal.clear();
        button(p.page, "toolButtonRadiometricCalibrationSave")->click();
        CalibrationCoefficients stored;
        // Reads the written file back through the library loader and compares it with the page's
        // map.
        QVERIFY(loadCalibrationCalFile(target, &stored));
        QCOMPARE(stored, p.page.coefficients());
        // The file is 8 bytes plus 16 per wavelength: 8 + 16 × 512 = 8200 bytes.
        QCOMPARE(QFileInfo(target).size(), 8 + 16 * 512);
        QCOMPARE(p.log.texts(0).last(), QStringLiteral("辐射定标系数已保存"));
        // One radiometricCalibrationChanged is sent, carrying the serial and the coefficients, and
        // one radiometricCalibratingChanged whose second argument is the per-wavelength detail.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toString(), kSerial);
        QCOMPARE(changed.first().at(1).value<CalibrationCoefficients>(), p.page.coefficients());
        QCOMPARE(detail.count(), 1);
        QCOMPARE((detail.first().at(1).value<QMap<double, RadiometricCalibrationForm::radiation_calibrating_params>>()),
                 p.page.calibratingParams());
        QCOMPARE(p.modal.count(), 1); // no question for a new file
        QCOMPARE(p.modal.last().kind, ModalUi::Kind::Information);
        QCOMPARE(p.modal.last().title, QStringLiteral("辐射定标"));
        // The information box names the target's folder, not the file.
        QCOMPARE(p.modal.last().text, QStringLiteral("辐射定标文件已保存至：\n") + QFileInfo(target).absolutePath());
    }

    // An existing file is replaced only on Yes (No is the default), after a
    // backup; the new file holds the new run and nothing of the old one.
    void overwriteNeedsYesAndKeepsABackup()
    {
        CalibrationPage p;
        const QString target = p.page.calibrationFilePath();
        // An older file of 2048 points, 8 + 16 × 2048 = 32776 bytes, much longer than the new
        // run's 8200.
        const QByteArray old = calBytes(ramp(2048, 200, 0.5), QList<double>(2048, 7.0));
        writeTestFile(target, old);
        p.calibrate();
        QSignalSpy changed(&p.page, &RadiometricCalibrationForm::radiometricCalibrationChanged);
        p.modal.clear();
        button(p.page, "toolButtonRadiometricCalibrationSave")->click(); // unanswered: the default
        QCOMPARE(p.modal.count(), 1);
        const ModalUi::Request question = p.modal.last();
        QCOMPARE(question.kind, ModalUi::Kind::Warning);
        QCOMPARE(question.title, QStringLiteral("警告"));
        QCOMPARE(question.text, QStringLiteral("辐射定标系数已存在\n继续保存?"));
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(question.defaultButton, QMessageBox::No);
        // While the answer is No, the old bytes, the signals and the absence of a backup folder
        // are all unchanged.
        QCOMPARE(readTestFile(target), old);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QFileInfo::exists(QFileInfo(target).absolutePath() + QStringLiteral("/backup")));

        // Yes is scripted for the next question.
        p.modal.answerButton(QMessageBox::Yes);
        button(p.page, "toolButtonRadiometricCalibrationSave")->click();
        QCOMPARE(changed.count(), 1);
        // The new file is exactly 8200 bytes, so none of the old 32776 remain past its end.
        QCOMPARE(QFileInfo(target).size(), 8 + 16 * 512); // no tail of the longer file
        // The backup sits in one subfolder of backup beside the target and holds the old bytes
        // under the same file name.
        const QStringList backups = QDir(QFileInfo(target).absolutePath() + QStringLiteral("/backup"))
                                        .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(backups.size(), 1);
        QCOMPARE(readTestFile(QFileInfo(target).absolutePath() + QStringLiteral("/backup/") + backups.first()
                              + QStringLiteral("/calibration.cal")),
                 old);
    }

    // A save that cannot be written (or whose old file cannot be backed up)
    // says so at level 1 and reaches neither the device nor its profile.
    void failedSaveReachesNobody_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new file in a folder that cannot be made") << false;
        QTest::newRow("existing file that cannot be backed up") << true;
    }

    void failedSaveReachesNobody()
    {
        QFETCH(bool, existing);
        CalibrationPage p;
        QString target;
        if (existing) {
            target = p.box.path(QStringLiteral("taken/calibration.cal"));
            writeTestFile(target, "old");
            // A plain file stands where the backup folder must go, so the backup fails, and with
            // it the save.
            writeTestFile(p.box.path(QStringLiteral("taken/backup")), "a file where the backup folder goes");
        } else {
            // A plain file stands where the target's folder must go, so that folder cannot be
            // made.
            writeTestFile(p.box.path(QStringLiteral("plain")), "a file, not a folder");
            target = p.box.path(QStringLiteral("plain/calibration.cal"));
        }
        p.page.setCalibrationFilePath(target);
        p.calibrate();
        // The existing file draws the overwrite question; Yes lets Save get as far as the backup.
        if (existing)
            p.modal.answerButton(QMessageBox::Yes);
        QSignalSpy changed(&p.page, &RadiometricCalibrationForm::radiometricCalibrationChanged);
        QSignalSpy detail(&p.page, &RadiometricCalibrationForm::radiometricCalibratingChanged);
        // Information boxes counted before the click; a failed save must add none.
        const int boxes = p.modal.count(ModalUi::Kind::Information);
        button(p.page, "toolButtonRadiometricCalibrationSave")->click();
        // The level-1 text starts with the save-error message, and QVERIFY2 prints the actual text
        // if it does not.
        QVERIFY2(p.log.texts(1).last().startsWith(QStringLiteral("保存辐射定标系数错误")),
                 qPrintable(p.log.texts(1).last()));
        QVERIFY(!p.log.texts(0).contains(QStringLiteral("辐射定标系数已保存")));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(detail.count(), 0);
        QCOMPARE(p.modal.count(ModalUi::Kind::Information), boxes);
        // The old file keeps its bytes.
        if (existing)
            QCOMPARE(readTestFile(target), QByteArray("old"));
    }

    void legacyImportNotFound()
    {
        CalibrationPage p;
        QSignalSpy changed(&p.page, &RadiometricCalibrationForm::radiometricCalibrationChanged);
        // Neither C/config nor D/config holds calibration.cal.
        button(p.page, "toolButtonImportLegacyCalibration")->click();
        QCOMPARE(p.modal.count(), 1);
        QCOMPARE(p.modal.last().kind, ModalUi::Kind::Custom);
        QCOMPARE(p.modal.last().title, QStringLiteral("导入旧版辐射定标文件"));
        QCOMPARE(p.modal.last().buttonTexts, QStringList{QStringLiteral("确 定")});
        // The message lists each searched folder on its own line, in native separators, between a
        // heading line and an advice line.
        const QStringList lines = p.modal.last().text.split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), QStringLiteral("未在旧版软件安装目录中发现辐射定标文件。"));
        QVERIFY(lines.contains(QDir::toNativeSeparators(p.box.path(QStringLiteral("C/config")))));
        QVERIFY(lines.contains(QDir::toNativeSeparators(p.box.path(QStringLiteral("D/config")))));
        QCOMPARE(lines.last(), QStringLiteral("请确认旧版软件安装位置，或手动复制 calibration.cal 文件。"));
        // Nothing is found, so nothing is announced.
        QCOMPARE(changed.count(), 0);
    }

    // The first folder that has the file wins; the file is taken over byte
    // for byte, the old target kept as a backup.
    void legacyImportTakesTheFileOver()
    {
        CalibrationPage p;
        const QList<double> coefficients = ramp(512, 1.0, 0.5);
        const QByteArray fromC = calBytes(p.wavelengths, coefficients);
        writeTestFile(p.box.path(QStringLiteral("C/config/calibration.cal")), fromC);
        // D also holds a file, with other coefficients, so the test shows that C is taken first.
        writeTestFile(p.box.path(QStringLiteral("D/config/calibration.cal")), calBytes(p.wavelengths, QList<double>(512, 9)));
        const QString target = p.page.calibrationFilePath();
        // The file in use, which the import keeps as a backup.
        writeTestFile(target, "previous");
        QSignalSpy changed(&p.page, &RadiometricCalibrationForm::radiometricCalibrationChanged);
        QSignalSpy detail(&p.page, &RadiometricCalibrationForm::radiometricCalibratingChanged);
        button(p.page, "toolButtonImportLegacyCalibration")->click();
        QCOMPARE(readTestFile(target), fromC);
        QCOMPARE(changed.count(), 1);
        const CalibrationCoefficients map = changed.first().at(1).value<CalibrationCoefficients>();
        // The wavelengths come back as the map's keys in ascending order, equal to the fixture's
        // increasing ramp, and the coefficients 1.0, 1.5 … 256.5 come back as its values.
        QCOMPARE(map.keys(), p.wavelengths);
        QCOMPARE(map.values(), coefficients);
        QCOMPARE(p.page.coefficients(), map);
        // An import carries no detail, so radiometricCalibratingChanged is not sent.
        QCOMPARE(detail.count(), 0);
        const QString source = p.box.path(QStringLiteral("C/config/calibration.cal"));
        QCOMPARE(p.log.texts(0).last(), QStringLiteral("已导入旧版辐射定标文件，来源：%1").arg(source));
        QCOMPARE(p.modal.last().title, QStringLiteral("导入成功"));
        QCOMPARE(p.modal.last().buttonTexts, QStringList{QStringLiteral("确 定")});
        // The success box names the source folder and the point count, 512.
        QCOMPARE(p.modal.last().text, QStringLiteral("辐射定标文件导入成功！\n\n来源目录：\n%1\n\n文件：calibration.cal（512 个波长点）")
                                          .arg(source));
        const QStringList backups = QDir(QFileInfo(target).absolutePath() + QStringLiteral("/backup"))
                                        .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(backups.size(), 1);
    }

    // A legacy file made for another spectrometer (another pixel count, or
    // the same count at other wavelengths) would turn every frame into
    // optical power with the wrong coefficients: it is refused with the
    // mismatch named, and nothing changes: no copy, no backup, no signal.
    void legacyImportRefusesAnotherSpectrometer_data()
    {
        // The same 512 wavelengths as the fixture's page.
        const QList<double> own = ramp(512, 300.0, 700.0 / 511);
        QList<double> shifted = own;
        for (double &w : shifted)
            w += 150.0;
        QList<double> lastPixelOff = own;
        // Only the last of the 512 points differs, by 20 nm, and that is enough for a refusal.
        lastPixelOff.last() += 20.0;   // 2 % at 1000 nm
        QTest::addColumn<QList<double>>("wavelengths");
        QTest::addColumn<bool>("pageKnowsWavelengths");
        QTest::addColumn<QString>("mismatch");
        // Files of 256 or 1024 points are refused on the count before any wavelength is compared.
        QTest::newRow("half the pixels") << ramp(256, 300.0, 700.0 / 255) << true
                                         << QStringLiteral("波长点数不一致：文件 256 个，光谱仪 512 个");
        QTest::newRow("more pixels") << ramp(1024, 300.0, 700.0 / 1023) << true
                                     << QStringLiteral("波长点数不一致：文件 1024 个，光谱仪 512 个");
        // A shifted file differs at the very first point, 450 against 300 nm. The message gives
        // the 1-based index of the first mismatching point.
        QTest::newRow("shifted by 150 nm") << shifted << true
                                           << QStringLiteral("波长不一致：第 1 点文件为 450.00 nm，光谱仪为 300.00 nm");
        QTest::newRow("last pixel 20 nm off")
            << lastPixelOff << true << QStringLiteral("波长不一致：第 512 点文件为 1020.00 nm，光谱仪为 1000.00 nm");
        // With no wavelengths on the page nothing can be compared, so even a file with the right
        // 512 points is refused.
        QTest::newRow("page without wavelengths") << own << false
                                                  << QStringLiteral("未获得当前光谱仪的波长，无法核对（文件 512 个波长点）");
    }
    void legacyImportRefusesAnotherSpectrometer()
    {
        QFETCH(QList<double>, wavelengths);
        QFETCH(bool, pageKnowsWavelengths);
        QFETCH(QString, mismatch);
        // The fixture is chosen per row, with or without the page's wavelengths.
        auto p = std::make_unique<CalibrationPage>(pageKnowsWavelengths ? CalibrationPage::WithWavelengths
                                                                        : CalibrationPage::NoWavelengths);
        const QString source = p->box.path(QStringLiteral("C/config/calibration.cal"));
        // One coefficient of 1e-3 for each wavelength in the file.
        writeTestFile(source, calBytes(wavelengths, QList<double>(wavelengths.size(), 1e-3)));
        const QString target = p->page.calibrationFilePath();
        writeTestFile(target, "in use");
        QSignalSpy changed(&p->page, &RadiometricCalibrationForm::radiometricCalibrationChanged);
        button(p->page, "toolButtonImportLegacyCalibration")->click();
        // The warning is the only modal; no success box follows it.
        QCOMPARE(p->modal.count(), 1);
        QCOMPARE(p->modal.last().kind, ModalUi::Kind::Warning);
        QCOMPARE(p->modal.last().title, QStringLiteral("导入失败"));
        QCOMPARE(p->modal.last().text,
                 QStringLiteral("旧版辐射定标文件与当前光谱仪不匹配，未导入：\n%1\n%2").arg(mismatch, source));
        QCOMPARE(changed.count(), 0);
        QVERIFY(p->page.coefficients().isEmpty());
        // Not even a level-0 line is logged.
        QVERIFY(p->log.texts(0).isEmpty());
        QCOMPARE(readTestFile(target), QByteArray("in use"));
        // The file in use keeps its bytes, and no backup folder is made.
        QVERIFY(!QFileInfo::exists(QFileInfo(target).absolutePath() + QStringLiteral("/backup")));
    }

    // A source that is not a coefficient file, or a target that cannot be
    // written: the file in use stays as it was and nobody hears of it.
    void legacyImportKeepsTheOldFile_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<bool>("blockTarget");
        QTest::addColumn<QString>("warning");
        // A .cal with two wavelengths and no coefficients fails to parse.
        QTest::newRow("empty coefficient list") << calBytes({400, 500}, {}) << false
                                                << QStringLiteral("辐射定标文件解析失败，文件格式无效：\n%1");
        // Text lines under a .cal name do not form a coefficient file.
        QTest::newRow("text named .cal") << QByteArray("400.0,1e-3\n500.0,2e-3\n") << false
                                         << QStringLiteral("辐射定标文件解析失败，文件格式无效：\n%1");
        // A valid 512-point file whose target cannot be written gets the copy-failure text
        // instead.
        QTest::newRow("target cannot be written") << calBytes(ramp(512, 300.0, 700.0 / 511), QList<double>(512, 1.0))
                                                  << true
                                                  << QStringLiteral("辐射定标文件复制失败：\n%1");
    }

    void legacyImportKeepsTheOldFile()
    {
        QFETCH(QByteArray, source);
        QFETCH(bool, blockTarget);
        QFETCH(QString, warning);
        CalibrationPage p;
        // Only D holds a file, so the search passes over C, which has none.
        const QString sourcePath = p.box.path(QStringLiteral("D/config/calibration.cal"));
        writeTestFile(sourcePath, source);
        QString target = p.page.calibrationFilePath();
        if (blockTarget) {
            // A file named blocked stands where the target's folder must go.
            writeTestFile(p.box.path(QStringLiteral("blocked")), "a file, not a folder");
            target = p.box.path(QStringLiteral("blocked/calibration.cal"));
            p.page.setCalibrationFilePath(target);
        } else {
            writeTestFile(target, "in use");
        }
        QSignalSpy changed(&p.page, &RadiometricCalibrationForm::radiometricCalibrationChanged);
        button(p.page, "toolButtonImportLegacyCalibration")->click();
        QCOMPARE(p.modal.last().kind, ModalUi::Kind::Warning);
        QCOMPARE(p.modal.last().title, QStringLiteral("导入失败"));
        // Each warning ends with the source path.
        QCOMPARE(p.modal.last().text, warning.arg(sourcePath));
        QCOMPARE(changed.count(), 0);
        QVERIFY(p.page.coefficients().isEmpty());
        // The file in use keeps its bytes.
        if (!blockTarget)
            QCOMPARE(readTestFile(target), QByteArray("in use"));
    }

    // ---------------------------------------------------------------------
    // Information page
    // ---------------------------------------------------------------------

    void infoPageLayout()
    {
        RadiometricCalibrationInfoForm page;
        QCOMPARE(page.objectName(), QStringLiteral("RadiometricCalibrationInfoForm"));
        QTableView *view = page.tableView();
        // Only the wavelength and coefficient columns are shown; columns 1 to 3 hold the detail.
        QVERIFY(view->isColumnHidden(1) && view->isColumnHidden(2) && view->isColumnHidden(3));
        QVERIFY(!view->isColumnHidden(0) && !view->isColumnHidden(4));
        QCOMPARE(view->width(), 400);
        QCOMPARE(page.plot()->objectName(), QStringLiteral("CalibrationCoefficientPlot"));
        QCOMPARE(page.autoFitButton()->text(), QStringLiteral("自适应"));
        QCOMPARE(page.autoFitButton()->toolTip(), QStringLiteral("根据当前波长范围自适应纵坐标"));
        QCOMPARE(page.plot()->xAxis->label(), QStringLiteral("波长(nm)"));
        // A start of 0 means no display range is set, as setDisplayRange(0, 0) below also shows.
        QCOMPARE(page.displayStartNm(), 0.0);
        page.autoFitButton()->click(); // an empty graph: nothing happens
        QCOMPARE(page.plot()->graph(0)->dataCount(), 0);
    }

    // The table and the plot: NaN shown as text but not plotted, the data
    // range unless a display range is set, the detail with hidden columns.
    void infoPageShowsAndPlots()
    {
        RadiometricCalibrationInfoForm page;
        // Three points, one of them NaN.
        page.showCoefficients({{400.004, 1.23456e-3}, {500, kNaN}, {600, 5e-3}});
        QCOMPARE(page.model()->rowCount(), 3);
        // Wavelengths show two decimals (400.004 → "400.00") and coefficients e-notation with four
        // (1.23456e-3 → "1.2346e-03"); NaN is written as "nan".
        QCOMPARE(page.model()->text(0, 0), QStringLiteral("400.00"));
        QCOMPARE(page.model()->text(0, 4), QStringLiteral("1.2346e-03"));
        QCOMPARE(page.model()->text(1, 4), QStringLiteral("nan"));
        // The NaN point is left out, so only 400.004 and 600 are drawn, and they set the x range.
        QCOMPARE(page.plottedWavelengths(), (QList<double>{400.004, 600}));
        QCOMPARE(page.plot()->xAxis->range().lower, 400.004);
        QCOMPARE(page.plot()->xAxis->range().upper, 600.0);
        // The margin is 8 % of the data span: 0.08 × (5e-3 - 1.23456e-3) ≈ 3.012e-4, which puts
        // the top at about 5.301e-3.
        const double margin = 0.08 * (5e-3 - 1.23456e-3);
        QVERIFY(std::abs(page.plot()->yAxis->range().upper - (5e-3 + margin)) < 1e-12);

        page.setDisplayRange(450, 550); // applies to what is drawn at once
        QCOMPARE(page.plot()->xAxis->range().lower, 450.0);
        page.autoFitButton()->click(); // no point inside: over all points
        QVERIFY(std::abs(page.plot()->yAxis->range().upper - (5e-3 + margin)) < 1e-12);
        // A range of 0 to 0 clears the display range, and x falls back to the data range.
        page.setDisplayRange(0, 0);
        QCOMPARE(page.plot()->xAxis->range().lower, 400.004);

        page.plotCoefficients({1, 2}, {5, 5}); // constant: a tenth of the value, 8 %
        // A constant 5 has no span, so a tenth of it, 0.5, is used as the span; 8 % of 0.5 is
        // 0.04, giving a top of 5.04.
        QVERIFY(std::abs(page.plot()->yAxis->range().upper - 5.04) < 1e-12);
        page.plotCoefficients({1, 2}, {kNaN, kNaN});
        // With only NaN values, no point is drawn.
        QCOMPARE(page.plot()->graph(0)->dataCount(), 0);

        QMap<double, RadiometricCalibrationForm::radiation_calibrating_params> detail;
        detail.insert(400, {100.4, 2.5, 1100.6, 1.25e-4});
        detail.insert(401, {});
        // Replaces the three coefficient rows with two detail rows.
        page.showCalibratingParams(detail);
        QCOMPARE(page.model()->rowCount(), 2);
        const QStringList row0 = {page.model()->text(0, 0), page.model()->text(0, 1), page.model()->text(0, 2),
                                  page.model()->text(0, 3), page.model()->text(0, 4)};
        // Counts are rounded to whole numbers: 100.4 becomes 100 in column 1 and 1100.6 becomes
        // 1101 in column 2. The 2.5 goes to column 3 and the coefficient to column 4, both in
        // e-notation.
        QCOMPARE(row0, (QStringList{QStringLiteral("400.00"), QStringLiteral("100"), QStringLiteral("1101"),
                                    QStringLiteral("2.5000e+00"), QStringLiteral("1.2500e-04")}));
        // The plot takes each detail row's coefficient, and the row for 401, built from default
        // values, plots as 0.
        QCOMPARE(page.plottedCoefficients(), (QList<double>{1.25e-4, 0}));
    }

    void infoLoad_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        // A .cal of three points, the expected map for every successful row.
        QTest::newRow("cal") << "c.cal" << calBytes({400, 500, 600}, {1e-3, 2e-3, 3e-3}) << QString();
        // A heading line without numbers is skipped.
        QTest::newRow("csv with a heading") << "c.csv" << QByteArray("波长,系数\n400,1e-3\n500,2e-3\n600,3e-3\n")
                                            << QString();
        // The suffix is matched regardless of case when loading.
        QTest::newRow("CSV in capitals") << "c.CSV" << QByteArray("400,1e-3\n500,2e-3\n600,3e-3\n") << QString();
        // One coefficient short of the wavelengths, so the file is refused as invalid.
        QTest::newRow("2048 wavelengths, 2047 coefficients")
            << "c.cal" << calBytes(ramp(2048, 200, 0.5), QList<double>(2047, 1.0))
            << QStringLiteral("辐射定标文件格式无效");
        QTest::newRow("csv without a pair") << "c.csv" << QByteArray("波长,系数\n")
                                            << QStringLiteral("CSV 文件中未找到有效的 波长,系数 数据");
        QTest::newRow("another suffix") << "c.txt" << QByteArray("400,1\n") << QStringLiteral("不支持的文件类型：txt");
        // No bytes are given, so the file is never written and cannot be opened.
        QTest::newRow("cannot be opened") << "missing.cal" << QByteArray() << QStringLiteral("无法打开文件：%1");
    }

    void infoLoad()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        TestSandbox box;
        ScriptedModal modal;
        RadiometricCalibrationInfoForm page;
        // Five rows beforehand, so a three-row load shows whether any rows are left over, and a
        // failure shows whether the table is kept.
        page.showCoefficients({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
        // The folder is given with blanks around it; the dialog below starts in the trimmed path.
        page.setCalibrationFolder(QStringLiteral("  %1  ").arg(box.path(QStringLiteral("start"))));
        const QString path = box.path(name);
        if (!bytes.isEmpty())
            writeTestFile(path, bytes);
        QSignalSpy loaded(&page, &RadiometricCalibrationInfoForm::calibrationCoefficientsLoaded);
        modal.answerPath(path);
        page.findChild<QToolButton *>(QStringLiteral("toolButtonCalibrationLoad"))->click();
        QCOMPARE(modal.requests().first().title, QStringLiteral("加载辐射定标系数"));
        QCOMPARE(modal.requests().first().directory, box.path(QStringLiteral("start")));
        if (error.isEmpty()) {
            // Success sends one calibrationCoefficientsLoaded carrying the map and the path that
            // was loaded.
            QCOMPARE(loaded.count(), 1);
            const QMap<double, double> expected{{400, 1e-3}, {500, 2e-3}, {600, 3e-3}};
            QCOMPARE(loaded.first().at(0).value<CalibrationCoefficients>(), expected);
            QCOMPARE(loaded.first().at(1).toString(), path);
            QCOMPARE(page.model()->rowCount(), 3); // no row left of the longer table
            QCOMPARE(page.model()->text(2, 4), QStringLiteral("3.0000e-03"));
            QCOMPARE(page.plottedWavelengths(), expected.keys());
        } else {
            QCOMPARE(loaded.count(), 0);
            QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
            QCOMPARE(modal.last().title, QStringLiteral("加载辐射定标系数"));
            // Error texts containing %1 carry the file's path.
            QCOMPARE(modal.last().text, error.contains(QStringLiteral("%1")) ? error.arg(path) : error);
            // A failure keeps the five earlier rows.
            QCOMPARE(page.model()->rowCount(), 5);
        }
    }

    // Import fills the table as the file stands; Export writes what the
    // table shows, and only that.
    void infoImportAndExport()
    {
        TestSandbox box;
        ScriptedModal modal;
        RadiometricCalibrationInfoForm page;
        // Scripts the path, then clicks the named button.
        auto press = [&](const char *name, const QString &path) {
            modal.answerPath(path);
            page.findChild<QToolButton *>(QLatin1String(name))->click();
        };

        // A .cal of 2048 wavelengths and 2047 coefficients: rows 0 .. 2046.
        const QString cal = box.path(QStringLiteral("long.cal"));
        writeTestFile(cal, calBytes(ramp(2048, 200, 0.5), QList<double>(2047, 1.5e-4)));
        press("toolButtonCalibrationImport", cal);
        QCOMPARE(modal.last().title, QStringLiteral("打开文件"));
        QCOMPARE(page.model()->rowCount(), 2047);
        // Row 2046 holds 200 + 2046 × 0.5 = 1223 nm.
        QCOMPARE(page.model()->text(2046, 0), QStringLiteral("1223.00"));
        QVERIFY(page.plottedWavelengths().isEmpty()); // Import never plots

        // A CSV with a heading and a line without a comma.
        const QString csv = box.path(QStringLiteral("short.csv"));
        writeTestFile(csv, "波长,系数\n400.00,1.0000e-03,\nlonely\n");
        press("toolButtonCalibrationImport", csv);
        // Each line becomes a row exactly as written: the heading is row 0, and a line without a
        // comma fills only column 0.
        QCOMPARE(page.model()->rowCount(), 3);
        QCOMPARE(page.model()->text(0, 0), QStringLiteral("波长"));
        QCOMPARE(page.model()->text(2, 0), QStringLiteral("lonely"));
        QCOMPARE(page.model()->text(2, 4), QString());

        // Export to CSV: exactly the three rows, a comma after each.
        const QString out = box.path(QStringLiteral("out.csv"));
        // Writes three leading bytes, then for each row column 0 and column 4, each followed by a
        // comma. The heading row is written back as well.
        press("toolButtonCalibrationExport", out);
        QCOMPARE(readTestFile(out), QByteArray("\xEF\xBB\xBF"
                                               "波长,系数,\n"
                                               "400.00,1.0000e-03,\n"
                                               "lonely,,\n"));
        // Without a suffix the file becomes .csv.
        press("toolButtonCalibrationExport", box.path(QStringLiteral("plain")));
        // A path without a suffix gets .csv appended, and the content is identical.
        QCOMPARE(readTestFile(box.path(QStringLiteral("plain.csv"))), readTestFile(out));

        // Load a .cal, export to .cal: values at their shown precision.
        const QString precise = box.path(QStringLiteral("precise.cal"));
        writeTestFile(precise, calBytes({400.004, 500.126}, {1.234567e-3, 9.87654e-5}));
        // Load shows the values rounded for display.
        press("toolButtonCalibrationLoad", precise);
        const QString exported = box.path(QStringLiteral("exported.cal"));
        press("toolButtonCalibrationExport", exported);
        QList<double> w;
        QList<double> c;
        QVERIFY(readCalibrationFile(exported, &w, &c));
        // The .cal export writes the shown texts back as numbers: 400.004 becomes 400.00, 500.126
        // becomes 500.13, 1.234567e-3 becomes 1.2346e-3, and 9.87654e-5 becomes 9.8765e-5.
        QCOMPARE(w, (QList<double>{400.0, 500.13}));
        QCOMPARE(c, (QList<double>{1.2346e-3, 9.8765e-5}));
        // ... and the CSV export loads back as the shown values.
        const QString shown = box.path(QStringLiteral("shown.csv"));
        press("toolButtonCalibrationExport", shown);
        CalibrationCoefficients back;
        QVERIFY(loadCalibrationCsvFile(shown, &back));
        // The CSV loads back as the same rounded values as the .cal export.
        QCOMPARE(back, (CalibrationCoefficients{{400.0, 1.2346e-3}, {500.13, 9.8765e-5}}));
    }

    // Import and Export of a file that cannot be read or written, or of
    // another suffix, warn with the path and change nothing.
    void infoImportExportRefusals_data()
    {
        QTest::addColumn<QString>("buttonName");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // Import, unlike Load, refuses a .CSV suffix in capitals.
        QTest::newRow("import CSV in capitals") << "toolButtonCalibrationImport" << "x.CSV" << "导入辐射定标系数"
                                                << "不支持的文件类型：%1";
        QTest::newRow("import missing csv") << "toolButtonCalibrationImport" << "missing.csv" << "导入辐射定标系数"
                                            << "无法打开文件：%1";
        QTest::newRow("import missing cal") << "toolButtonCalibrationImport" << "missing.cal" << "导入辐射定标系数"
                                            << "无法打开文件：%1";
        // damaged.cal holds text, not a coefficient file.
        QTest::newRow("import damaged cal") << "toolButtonCalibrationImport" << "damaged.cal" << "导入辐射定标系数"
                                            << "辐射定标文件格式无效：%1";
        QTest::newRow("export txt") << "toolButtonCalibrationExport" << "x.txt" << "导出辐射定标系数"
                                    << "不支持的文件类型：%1";
        // plain is a file, so nothing can be written below it, whatever the suffix.
        QTest::newRow("export into a file") << "toolButtonCalibrationExport" << "plain/x.csv" << "导出辐射定标系数"
                                            << "无法写入文件：%1";
        QTest::newRow("export cal into a file") << "toolButtonCalibrationExport" << "plain/x.cal"
                                                << "导出辐射定标系数" << "无法写入文件：%1";
    }

    void infoImportExportRefusals()
    {
        QFETCH(QString, buttonName);
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, text);
        TestSandbox box;
        ScriptedModal modal;
        RadiometricCalibrationInfoForm page;
        page.showCoefficients({{400, 1}, {500, 2}});
        // x.CSV exists and holds valid pairs, so only its suffix can refuse it.
        writeTestFile(box.path(QStringLiteral("x.CSV")), "1,2\n3,4\n5,6\n");
        writeTestFile(box.path(QStringLiteral("damaged.cal")), "400.0,1e-3\n");
        writeTestFile(box.path(QStringLiteral("plain")), "a file, not a folder");
        const QString path = box.path(file);
        modal.answerPath(path);
        page.findChild<QToolButton *>(buttonName)->click();
        // Two requests: the file dialog and the warning.
        QCOMPARE(modal.count(), 2);
        QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
        QCOMPARE(modal.last().title, title);
        QCOMPARE(modal.last().text, text.arg(path));
        // The two rows shown beforehand, including coefficient 2 in row 1, stay as they were.
        QCOMPARE(page.model()->rowCount(), 2);
        QCOMPARE(page.model()->text(1, 4), QStringLiteral("2.0000e+00"));
        // No file is created for the refused .txt export.
        QVERIFY(!QFileInfo::exists(box.path(QStringLiteral("x.txt"))));
    }
};

ORV_TEST_MAIN(TestCalibrationPages)
#include "tst_calibrationpages.moc"
