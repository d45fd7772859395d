// The EQE page as the operator meets it: its construction and texts, the
// settings strip with its refusals, the relay selector, the folder buttons
// and the More-settings dialog of the variable integration time.

#include "eqe/EqeIntegrationRows.h"
#include "eqe/EqeSettingsFile.h"
#include "eqe/SpectrumEQEForm.h"

#include "tests/eqe/EqeFakeMainWindow.h"
#include "tests/eqe/EqePageDriver.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/TestMain.h"
#include "widgets/StripScrollArea.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcustomplot.h>

#include <functional>
#include <memory>

namespace {

// Searches all descendants of page, not only direct children, for an object of type T with that
// object name, and returns nullptr when none matches; most callers wrap the result in QVERIFY
// before using it.
template <typename T>
T *child(QWidget *page, const QString &name)
{
    return page->findChild<T *>(name);
}

// Where a widget sits in the grid of the settings group.
struct Cell {
    // Row and column stay at -1 when the widget is not an item of the grid, so a comparison
    // against a real position then fails rather than matching cell 0.
    int row = -1;
    int column = -1;
    int rowSpan = 0;
    int columnSpan = 0;
};

// QGridLayout::indexOf only finds widgets added directly to this grid; for a widget nested inside
// another widget it returns -1, and the Cell keeps its defaults of -1, -1, 0, 0.
Cell cellOf(QGridLayout *grid, QWidget *widget)
{
    Cell cell;
    const int index = grid->indexOf(widget);
    if (index >= 0)
        grid->getItemPosition(index, &cell.row, &cell.column, &cell.rowSpan, &cell.columnSpan);
    return cell;
}

// The grid cell of the row widget that holds `field`.
Cell cellOfField(QGridLayout *grid, QWidget *field)
{
    // Each setting's label and field share one parent widget, which the construction test asserts,
    // and that parent is the grid item, so the field's own position must be looked up through it.
    return cellOf(grid, field->parentWidget());
}

// QStringList::value returns an empty string for a missing index, so a short row such as {"1"}
// becomes start "1" with blank end and time instead of reading past the list; cells 0, 1 and 2 go
// to start, end and time in that order.
QList<EqeIntegrationRowText> rowTexts(const QList<QStringList> &rows)
{
    QList<EqeIntegrationRowText> text;
    for (const QStringList &row : rows)
        text.append({row.value(0), row.value(1), row.value(2)});
    return text;
}

// Argument 2 of each logMessage emission is the text; the tests read argument 0 as the log level
// and argument 1 as the source name, such as "VX1", "SMU" or "Probe".
QStringList logTexts(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &args : spy)
        texts << args.at(2).toString();
    return texts;
}

// Removes the old file first so keys left by an earlier case cannot mix with these, and creates
// the folder so QSettings has somewhere to write the INI file.
void writeSettings(const QMap<QString, QString> &values)
{
    QFile::remove(eqeSettingsFilePath());
    QDir().mkpath(QFileInfo(eqeSettingsFilePath()).absolutePath());
    QSettings file(eqeSettingsFilePath(), QSettings::IniFormat);
    // Keys go under the "EQE" group, so "VoltageSource/EndV" is stored as EQE/VoltageSource/EndV,
    // the same path storedSetting reads.
    file.beginGroup(QStringLiteral("EQE"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        file.setValue(it.key(), it.value());
    file.endGroup();
    // sync() flushes to disk now, before the page under test is built and reads the file through
    // its own QSettings.
    file.sync();
}

// Opens a fresh QSettings on each call so it reports what is on disk at that moment, not a value
// cached by an earlier object; the "EQE/" prefix matches the group writeSettings uses.
QVariant storedSetting(const QString &key)
{
    QSettings file(eqeSettingsFilePath(), QSettings::IniFormat);
    return file.value(QStringLiteral("EQE/") + key);
}

} // namespace

// Qt Test runs every private slot below as a test case, calling init before each; a slot ending in
// _data supplies rows to the slot of the same name without the suffix.
class TestEqePage : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Every case starts without a settings file, so the page falls back to its defaults, such
        // as area 4 and threshold 10 checked in constructionArrangesThePage.
        QFile::remove(eqeSettingsFilePath());
    }

    // The page as built: the designer's widgets under their names, the
    // layout the page arranges from them, and the texts both show.
    void constructionArrangesThePage()
    {
        EqeFakeMainWindow main;
        // "VX1" comes back later as the source argument of log lines and as the first argument of
        // colorMeasurementWavelengthChanged.
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        // 1800 pixels is wide enough for the single-row settings strip checked below; the narrow
        // case later uses 1100.
        page.resize(1800, 700);
        page.show();
        // Waits for the window to be exposed so widget sizes, layout positions and isVisible
        // reflect a shown window before anything is compared.
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        auto *tabs = child<QTabWidget>(&page, QStringLiteral("tabWidgetEQE"));
        QVERIFY(tabs);
        // Exactly two tabs, with the plot tab current after construction.
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("曲线"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("结果"));
        QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("tabEQEPlot"));

        // Six plots in the plot grid; the CE plot covers the unused one.
        auto *frame = child<QFrame>(&page, QStringLiteral("framePlots"));
        // qobject_cast returns nullptr if the frame's layout is not a grid, which the QVERIFY
        // below turns into a failure.
        auto *plots = qobject_cast<QGridLayout *>(frame->layout());
        QVERIFY(plots);
        // Expected (row, column) for each plot; widgetCEPlot and widgetPCEJPlot are both expected
        // at (1, 1), so both are placed in that grid cell.
        const QList<QPair<QString, QPair<int, int>>> plotCells = {
            {QStringLiteral("widgetJVPlot"), {0, 0}},          {QStringLiteral("widgetLJPlot"), {0, 1}},
            {QStringLiteral("widgetPeakVoltagePlot"), {0, 2}}, {QStringLiteral("widgetEQEJPlot"), {1, 0}},
            {QStringLiteral("widgetPCEJPlot"), {1, 1}},        {QStringLiteral("widgetCEPlot"), {1, 1}},
            {QStringLiteral("widgetSpectrumPlot"), {1, 2}},
        };
        // Structured binding of each pair into the object name and its expected (row, column); a
        // plot missing from the grid gives -1 and fails the comparison.
        for (const auto &[name, at] : plotCells) {
            QWidget *plot = child<QWidget>(&page, name);
            QVERIFY2(plot, qPrintable(name));
            const Cell cell = cellOf(plots, plot);
            QCOMPARE(cell.row, at.first);
            QCOMPARE(cell.column, at.second);
        }

        // The results tab holds only the table; the strip below the tabs
        // holds the start and stop buttons and the settings group.
        auto *tableTab = child<QWidget>(&page, QStringLiteral("tabEQETable"));
        // isAncestorOf walks parents, so the table may sit at any depth inside the results tab.
        QVERIFY(tableTab->isAncestorOf(child<QTableView>(&page, QStringLiteral("tableViewEQERecords"))));
        auto *strip = child<QFrame>(&page, QStringLiteral("frameFunc"));
        auto *group = child<QGroupBox>(&page, QStringLiteral("groupBoxAppSetting"));
        QVERIFY(!tableTab->isAncestorOf(strip));
        QVERIFY(strip->isAncestorOf(group));
        // A QScrollArea's content widget is parented to the scroll area's viewport, so the strip's
        // grandparent is the scroll area itself.
        QVERIFY(qobject_cast<QScrollArea *>(strip->parentWidget()->parentWidget()));
        QVERIFY(strip->isVisible());
        // The settings group shows no title.
        QCOMPARE(group->title(), QString());

        // Only the continuous and stop buttons of the second row are shown in the strip, each at a
        // fixed 64 by 62 size.
        const QList<QPair<QString, QString>> buttons = {
            {QStringLiteral("toolButtonScanContinue_2"), QStringLiteral("连续")},
            {QStringLiteral("toolButtonScanStop_2"), QStringLiteral("停止")},
        };
        for (const auto &[name, text] : buttons) {
            auto *button = child<QToolButton>(&page, name);
            QCOMPARE(button->text(), text);
            QVERIFY(button->isVisible());
            QCOMPARE(button->size(), QSize(64, 62));
            QVERIFY(strip->isAncestorOf(button));
        }
        // isHidden reports that a widget was hidden explicitly, independent of its parents, so
        // these checks hold wherever the buttons sit.
        for (const QString &name :
             {QStringLiteral("toolButtonScanSignal"), QStringLiteral("toolButtonScanContinue"),
              QStringLiteral("toolButtonScanStop"), QStringLiteral("toolButtonScanSignal_2"),
              QStringLiteral("toolButtonEQEHide"), QStringLiteral("toolButtonEQEExportReport")})
            QVERIFY2(child<QToolButton>(&page, name)->isHidden(), qPrintable(name));
        QCOMPARE(child<QToolButton>(&page, QStringLiteral("toolButtonScanSignal_2"))->text(), QStringLiteral("单步"));
        QCOMPARE(child<QToolButton>(&page, QStringLiteral("toolButtonEQEExportReport"))->text(),
                 QStringLiteral("导出报告"));

        // Widgets the strip does not show: they keep their values.
        for (const QString &name :
             {QStringLiteral("label_22"), QStringLiteral("lineEditPresentVoltage"), QStringLiteral("label"),
              QStringLiteral("comboBoxProbePosIndex"), QStringLiteral("label_6"), QStringLiteral("checkBoxFilePre"),
              QStringLiteral("lineEditFilePre2"), QStringLiteral("lineEditFilePre3"),
              QStringLiteral("labelFileNamePre"), QStringLiteral("labelScanTotalTimems"),
              QStringLiteral("labelCurrentCurr"), QStringLiteral("label_4")})
            QVERIFY2(child<QWidget>(&page, name)->isHidden(), qPrintable(name));
        // Eighteen entries: index 0 and 17 are the two end states and indexes 1 to 16 carry the
        // numbers, as item 16 reading "16" shows.
        auto *position = child<QComboBox>(&page, QStringLiteral("comboBoxProbePosIndex"));
        QCOMPARE(position->count(), 18);
        QCOMPARE(position->itemText(0), QStringLiteral("全关"));
        QCOMPARE(position->itemText(16), QStringLiteral("16"));
        QCOMPARE(position->itemText(17), QStringLiteral("全开"));
        QCOMPARE(child<QLineEdit>(&page, QStringLiteral("lineEditPresentVoltage"))->text(), QStringLiteral("0"));
        // The current-reading label starts with zero voltage and zero current run together in one
        // string.
        QCOMPARE(child<QLabel>(&page, QStringLiteral("labelCurrentCurr"))->text(), QStringLiteral("0.000mV0.000uA"));
        QCOMPARE(child<QCheckBox>(&page, QStringLiteral("checkBoxFilePre"))->text(), QStringLiteral("保存文件前缀"));

        // The settings grid, column by column.
        auto *grid = qobject_cast<QGridLayout *>(group->layout());
        QVERIFY(grid);
        // Row and column are those of the row widget that holds the label and field, in the
        // settings group's grid.
        struct Field {
            QString label;
            QString labelText;
            QString field;
            QString fieldText;
            int row;
            int column;
        };
        // Fields take the even columns 0, 2, 4 and 6 in rows 0 and 1; the odd columns between them
        // hold the vertical separators checked below.
        const QList<Field> fields = {
            {"label_18", "面积(mm²)", "lineEditArea", "4", 0, 0},
            {"label_12", "稳定延迟(ms)", "lineEditSMUStableTime", "50", 1, 0},
            {"label_19", "起始波长(nm)", "lineEditStartWavelength", "380", 0, 2},
            {"label_20", "结束波长(nm)", "lineEditEndWavelength", "760", 1, 2},
            {"label_15", "起始电压 (V)", "lineEditStartVoltage", "0", 0, 4},
            {"label_16", "终止电压 (V)", "lineEditEndVoltage", "5", 1, 4},
            {"label_17", "电压步进 (V)", "lineEditStepVoltage", "0.1", 0, 6},
            {"label_5", "峰强阈值(counts)", "lineEditIrraThreshold", "10", 1, 6},
        };
        for (const Field &f : fields) {
            auto *label = child<QLabel>(&page, f.label);
            auto *edit = child<QLineEdit>(&page, f.field);
            QCOMPARE(label->text(), f.labelText);
            QCOMPARE(edit->text(), f.fieldText);
            // Every field is expected at a width of exactly 72 pixels.
            QCOMPARE(edit->width(), 72);
            QCOMPARE(label->parentWidget(), edit->parentWidget());
            const Cell cell = cellOfField(grid, edit);
            QCOMPARE(cell.row, f.row);
            QCOMPARE(cell.column, f.column);
            // alignment() is a flag set, so only the AlignRight bit is required and a vertical
            // alignment bit may also be present.
            QVERIFY(edit->alignment() & Qt::AlignRight);
        }
        auto *buttonPanel = child<QWidget>(&page, QStringLiteral("EqeSettingsButtonPanel"));
        // The save and more-settings buttons share one panel in column 8, spanning both field
        // rows.
        QCOMPARE(cellOf(grid, buttonPanel).column, 8);
        QCOMPARE(cellOf(grid, buttonPanel).rowSpan, 2);
        QCOMPARE(child<QPushButton>(&page, QStringLiteral("EqeMoreSettingsButton"))->text(), QStringLiteral("更多设置"));
        QCOMPARE(child<QPushButton>(&page, QStringLiteral("EqeSaveSettingsButton"))->text(), QStringLiteral("保存设置"));
        // The relay selector and the data access in the fields' row, each
        // over both rows behind a separator; the column after them takes
        // the spare width.
        const auto vline = [grid](int row, int column) {
            QLayoutItem *item = grid->itemAtPosition(row, column);
            auto *line = item ? qobject_cast<QFrame *>(item->widget()) : nullptr;
            return line && line->frameShape() == QFrame::VLine && line->isVisible();
        };
        auto *data = child<QWidget>(&page, QStringLiteral("EqeDataAccessPanel"));
        // True when the relay selector sits at row 0, column 10 and the data access panel at row
        // 0, column 12, each spanning both rows.
        const auto oneRow = [&] {
            const Cell selector = cellOf(grid, page.relaySelector());
            const Cell access = cellOf(grid, data);
            return selector.row == 0 && selector.column == 10 && selector.rowSpan == 2 && access.row == 0
                   && access.column == 12 && access.rowSpan == 2;
        };
        // QTRY_VERIFY keeps running the event loop until the condition holds or the default
        // timeout passes, since the arrangement may be settled only after layout events.
        QTRY_VERIFY(oneRow());
        // Separators at columns 1, 3, 5, 7, 9 and 11 sit between each pair of neighbours: four
        // field columns, the button panel at 8, the selector at 10 and the data panel at 12.
        for (int column : {1, 3, 5, 7, 9, 11})
            QVERIFY2(vline(0, column), qPrintable(QString::number(column)));
        QCOMPARE(grid->columnStretch(13), 1);
        QVERIFY(page.relaySelector()->isVisible() && data->isVisible());
        // Row 2 stays empty in the wide arrangement; it holds the horizontal band line only when
        // the window is narrow.
        QVERIFY(!grid->itemAtPosition(2, 0));
        // Kept to show below that the second band makes the group taller.
        const int oneRowHeight = group->height();
        // A window too narrow for that row puts them in a second band,
        // under a line across the fields, and no sideways scrolling is
        // needed; a wide window again takes them back.
        page.resize(1100, 700);
        QTRY_COMPARE(cellOf(grid, page.relaySelector()).row, 3);
        QCOMPARE(cellOf(grid, page.relaySelector()).column, 0);
        QCOMPARE(cellOf(grid, data).row, 3);
        QCOMPARE(cellOf(grid, data).column, 6);
        // The band line stays in the grid after the window widens again, so this pointer is used
        // once more below to check that it is hidden.
        auto *bandLine = qobject_cast<QFrame *>(grid->itemAtPosition(2, 0)->widget());
        QVERIFY(bandLine && bandLine->frameShape() == QFrame::HLine);
        QVERIFY(vline(3, 5));
        QTRY_VERIFY(group->height() > oneRowHeight);
        auto *stripArea = qobject_cast<StripScrollArea *>(strip->parentWidget()->parentWidget());
        QVERIFY(stripArea);
        // The strip's scroll area reports no need for a horizontal scroll bar once the band holds
        // the extra widgets.
        QVERIFY(!stripArea->needsScrollBar());
        page.resize(1800, 700);
        QTRY_VERIFY(oneRow());
        // Going back to the wide window hides the band line without removing it from the grid.
        QVERIFY(!bandLine->isVisible());
        QCOMPARE(child<QLabel>(&page, QStringLiteral("EqeFilePrefixLabel"))->text(), QStringLiteral("文件前缀"));
        auto *prefix = child<QLineEdit>(&page, QStringLiteral("EqeFilePrefixInput"));
        QVERIFY(prefix && prefix->isVisible());
        // The file prefix field is wider than the 72-pixel setting fields: 112 pixels.
        QCOMPARE(prefix->width(), 112);
        QCOMPARE(child<QPushButton>(&page, QStringLiteral("EqeProjectPathButton"))->size(), QSize(80, 28));
        QCOMPARE(child<QPushButton>(&page, QStringLiteral("EqeViewDataButton"))->text(), QStringLiteral("查看数据"));

        // Values at construction.
        QCOMPARE(page.emittingAreaMm2(), 4.0);
        QCOMPARE(page.peakThresholdCounts(), 10.0);
        QVERIFY(page.windowValid());
        QCOMPARE(page.windowStartNm(), 380.0);
        QCOMPARE(page.windowEndNm(), 760.0);
        // Reports loaded even though init removed the file, so a missing file counts as loaded
        // with defaults.
        QVERIFY(page.settingsLoaded());
    }

    // The page follows the source meter's source mode: labels, fields and
    // the peak plot switch between voltage and current, and each block
    // keeps what was typed into it.
    void sourceModeFollowsThePanel()
    {
        // The page listens to main.sourceMeter, whose sourceModeChanged signal is emitted directly
        // below to switch modes.
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        auto *start = child<QLineEdit>(&page, QStringLiteral("lineEditStartVoltage"));
        auto *end = child<QLineEdit>(&page, QStringLiteral("lineEditEndVoltage"));
        // Typed into the voltage block before the switch, to show that the voltage block keeps it.
        end->setText(QStringLiteral("3.5"));

        // Mode 1 is current, as sweepSettings().sourceMode confirms; mode 0 is voltage.
        emit main.sourceMeter->sourceModeChanged(1);
        QCOMPARE(page.sweepSettings().sourceMode, EqeSourceMode::Current);
        QCOMPARE(child<QLabel>(&page, QStringLiteral("label_15"))->text(), QStringLiteral("起始电流 (mA)"));
        QCOMPARE(child<QLabel>(&page, QStringLiteral("label_16"))->text(), QStringLiteral("终止电流 (mA)"));
        QCOMPARE(child<QLabel>(&page, QStringLiteral("label_17"))->text(), QStringLiteral("电流步进 (mA)"));
        QCOMPARE(child<QLabel>(&page, QStringLiteral("label_22"))->text(), QStringLiteral("当前电流 (mA)"));
        // The current block shows its own end value, 20, and not the 3.5 typed in voltage mode; 20
        // is also the upper bound in the dialog hint checked later.
        QCOMPARE(end->text(), QStringLiteral("20"));
        auto *peak = child<QCustomPlot>(&page, QStringLiteral("widgetPeakVoltagePlot"));
        QCOMPARE(peak->xAxis->label(), QStringLiteral("设定电流 (mA)"));
        QCOMPARE(peak->graph(0)->name(), QStringLiteral("峰强-源电流曲线"));
        // Typed into the current block; after switching back, the voltage start still shows 0
        // while sweepSettings() still reports startmA as 1.
        start->setText(QStringLiteral("1"));

        emit main.sourceMeter->sourceModeChanged(0);
        QCOMPARE(child<QLabel>(&page, QStringLiteral("label_15"))->text(), QStringLiteral("起始电压 (V)"));
        QCOMPARE(end->text(), QStringLiteral("3.5"));
        QCOMPARE(start->text(), QStringLiteral("0"));
        QCOMPARE(page.sweepSettings().startmA, 1.0);
        QCOMPARE(peak->graph(0)->name(), QStringLiteral("峰强-源电压曲线"));
        // Typing a start or end sets the peak plot's setpoint range.
        start->setText(QStringLiteral("4"));
        QCOMPARE(peak->xAxis->range(), QCPRange(3.5, 4));
    }

    // Stored settings fill the fields; loading never rewrites them, the
    // threshold field saves as it is typed, and only the save button writes
    // the wavelength window, and only a window it accepts.
    void settingsAreLoadedAndSaved()
    {
        // Six keys: the nested key VoltageSource/EndV fills the end field with 7, FilePre1 fills
        // the prefix input, and IrraThreshold, Area and StartWavelength set the values read back
        // below.
        writeSettings({{QStringLiteral("IrraThreshold"), QStringLiteral("25")},
                       {QStringLiteral("FilePre1"), QStringLiteral("batch7")},
                       {QStringLiteral("Area"), QStringLiteral("2.5")},
                       {QStringLiteral("StartWavelength"), QStringLiteral("400")},
                       {QStringLiteral("SchemaVersion"), QStringLiteral("2")},
                       {QStringLiteral("VoltageSource/EndV"), QStringLiteral("7")}});
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        // Created after construction and checked straight away, so it counts only emissions from
        // this point on.
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        QCOMPARE(child<QLineEdit>(&page, QStringLiteral("EqeFilePrefixInput"))->text(), QStringLiteral("batch7"));
        QCOMPARE(child<QLineEdit>(&page, QStringLiteral("lineEditIrraThreshold"))->text(), QStringLiteral("25"));
        QCOMPARE(child<QLineEdit>(&page, QStringLiteral("lineEditEndVoltage"))->text(), QStringLiteral("7"));
        QCOMPARE(page.emittingAreaMm2(), 2.5);
        QCOMPARE(page.peakThresholdCounts(), 25.0);
        QCOMPARE(page.windowStartNm(), 400.0);
        // Loading leaves the file as written: FilePre1 is still "batch7".
        QCOMPARE(storedSetting(QStringLiteral("FilePre1")).toString(), QStringLiteral("batch7"));
        QCOMPARE(log.count(), 0);

        auto *threshold = child<QLineEdit>(&page, QStringLiteral("lineEditIrraThreshold"));
        auto *startWl = child<QLineEdit>(&page, QStringLiteral("lineEditStartWavelength"));
        // Typed only; this value stays unsaved until the save button is clicked.
        startWl->setText(QStringLiteral("410"));
        // Every change of the threshold leaves its debug line.
        QTest::ignoreMessage(QtDebugMsg, "m_irra_threshold is changed to: 3 W/m2");
        QTest::ignoreMessage(QtDebugMsg, "m_irra_threshold is changed to: 30 W/m2");
        // Each threshold change saves at once: after "3" and then "30" the file holds 30, while
        // StartWavelength still holds 400 although its field shows 410.
        threshold->setText(QStringLiteral("3"));
        threshold->setText(QStringLiteral("30"));
        QCOMPARE(page.peakThresholdCounts(), 30.0);
        QCOMPARE(storedSetting(QStringLiteral("IrraThreshold")).toString(), QStringLiteral("30"));
        QCOMPARE(storedSetting(QStringLiteral("StartWavelength")).toString(), QStringLiteral("400"));
        // The last log line is the saved text, with the page name "VX1" as its source.
        QCOMPARE(logTexts(log).last(), kEqeSettingsSavedText);
        QCOMPARE(log.last().at(1).toString(), QStringLiteral("VX1"));

        // A window the page refuses is not saved.
        startWl->setText(QStringLiteral("800"));
        log.clear();
        child<QPushButton>(&page, QStringLiteral("EqeSaveSettingsButton"))->click();
        QCOMPARE(logTexts(log), QStringList{QStringLiteral("Start wavelength must be less than end wavelength")});
        QCOMPARE(log.first().at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
        QCOMPARE(storedSetting(QStringLiteral("StartWavelength")).toString(), QStringLiteral("400"));
        QCOMPARE(page.windowStartNm(), 400.0);

        // 420 is below 760, so this save is accepted and also writes the source mode, "voltage" by
        // default.
        startWl->setText(QStringLiteral("420"));
        log.clear();
        child<QPushButton>(&page, QStringLiteral("EqeSaveSettingsButton"))->click();
        QCOMPARE(logTexts(log), QStringList{kEqeSettingsSavedText});
        QCOMPARE(storedSetting(QStringLiteral("StartWavelength")).toString(), QStringLiteral("420"));
        QCOMPARE(storedSetting(QStringLiteral("SourceMode")).toString(), QStringLiteral("voltage"));
        QCOMPARE(page.windowStartNm(), 420.0);
    }

    // A settings file that cannot be written is reported as such, never as
    // saved.
    void unwritableSettingsAreReported()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        // A folder created at the settings file's path keeps QSettings from writing the file
        // there.
        QFile::remove(eqeSettingsFilePath());
        QVERIFY(QDir().mkpath(eqeSettingsFilePath()));   // a folder where the file should be
        // A threshold change saves immediately, so this write meets the folder and fails.
        child<QLineEdit>(&page, QStringLiteral("lineEditIrraThreshold"))->setText(QStringLiteral("12"));
        // The folder is removed again because init's QFile::remove cannot delete a folder and
        // would leave the next case with it.
        QVERIFY(QDir().rmdir(eqeSettingsFilePath()));
        // Exactly one line, a warning carrying the failure text, and no saved text.
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.first().at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
        QVERIFY(log.first().at(2).toString().startsWith(QStringLiteral("EQE参数设置保存失败")));
    }

    // A file with values no sweep can use: the defaults take their place,
    // the operator hears once which keys of which file were refused, and
    // the file stays as it is until the operator saves.
    void hostileSettingsAreToldOnce()
    {
        // 1e+308 and 1e-308 both parse as finite numbers, yet the page refuses them and shows the
        // defaults 5 and 0.1, while the valid FilePre1 is still taken.
        writeSettings({{QStringLiteral("SchemaVersion"), QStringLiteral("2")},
                       {QStringLiteral("VoltageSource/EndV"), QStringLiteral("1e+308")},
                       {QStringLiteral("VoltageSource/StepV"), QStringLiteral("1e-308")},
                       {QStringLiteral("FilePre1"), QStringLiteral("keep")}});
        // The raw bytes are read before the page exists, so the comparison below shows that
        // loading did not rewrite the file.
        QFile file(eqeSettingsFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        QCOMPARE(child<QLineEdit>(&page, QStringLiteral("lineEditEndVoltage"))->text(), QStringLiteral("5"));
        QCOMPARE(child<QLineEdit>(&page, QStringLiteral("lineEditStepVoltage"))->text(), QStringLiteral("0.1"));
        QCOMPARE(child<QLineEdit>(&page, QStringLiteral("EqeFilePrefixInput"))->text(), QStringLiteral("keep"));
        // Told once the page is in place (whoever built it listens by then).
        QTRY_COMPARE(log.count(), 1);
        QTest::qWait(50);
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.first().at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
        const QString line = log.first().at(2).toString();
        // The line names the file in native separators and lists both refused keys,
        // comma-separated, in that order.
        QVERIFY2(line.contains(QDir::toNativeSeparators(eqeSettingsFilePath())), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("VoltageSource/EndV, VoltageSource/StepV")), qPrintable(line));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();

        // The operator's save writes what the page holds.
        child<QPushButton>(&page, QStringLiteral("EqeSaveSettingsButton"))->click();
        QCOMPARE(storedSetting(QStringLiteral("VoltageSource/EndV")).toDouble(), 5.0);
        QCOMPARE(storedSetting(QStringLiteral("VoltageSource/StepV")).toDouble(), 0.1);
        QCOMPARE(storedSetting(QStringLiteral("FilePre1")).toString(), QStringLiteral("keep"));
    }

    // The controls the arranged page keeps hidden still do their work when
    // their slots are reached.
    void hiddenControlsKeepTheirSlots()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        // invokeMethod finds slots by name through the meta-object, private ones included, and
        // returns false when no such invokable method exists.
        for (const char *slot : {"onSMUTimeout", "updateTableHeaders"})
            QVERIFY2(QMetaObject::invokeMethod(&page, slot), slot);

        // Hide and show the table and the settings.
        auto *hide = child<QToolButton>(&page, QStringLiteral("toolButtonEQEHide"));
        auto *table = child<QTableView>(&page, QStringLiteral("tableViewEQERecords"));
        auto *settings = child<QGroupBox>(&page, QStringLiteral("groupBoxAppSetting"));
        // The first click hides both the records table and the settings group and changes the
        // button text; the second click restores both and the text.
        hide->click();
        QCOMPARE(hide->text(), QStringLiteral("显示"));
        QVERIFY(table->isHidden());
        QVERIFY(settings->isHidden());
        hide->click();
        QCOMPARE(hide->text(), QStringLiteral("隐藏"));
        QVERIFY(!table->isHidden());
        QVERIFY(!settings->isHidden());

        // The file-name preview of the three prefixes.
        child<QLineEdit>(&page, QStringLiteral("EqeFilePrefixInput"))->setText(QStringLiteral("LED"));
        child<QLineEdit>(&page, QStringLiteral("lineEditFilePre2"))->setText(QStringLiteral("B"));
        child<QLineEdit>(&page, QStringLiteral("lineEditFilePre3"))->setText(QStringLiteral("7"));
        QCOMPARE(child<QLabel>(&page, QStringLiteral("labelFileNamePre"))->text(), QStringLiteral("LED-B-7"));

        // A probe position without a connected station goes back to the
        // last one applied.
        auto *position = child<QComboBox>(&page, QStringLiteral("comboBoxProbePosIndex"));
        log.clear();
        // Selects the entry "2"; with no station connected the page returns the combo box to the
        // last accepted position and logs one "Probe" line.
        position->setCurrentText(QStringLiteral("2"));
        QCOMPARE(position->currentText(), QStringLiteral("全关"));
        QCOMPARE(page.acceptedProbePosition(), QStringLiteral("全关"));
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.first().at(1).toString(), QStringLiteral("Probe"));
        QCOMPARE(log.first().at(2).toString(), QStringLiteral("Serial communication error"));
    }

    // A start without a connected source meter names the button in its
    // line and tells the operator which measurement could not start; both
    // button rows alike.
    void startWithoutSourceMeterSaysWhich_data()
    {
        // Qt Test runs the matching case once per newRow, and QFETCH reads each column by name and
        // type.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("toast");
        const QString continuous = QStringLiteral("源表未连接，无法开始连续测量。请先在「源表」界面连接设备。");
        const QString single = QStringLiteral("源表未连接，无法开始单次测量。请先在「源表」界面连接设备。");
        // Both button rows give the same log line and message, per measurement kind.
        QTest::newRow("continuous") << "toolButtonScanContinue" << "Source meter is not connected: continuous button" << continuous;
        QTest::newRow("continuous, second row") << "toolButtonScanContinue_2" << "Source meter is not connected: continuous button" << continuous;
        QTest::newRow("single") << "toolButtonScanSignal" << "Source meter is not connected: single button" << single;
        QTest::newRow("single, second row") << "toolButtonScanSignal_2" << "Source meter is not connected: single button" << single;
    }
    void startWithoutSourceMeterSaysWhich()
    {
        QFETCH(QString, button);
        QFETCH(QString, line);
        QFETCH(QString, toast);
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        // Clicked as the operator's click reaches it, also where the
        // arranged page keeps the button hidden.
        QVERIFY(QMetaObject::invokeMethod(child<QToolButton>(&page, button), "click"));
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.first().at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
        QCOMPARE(log.first().at(1).toString(), QStringLiteral("SMU"));
        QCOMPARE(log.first().at(2).toString(), line);
        // main.toasts records each notice with title, text and timeout; one refused start gives
        // one notice with an 8000 ms timeout.
        QCOMPARE(main.toasts.size(), 1);
        QCOMPARE(main.toasts.first().title, QStringLiteral("源表未连接"));
        QCOMPARE(main.toasts.first().text, toast);
        QCOMPARE(main.toasts.first().timeoutMs, 8000);
        // The refused start leaves the page not running.
        QVERIFY(!page.isRunning());
    }

    // The range check before a sweep, a single point or the comparison
    // without a connected source meter: the source meter's own line, as
    // every operation's check writes it, and the caller's text to add.
    void rangeCheckWithoutSourceMeterSaysSo()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        QString error;
        // Without a source meter the check returns false and fills error; called with nullptr it
        // still returns false and still logs, so the same line appears twice.
        QVERIFY(!page.validateSourceRange(&error));
        QCOMPARE(error, QStringLiteral("源表不可用。"));
        QVERIFY(!page.validateSourceRange(nullptr));
        const QString line = QStringLiteral("Source meter is not connected: begin EQE source run");
        QCOMPARE(logTexts(log), (QStringList{line, line}));
        QCOMPARE(log.first().at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
        QCOMPARE(log.first().at(1).toString(), QStringLiteral("SMU"));
    }

    // Without ORVANTA_LOG_FRAME_TRACE a frame leaves no trace line.
    void framesAreNotTracedByDefault()
    {
        // The static check must be off in the test environment, or the frame below could log a
        // trace line.
        QVERIFY(!SpectrumEQEForm::isFrameTraceEnabled());
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        // The page is given two wavelengths, and the frame carries request id 3 and two dark
        // values.
        page.setEqeWavelengths({500, 510});
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        SpectrumCommon::device_info frame;
        frame.request_id = 3;
        frame.scope_dark_data = {1, 2};
        page.onUpdateData(frame);
        QCOMPARE(log.count(), 0);
    }

    // The report export: the save dialog with the suggested name in the
    // experiment's data folder, the PDF written there, nothing on cancel.
    void reportExport()
    {
        // ScriptedModal records each modal request the page makes and replies with queued answers;
        // none is queued yet, so the first click is the cancelled case.
        ScriptedModal modal;
        EqeFakeMainWindow main;
        QTemporaryDir root;
        // The experiment path is a temporary folder, so the suggested directory and the written
        // PDF stay inside it.
        main.experimentPath = root.path();
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        auto *button = child<QToolButton>(&page, QStringLiteral("toolButtonEQEExportReport"));

        button->click();   // cancelled
        QCOMPARE(modal.count(), 1);
        const ModalUi::Request &ask = modal.last();
        QCOMPARE(ask.kind, ModalUi::Kind::SaveFile);
        QCOMPARE(ask.title, QStringLiteral("保存文件"));
        QCOMPARE(ask.filter, QStringLiteral("PDF(*.pdf)"));
        // The suggested directory must be <root>/data/VX1- followed by exactly 14 digits; escape()
        // keeps characters of the temporary path from acting as regex syntax.
        QVERIFY2(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(root.path())
                                    + QStringLiteral("/data/VX1-\\d{14}$"))
                     .match(ask.directory)
                     .hasMatch(),
                 qPrintable(ask.directory));
        // Cancelling logs nothing.
        QVERIFY(log.isEmpty());

        const QString path = root.filePath(QStringLiteral("record.pdf"));
        modal.answerPath(path);
        button->click();
        QFile pdf(path);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        // A PDF file starts with the bytes "%PDF-".
        QVERIFY(pdf.read(5) == "%PDF-");
        // A successful export logs one info line.
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.first().at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_INFO);

        // A place that cannot take the file is told.
        log.clear();
        // The folders in this path do not exist, so writing fails and one warning with the failure
        // text is logged.
        modal.answerPath(root.filePath(QStringLiteral("no/such/folder/record.pdf")));
        button->click();
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.first().at(0).value<SpectrumCommon::LOG_LEVEL>(), SpectrumCommon::LOG_WARN);
        QVERIFY(log.first().at(2).toString().startsWith(QStringLiteral("EQE报告导出失败")));
    }

    void wavelengthWindowIsChecked_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("withTable");
        QTest::addColumn<QString>("error");
        // All accepted rows lie inside the 340 to 1030 nm grid built below; "no table yet" accepts
        // 100 to 2000 because there is no spectrum range to check against.
        QTest::newRow("inside 340..1030") << "380" << "760" << true << "";
        QTest::newRow("reversed") << "760" << "380" << true << "Start wavelength must be less than end wavelength";
        QTest::newRow("equal") << "500" << "500" << true << "Start wavelength must be less than end wavelength";
        QTest::newRow("below the table") << "300" << "760" << true << "Start wavelength is below the spectrum range";
        QTest::newRow("above the table") << "380" << "1100" << true << "End wavelength is above the spectrum range";
        QTest::newRow("not a number") << "abc" << "760" << true << "Invalid wavelength input";
        QTest::newRow("no table yet") << "100" << "2000" << false << "";
    }
    // The evaluation window from the two fields: refusals are logged and
    // keep the window in force; an accepted window is announced in pixels.
    void wavelengthWindowIsChecked()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(bool, withTable);
        QFETCH(QString, error);
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QList<double> grid;
        // i from 0 to 690 gives 691 wavelengths, 340 to 1030 nm in 1 nm steps, so a wavelength's
        // index equals its value minus 340.
        for (int i = 0; i <= 690; ++i)
            grid << 340.0 + i;
        if (withTable)
            page.setEqeWavelengths(grid);
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        QSignalSpy window(&page, &SpectrumEQEForm::colorMeasurementWavelengthChanged);
        child<QLineEdit>(&page, QStringLiteral("lineEditStartWavelength"))->setText(start);
        auto *endField = child<QLineEdit>(&page, QStringLiteral("lineEditEndWavelength"));
        endField->setText(end);
        // setText does not emit editingFinished, so it is emitted here to run the window check
        // once, after both fields hold the new values.
        emit endField->editingFinished();
        if (error.isEmpty()) {
            QCOMPARE(log.count(), 0);
            QCOMPARE(page.windowStartNm(), start.toDouble());
            QCOMPARE(page.windowEndNm(), end.toDouble());
            // The signal is emitted only when a wavelength table is set.
            QCOMPARE(window.count(), withTable ? 1 : 0);
            if (withTable) {
                QCOMPARE(window.first().at(0).toString(), QStringLiteral("VX1"));
                // The window is announced as indexes into the grid: 380 − 340 = 40 and 760 − 340 =
                // 420.
                QCOMPARE(window.first().at(1).toInt(), 40);
                QCOMPARE(window.first().at(2).toInt(), 420);
            }
            auto *plot = child<QCustomPlot>(&page, QStringLiteral("widgetSpectrumPlot"));
            // An accepted window also moves the spectrum plot's lower x bound to the start.
            QCOMPARE(plot->xAxis->range().lower, start.toDouble());
        } else {
            QCOMPARE(logTexts(log), QStringList{error});
            QCOMPARE(log.first().at(1).toString(), QStringLiteral("VX1"));
            QCOMPARE(window.count(), 0);
            // A refusal keeps the defaults 380 and 760 in force.
            QCOMPARE(page.windowStartNm(), 380.0);
            QCOMPARE(page.windowEndNm(), 760.0);
            // The construction's own check reports nothing.
        }
    }

    void relaySelectorOffersTenChannelsAtMost_data()
    {
        // Kept as text because it is set as the probe's channel combo box text, not passed as a
        // number.
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("perRow");
        QTest::newRow("8 relays") << "8" << 8 << 4;
        QTest::newRow("16 relays: channels 1 to 10") << "16" << 10 << 5;
    }
    // min(relays, 10) boxes, 5 a row for a 16-relay box, else 4, with the two
    // buttons beside them; a change of the relay count replaces the
    // selector in its place, in the fields' row or in the second band.
    void relaySelectorOffersTenChannelsAtMost()
    {
        QFETCH(QString, count);
        QFETCH(int, boxes);
        QFETCH(int, perRow);
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        page.resize(1800, 700);
        page.show();
        auto *group = child<QGroupBox>(&page, QStringLiteral("groupBoxAppSetting"));
        auto *settings = qobject_cast<QGridLayout *>(group->layout());
        // Waits until the wide arrangement has placed the selector in column 10.
        QTRY_COMPARE(cellOf(settings, page.relaySelector()).column, 10);
        // QPointer becomes null when the widget it points to is deleted, which shows below that
        // the old selector was replaced.
        QPointer<QWidget> first = page.relaySelector();
        auto *channels = main.probe->findChild<QComboBox *>(QStringLiteral("comboBoxProbeChannels"));
        QVERIFY(channels);
        const QString other = count == QLatin1String("8") ? QStringLiteral("16") : QStringLiteral("8");
        // Setting the other count first makes the second setCurrentText a real change even when
        // the combo box already showed count.
        channels->setCurrentText(other);
        channels->setCurrentText(count);
        // Runs pending deleteLater deletions now, so an old selector scheduled for deletion is
        // gone before the QPointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);

        QWidget *selector = page.relaySelector();
        QCOMPARE(selector->objectName(), QStringLiteral("EqeRelaySelector"));
        const Cell place = cellOf(settings, selector);
        QCOMPARE(place.row, 0);
        QCOMPARE(place.column, 10);
        QCOMPARE(place.rowSpan, 2);
        QTRY_VERIFY(selector->isVisible());

        auto *grid = qobject_cast<QGridLayout *>(selector->layout());
        const QList<QCheckBox *> found = selector->findChildren<QCheckBox *>();
        QCOMPARE(found.size(), boxes);
        for (int channel = 1; channel <= boxes; ++channel) {
            auto *box = selector->findChild<QCheckBox *>(QStringLiteral("EqeRelayChannel%1").arg(channel));
            QVERIFY(box);
            QCOMPARE(box->text(), QString::number(channel));
            QCOMPARE(box->property("relayChannel").toInt(), channel);
            QCOMPARE(box->property("activeRelay").toBool(), false);
            const Cell cell = cellOf(grid, box);
            // Boxes fill rows of perRow left to right, after the title in column 0; with 5 a row,
            // channel 7 is at row 1, column 2.
            QCOMPARE(cell.row, (channel - 1) / perRow);
            QCOMPARE(cell.column, (channel - 1) % perRow + 1);
        }
        // No box beyond the last offered channel, so a 16-relay box stops at channel 10.
        QVERIFY(!selector->findChild<QCheckBox *>(QStringLiteral("EqeRelayChannel%1").arg(boxes + 1)));
        auto *title = selector->findChild<QLabel *>(QStringLiteral("EqeRelaySelectorTitle"));
        QCOMPARE(title->text(), QStringLiteral("探针编号"));
        QCOMPARE(cellOf(grid, title).rowSpan, 2);
        auto *all = selector->findChild<QPushButton *>(QStringLiteral("EqeRelaySelectAll"));
        auto *invert = selector->findChild<QPushButton *>(QStringLiteral("EqeRelayInvert"));
        QCOMPARE(all->text(), QStringLiteral("全选"));
        QCOMPARE(invert->text(), QStringLiteral("反选"));
        QCOMPARE(cellOf(grid, all).row, 0);
        // The two buttons stand in the column after the last box column, one per row.
        QCOMPARE(cellOf(grid, all).column, perRow + 1);
        QCOMPARE(cellOf(grid, invert).row, 1);
        QCOMPARE(cellOf(grid, invert).column, perRow + 1);
        QCOMPARE(all->height(), 28);
        // The select-all button is 28 pixels high and at least 48 pixels wide, or as wide as its
        // size hint if that is more.
        QVERIFY(all->width() >= std::max(48, all->sizeHint().width()));

        // In a narrow window the rebuilt selector keeps its place in the
        // second band.
        page.resize(1100, 700);
        QTRY_COMPARE(cellOf(settings, page.relaySelector()).row, 3);
        first = page.relaySelector();
        channels->setCurrentText(other);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        const Cell band = cellOf(settings, page.relaySelector());
        QCOMPARE(band.row, 3);
        QCOMPARE(band.column, 0);
        QCOMPARE(band.columnSpan, 5);
        QCOMPARE(settings->itemAtPosition(3, 0)->alignment(), Qt::AlignLeft);
        QTRY_VERIFY(page.relaySelector()->isVisible());
    }

    // Without a connected probe station no channel can be chosen: a ticked
    // box is unticked with one notice, and "全选" and "反选" change nothing.
    void relayChannelsNeedAConnectedStation()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        auto *box = page.relaySelector()->findChild<QCheckBox *>(QStringLiteral("EqeRelayChannel3"));
        // setChecked emits toggled like a click, and with no station connected the page unticks
        // the box again.
        box->setChecked(true);
        QVERIFY(!box->isChecked());
        QCOMPARE(main.toasts.size(), 1);
        QCOMPARE(main.toasts.first().title, QStringLiteral("探针台未连接"));
        QCOMPARE(main.toasts.first().text, QStringLiteral("请先连接探针台，再选择探针编号。"));
        QCOMPARE(main.toasts.first().timeoutMs, 8000);
        page.relaySelector()->findChild<QPushButton *>(QStringLiteral("EqeRelaySelectAll"))->click();
        page.relaySelector()->findChild<QPushButton *>(QStringLiteral("EqeRelayInvert"))->click();
        // The select-all and invert clicks each add one notice, three in all, and leave no channel
        // chosen.
        QCOMPARE(main.toasts.size(), 3);
        QVERIFY(page.checkedRelayChannels().isEmpty());

        // Without a main window the selector has 8 channels.
        SpectrumEQEForm alone(nullptr, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QCOMPARE(alone.relaySelector()->findChildren<QCheckBox *>().size(), 8);
    }

    void relaySelectorLayoutRule_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("perRow");
        // Boxes are at most 10 and at least 1: 0 relays still give one box and 40 give 10; 5 a row
        // is expected for 16 and 40, 4 for 8, 12 and 0.
        QTest::newRow("8") << 8 << 8 << 4;
        QTest::newRow("16") << 16 << 10 << 5;
        QTest::newRow("12") << 12 << 10 << 4;
        QTest::newRow("0") << 0 << 1 << 4;
        QTest::newRow("40") << 40 << 10 << 5;
    }
    void relaySelectorLayoutRule()
    {
        QFETCH(int, count);
        QFETCH(int, boxes);
        QFETCH(int, perRow);
        QCOMPARE(eqeRelaySelectorLayout(count).boxes, boxes);
        QCOMPARE(eqeRelaySelectorLayout(count).perRow, perRow);
        // A batch measures what the selector offers, no more.
        if (count > 0)
            QCOMPARE(eqeRelayBatchLimit(count), boxes);
    }

    // The two folder buttons: a project is needed, the data folder is made
    // when missing, a missing project folder is not.
    void folderButtons()
    {
        ScriptedModal modal;
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        auto *data = child<QPushButton>(&page, QStringLiteral("EqeViewDataButton"));
        auto *project = child<QPushButton>(&page, QStringLiteral("EqeProjectPathButton"));

        // With no experiment path each button shows one warning, so two in all, each naming its
        // button in the title.
        data->click();
        project->click();
        QCOMPARE(modal.count(ModalUi::Kind::Warning), 2);
        QCOMPARE(modal.requests().at(0).title, QStringLiteral("查看数据"));
        QCOMPARE(modal.requests().at(0).text, QStringLiteral("请先选择项目。"));
        QCOMPARE(modal.requests().at(1).title, QStringLiteral("项目路径"));
        QCOMPARE(modal.requests().at(1).text, QStringLiteral("请先选择项目。"));

        QTemporaryDir root;
        // A path under the temporary folder that is not created yet.
        main.experimentPath = root.filePath(QStringLiteral("exp1"));
        modal.clear();
        // The missing project folder is reported with its native path and left uncreated.
        project->click();
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().text,
                 QStringLiteral("项目目录不存在：%1").arg(QDir::toNativeSeparators(main.experimentPath)));
        QVERIFY(!QFileInfo::exists(main.experimentPath));

        QVERIFY(QDir().mkpath(main.experimentPath));
        modal.clear();
        // A queued accepted response lets the next URL open succeed.
        ModalUi::Response opened;
        opened.accepted = true;
        modal.answer(opened);
        data->click();
        // Viewing data creates the data folder under the project before asking to open it.
        QVERIFY(QFileInfo(main.experimentPath + QStringLiteral("/data")).isDir());
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().kind, ModalUi::Kind::OpenUrl);
        QCOMPARE(modal.last().url, QUrl::fromLocalFile(main.experimentPath + QStringLiteral("/data")));

        // The desktop cannot open it.
        modal.clear();
        // With no queued answer the open request fails, so a warning follows the request: two
        // modals in total.
        data->click();
        QCOMPARE(modal.count(), 2);
        QCOMPARE(modal.last().text, QStringLiteral("无法打开数据目录：%1")
                                        .arg(QDir::toNativeSeparators(main.experimentPath + QStringLiteral("/data"))));
        modal.clear();
        modal.answer(opened);
        // The project button opens the project folder itself, not its data subfolder.
        project->click();
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().url, QUrl::fromLocalFile(main.experimentPath));
    }

    void sourceOutputCommand_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("setpoint");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("value");
        // Voltage setpoints go out in volts and current ones in amperes: 2.5 mA becomes
        // 2.500000000e-03, always with nine decimals in exponent form.
        QTest::newRow("0.5 V") << 0 << 0.5 << int(MF_WR_VOLT) << "5.000000000e-01";
        QTest::newRow("2.5 mA") << 1 << 2.5 << int(MF_WR_CURR) << "2.500000000e-03";
        QTest::newRow("-3 V") << 0 << -3.0 << int(MF_WR_VOLT) << "-3.000000000e+00";
    }
    // A setpoint goes to the source meter in SI units; without a connected
    // source meter nothing is sent and the page says why.
    void sourceOutputCommand()
    {
        QFETCH(int, mode);
        QFETCH(double, setpoint);
        QFETCH(int, code);
        QFETCH(QString, value);
        // The command is built with no page or device, from the mode and setpoint alone.
        const measurement_params params = eqeSourceOutputCommand(EqeSourceMode(mode), setpoint);
        QCOMPARE(params.type, code);
        QCOMPARE(params.value.toString(), value);

        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        QSignalSpy log(&page, &SpectrumEQEForm::logMessage);
        // Without a source meter the call returns false and logs two lines: the source meter's own
        // line under "SMU", then a communication error under "VX1".
        QVERIFY(!page.setSourceOutput(EqeSourceMode(mode), setpoint));
        QCOMPARE(logTexts(log), (QStringList{QStringLiteral("Source meter is not connected: set source output"),
                                             QStringLiteral("源表通讯异常")}));
        QCOMPARE(log.at(0).at(1).toString(), QStringLiteral("SMU"));
        QCOMPARE(log.at(1).at(1).toString(), QStringLiteral("VX1"));
    }

    // The dialog as it opens: texts, the table and the rows kept so far.
    void moreSettingsDialogShowsTheRows()
    {
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        // The lambda receives the open More-settings dialog and drives it; the checks after the
        // call run once it is closed.
        driveMoreSettings(page, [](QDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("更多设置"));
            QCOMPARE(dialog->minimumWidth(), 560);
            QVERIFY(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
            QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
            auto *group = dialog->findChild<QGroupBox *>();
            QCOMPARE(group->title(), QStringLiteral("变积分时间"));
            QVERIFY(group->isCheckable());
            QVERIFY(!group->isChecked());
            auto *hint = dialog->findChild<QLabel *>(QStringLiteral("EqeVarIntegrationHint"));
            // The range in the hint is the sweep's, 0 to 5 from the default start and end.
            QVERIFY(hint->text().startsWith(QStringLiteral("规则：区间数值不得超出EQE设置范围[0, 5]；")));
            auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("EqeVariableIntegrationTable"));
            QCOMPARE(table->columnCount(), 3);
            QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("起始电压(V)"));
            QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("终止电压(V)"));
            QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("积分时间(ms)"));
            QVERIFY(table->verticalHeader()->isHidden());
            QCOMPARE(table->minimumHeight(), 180);
            QCOMPARE(toolButton(dialog, QStringLiteral("添加"))->size(), QSize(84, 30));
            QCOMPARE(toolButton(dialog, QStringLiteral("删除选中"))->size(), QSize(96, 30));
            QCOMPARE(dialogButton(dialog, QDialogButtonBox::Ok)->text(), QStringLiteral("确 定"));
            QCOMPARE(dialogButton(dialog, QDialogButtonBox::Cancel)->text(), QStringLiteral("取 消"));

            // The rows are edited with the feature switched on.
            QVERIFY(!table->isEnabled());
            group->setChecked(true);
            QVERIFY(table->isEnabled());
            // "添加" on an empty table: the sweep start and 10 ms without a
            // spectrometer; after a row ending at 2 with 100 ms: 2.1, 100.
            toolButton(dialog, QStringLiteral("添加"))->click();
            QCOMPARE(table->rowCount(), 1);
            QCOMPARE(table->item(0, 0)->text(), QStringLiteral("0"));
            QCOMPARE(table->item(0, 1)->text(), QString());
            QCOMPARE(table->item(0, 2)->text(), QStringLiteral("10"));
            QCOMPARE(table->currentRow(), 0);
            QCOMPARE(table->currentColumn(), 1);
            setCell(table, 0, 1, QStringLiteral("2"));
            setCell(table, 0, 2, QStringLiteral("100"));
            toolButton(dialog, QStringLiteral("添加"))->click();
            // The second row starts at the previous end plus the 0.1 V step, 2 + 0.1 = 2.1, and
            // copies its 100 ms time.
            QCOMPARE(table->item(1, 0)->text(), QStringLiteral("2.1"));
            QCOMPARE(table->item(1, 2)->text(), QStringLiteral("100"));
            // "删除选中" removes the current row only.
            table->setCurrentCell(1, 0);
            toolButton(dialog, QStringLiteral("删除选中"))->click();
            QCOMPARE(table->rowCount(), 1);
            // The remaining row becomes 1 to 2 V at 100 ms, the single range stored after OK.
            setCell(table, 0, 0, QStringLiteral("1"));
            dialogButton(dialog, QDialogButtonBox::Ok)->click();
            QVERIFY(!dialog->isVisible());
        });
        QCOMPARE(page.integrationRanges().size(), 1);
        QCOMPARE(page.integrationRanges().first().start, 1.0);
        QCOMPARE(page.integrationRanges().first().end, 2.0);
        QCOMPARE(page.integrationRanges().first().integrationTimeMs, 100.0);
        QVERIFY(page.variableIntegrationEnabled());

        // Opened again: the kept rows; cancel changes nothing; unchecking
        // the group and confirming keeps the rows but turns the switch off.
        main.hasActiveDevice = true;
        main.active.integration_time = 25;
        driveMoreSettings(page, [](QDialog *dialog) {
            auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("EqeVariableIntegrationTable"));
            QCOMPARE(table->rowCount(), 1);
            QCOMPARE(table->item(0, 0)->text(), QStringLiteral("1"));
            QCOMPARE(table->item(0, 1)->text(), QStringLiteral("2"));
            QCOMPARE(table->item(0, 2)->text(), QStringLiteral("100"));
            QVERIFY(dialog->findChild<QGroupBox *>()->isChecked());
            // Emptying the table makes the next add use the default time, here the device's 25 ms.
            table->setRowCount(0);
            toolButton(dialog, QStringLiteral("添加"))->click();
            QCOMPARE(table->item(0, 2)->text(), QStringLiteral("25"));
            // Cancel drops these edits: the stored range stays 1 to 2 V at 100 ms.
            dialogButton(dialog, QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(page.integrationRanges().size(), 1);
        driveMoreSettings(page, [](QDialog *dialog) {
            // Unchecking and confirming turns the switch off but keeps the stored row.
            dialog->findChild<QGroupBox *>()->setChecked(false);
            dialogButton(dialog, QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(page.integrationRanges().size(), 1);
        QVERIFY(!page.variableIntegrationEnabled());

        // In current mode the columns name the current.
        emit main.sourceMeter->sourceModeChanged(1);
        driveMoreSettings(page, [](QDialog *dialog) {
            auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("EqeVariableIntegrationTable"));
            QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("起始电流(mA)"));
            QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("终止电流(mA)"));
            QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("EqeVarIntegrationHint"))
                        ->text()
                        .contains(QStringLiteral("[0, 20]")));
        });
    }

    void moreSettingsRefusesRows_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QString>("message");
        using Rows = QList<QStringList>;
        // Each message names the 1-based row of the first fault; the overlap case names the
        // previous row's end, 4.
        QTest::newRow("not a number") << Rows{{"0", "x", "100"}} << "第 1 行存在无效数字，请检查后重试。";
        QTest::newRow("start not below end") << Rows{{"1", "1", "50"}} << "第 1 行起始值必须小于终止值。";
        QTest::newRow("outside the sweep")
            << Rows{{"0", "2", "100"}, {"4", "6", "50"}} << "第 2 行数值超出EQE设置范围 [0, 5]，请调整。";
        QTest::newRow("overlap") << Rows{{"0", "2", "100"}, {"2", "4", "20"}, {"1.9", "4.5", "10"}}
                                 << "第 3 行起始值不得低于上一行终止值 4。";
        QTest::newRow("starts below previous end")
            << Rows{{"1", "2", "50"}, {"1.5", "3", "50"}} << "第 2 行起始值不得低于上一行终止值 2。";
        QTest::newRow("time 0") << Rows{{"0", "2", "0"}} << "第 1 行积分时间必须大于 0。";
    }
    // A refused table shows its first fault and stores nothing; the dialog
    // stays open with the operator's entries.
    void moreSettingsRefusesRows()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(QString, message);
        ScriptedModal modal;
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        driveMoreSettings(page, [&](QDialog *dialog) {
            auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("EqeVariableIntegrationTable"));
            fillRows(table, rows);
            dialog->findChild<QGroupBox *>()->setChecked(true);
            dialogButton(dialog, QDialogButtonBox::Ok)->click();
            QVERIFY(dialog->isVisible());
            QCOMPARE(table->rowCount(), rows.size());
        });
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().kind, ModalUi::Kind::Warning);
        QCOMPARE(modal.last().title, QStringLiteral("更多设置"));
        QCOMPARE(modal.last().text, message);
        // Nothing is stored and the switch stays off.
        QVERIFY(page.integrationRanges().isEmpty());
        QVERIFY(!page.variableIntegrationEnabled());
    }

    // A reverse sweep (start above end) takes the same rows as the forward
    // one: they are checked against its lowest and highest setpoint.
    void reverseSweepAcceptsRows()
    {
        ScriptedModal modal;
        EqeFakeMainWindow main;
        SpectrumEQEForm page(&main, QStringLiteral("VX1"), QStringLiteral("EQE"));
        // Start 5 and end 0 give a reverse sweep; the hint and the checks still use the range 0 to
        // 5.
        child<QLineEdit>(&page, QStringLiteral("lineEditStartVoltage"))->setText(QStringLiteral("5"));
        child<QLineEdit>(&page, QStringLiteral("lineEditEndVoltage"))->setText(QStringLiteral("0"));
        driveMoreSettings(page, [](QDialog *dialog) {
            auto *hint = dialog->findChild<QLabel *>(QStringLiteral("EqeVarIntegrationHint"));
            QVERIFY(hint->text().contains(QStringLiteral("[0, 5]")));
            auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("EqeVariableIntegrationTable"));
            dialog->findChild<QGroupBox *>()->setChecked(true);
            toolButton(dialog, QStringLiteral("添加"))->click();
            QCOMPARE(table->rowCount(), 1);
            // The first added row starts at 0, the lower bound, even though this sweep starts at
            // 5.
            QCOMPARE(table->item(0, 0)->text(), QStringLiteral("0"));
            fillRows(table, {{"0", "2", "100"}, {"2", "4", "20"}});
            dialogButton(dialog, QDialogButtonBox::Ok)->click();
        });
        // The rows pass without any warning and both are stored in order.
        QCOMPARE(modal.count(), 0);
        QCOMPARE(page.integrationRanges().size(), 2);
        QCOMPARE(page.integrationRanges().at(1).integrationTimeMs, 20.0);
    }

    void integrationRowRules_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<int>("accepted");
        QTest::addColumn<QString>("message");
        using Rows = QList<QStringList>;
        QTest::newRow("two rows") << Rows{{"0", "2", "100"}, {"2", "4", "20"}} << 0.0 << 5.0 << 2 << "";
        // Rows with a blank or whitespace-only cell are skipped without a message: only 3 to 5 at
        // 7 ms is accepted.
        QTest::newRow("incomplete rows skipped")
            << Rows{{"0", "2", ""}, {"1", "", "50"}, {" ", "3", "5"}, {"3", "5", "7"}} << 0.0 << 5.0 << 1 << "";
        QTest::newRow("reverse sweep") << Rows{{"0", "5", "10"}} << 5.0 << 0.0 << 1 << "";
        QTest::newRow("reverse sweep, outside")
            << Rows{{"-1", "5", "10"}} << 5.0 << 0.0 << 0 << "第 1 行数值超出EQE设置范围 [0, 5]，请调整。";
        // "inf" is refused as an invalid number, not accepted as a time.
        QTest::newRow("infinite time") << Rows{{"0", "1", "inf"}} << 0.0 << 5.0 << 0
                                       << "第 1 行存在无效数字，请检查后重试。";
        // An empty table passes with no ranges.
        QTest::newRow("empty table") << Rows{} << 0.0 << 5.0 << 0 << "";
        QTest::newRow("negative time") << Rows{{"0", "1", "-5"}} << 0.0 << 5.0 << 0 << "第 1 行积分时间必须大于 0。";
        // The message shows the bounds as given, 0.05 and 0.3, and row 1's end of 0.4 lies above
        // them.
        QTest::newRow("range message numbers") << Rows{{"0", "0.4", "3"}} << 0.05 << 0.3 << 0
                                               << "第 1 行数值超出EQE设置范围 [0.05, 0.3]，请调整。";
    }
    void integrationRowRules()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(int, accepted);
        QFETCH(QString, message);
        // ok is true exactly when the message is empty, and ranges holds only the accepted rows.
        const EqeIntegrationRowsCheck check = checkEqeIntegrationRows(rowTexts(rows), start, end);
        QCOMPARE(check.ok, message.isEmpty());
        QCOMPARE(check.message, message);
        QCOMPARE(check.ranges.size(), accepted);
    }

    void nextRowRule_data()
    {
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<double>("step");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("time");
        using Rows = QList<QStringList>;
        // An empty table gives the lower bound 0 and the 10 ms default.
        QTest::newRow("empty") << Rows{} << 0.1 << "0" << "10";
        QTest::newRow("after 1..2 at 50") << Rows{{"1", "2", "50"}} << 0.1 << "2.1" << "50";
        // A zero step gives the lower bound, 0, as start while still copying the last row's 50 ms.
        QTest::newRow("step 0") << Rows{{"1", "2", "50"}} << 0.0 << "0" << "50";
        // The last row has no end, so the start follows the last complete row: 2 + 0.5 = 2.5, with
        // that row's 50 ms.
        QTest::newRow("last row without end") << Rows{{"1", "2", "50"}, {"3", "", "70"}} << 0.5 << "2.5" << "50";
        // A time that is not a number is not copied: the default 10 ms is used, while the start
        // still follows the end, 2.5.
        QTest::newRow("time not usable") << Rows{{"1", "2", "abc"}} << 0.5 << "2.5" << "10";
        // With no numeric end anywhere, both start and time fall back: 0 and 10 ms, although the
        // row has 50.
        QTest::newRow("no numeric end") << Rows{{"1", "x", "50"}} << 0.5 << "0" << "10";
    }
    void nextRowRule()
    {
        QFETCH(QList<QStringList>, rows);
        QFETCH(double, step);
        QFETCH(QString, start);
        QFETCH(QString, time);
        // Called with the rows, the bounds 0 and 5, the step and a 10 ms default time; the new
        // row's end is always blank.
        const EqeIntegrationRowText next = nextEqeIntegrationRow(rowTexts(rows), 0.0, 5.0, step, 10.0);
        QCOMPARE(next.start, start);
        QCOMPARE(next.end, QString());
        QCOMPARE(next.timeMs, time);
    }
};

ORV_TEST_MAIN(TestEqePage)
#include "tst_eqepage.moc"
