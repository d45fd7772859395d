// The EQE data records: the results table model and its delegate, the sweep
// settings and plans, and the evaluation of one measuring point.
#include "eqe/EqeEvaluation.h"
#include "eqe/EqeResultsTable.h"
#include "eqe/EqeSweep.h"
#include "eqe/SpectrumEQEForm.h"
#include "tests/support/TestMain.h"

#include <QMouseEvent>
#include <qcustomplot.h>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Inputs that are not finite, used to show which functions reject or skip them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A row whose cells are all empty except those given.
EqeResultRow *row(const QMap<int, QString> &cells)
{
    // Allocated with new and passed straight to model.append at every use in this file.
    auto *r = new EqeResultRow;
    for (auto it = cells.cbegin(); it != cells.cend(); ++it)
        r->cells[it.key()] = it.value();
    return r;
}

// DisplayRole gives the formatted text, which can differ from the stored cell, for example "1.5"
// is shown as "1.500000".
QString display(const EQETableView &model, int r, int c)
{
    return model.data(model.index(r, c), Qt::DisplayRole).toString();
}

// The small spectrum the evaluation tests use: 5 pixels 500..540 nm with a
// triangular optical power of 1, 2, 3, 2, 1 uW/nm and V(lambda) 1 throughout.
EqePointInput smallSpectrum()
{
    // Pixels are 10 nm apart, so each trapezoid is the mean of two neighbours times 10: (1+2)/2*10
    // + (2+3)/2*10 + ... = 15+25+25+15 = 80 uW.
    EqePointInput in;
    in.wavelengths = {500, 510, 520, 530, 540};
    in.opticalPower = {1, 2, 3, 2, 1};
    in.luminousEfficiency = {1, 1, 1, 1, 1};
    // Indexes 1 and 2 tie at 90, so the peak is the first of them (510 nm). Every count is at or
    // above the threshold of 10, so the point is not zeroed.
    in.darkCorrectedCounts = {50, 90, 90, 30, 10};
    in.windowStartIndex = 0;
    in.windowEndIndex = 4;
    in.emittingAreaMm2 = 2.0;
    in.currentmA = 0.5;
    in.opticalCorrectionFactor = 1.0;
    in.peakThresholdCounts = 10.0;
    in.chromaticityX = 0.31;
    in.chromaticityY = 0.33;
    in.dominantWavelength = 520.0;
    return in;
}

// The tolerance is relative to |b|, but it becomes absolute for |b| below 1 because of the max
// with 1.0.
bool near(double a, double b, double relative = 1e-9)
{
    return std::abs(a - b) <= relative * std::max(1.0, std::abs(b));
}

} // namespace

// Each private slot is one Qt Test case. A slot with a _data twin runs once per row that the twin
// adds, and it reads the columns by name with QFETCH.
class TestEqeData : public QObject
{
    Q_OBJECT
private slots:
    // ----------------------------------------------------------------- table

    void tableDisplayTexts_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // Column 2 holds the source. Its text is matched without regard to case and translated,
        // and an unknown text is shown as stored.
        QTest::newRow("voltage source") << 2 << "" << "Voltage" << "电压";
        QTest::newRow("current source") << 2 << "" << "CURRENT" << "电流";
        QTest::newRow("unknown source") << 2 << "" << "v" << "v";
        // The setpoint takes 3 decimals for a voltage source and 6 for a current source, so the
        // source cell has to be set as well.
        QTest::newRow("setpoint voltage") << 3 << "voltage" << "0.1" << "0.100";
        QTest::newRow("setpoint current") << 3 << "CURRENT" << "0.1" << "0.100000";
        // Texts that are not numbers, and nan and inf, pass through unformatted.
        QTest::newRow("words stay") << 5 << "voltage" << "abc" << "abc";
        QTest::newRow("empty stays") << 6 << "voltage" << "" << "";
        QTest::newRow("nan stays") << 8 << "voltage" << "nan" << "nan";
        QTest::newRow("inf stays") << 8 << "voltage" << "inf" << "inf";
        QTest::newRow("voltage 6 decimals") << 5 << "voltage" << "12" << "12.000000";
        QTest::newRow("density 9 decimals") << 7 << "voltage" << "1e-3" << "0.001000000";
        // The peak in counts is rounded to a whole number: 1532.6 shows as 1533.
        QTest::newRow("peak no decimals") << 9 << "voltage" << "1532.6" << "1533";
        QTest::newRow("eqe 3 decimals") << 13 << "voltage" << "6.7105325" << "6.711";
        // The time, unit and colour columns are shown exactly as stored.
        QTest::newRow("time as stored") << 1 << "voltage" << "2026-01-02 03:04:05.006" << "2026-01-02 03:04:05.006";
        QTest::newRow("unit as stored") << 4 << "voltage" << "1.23456" << "1.23456";
        QTest::newRow("colour as stored") << 15 << "voltage" << "0.312, 0.329" << "0.312, 0.329";
    }
    void tableDisplayTexts()
    {
        QFETCH(int, column);
        QFETCH(QString, source);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        EQETableView model;
        QMap<int, QString> cells {{column, stored}};
        // Every column except the source gets a source cell too, because the setpoint's format
        // depends on it.
        if (column != 2)
            cells.insert(2, source);
        model.append(row(cells));
        QCOMPARE(display(model, 0, column), shown);
    }

    void tableModelInterface()
    {
        EQETableView model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        // A null row is ignored and emits no rowsInserted.
        model.append(nullptr);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(inserted.count(), 0);

        model.append(row({{0, "1"}, {2, "voltage"}, {5, "1.5"}}));
        model.append(row({{0, "2"}}));
        QCOMPARE(inserted.count(), 2);
        // The arguments of rowsInserted are (parent, first, last), so the second append reports
        // first = 1.
        QCOMPARE(inserted.at(1).at(1).toInt(), 1);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.columnCount(), 16);
        const QModelIndex cell = model.index(0, 5);
        // The model is flat: a cell has no children of its own.
        QCOMPARE(model.rowCount(cell), 0);
        QCOMPARE(model.columnCount(cell), 0);

        // Titles exactly as written, width hints, nothing vertical.
        const QStringList titles = {"序号", "时间", "源", "设定值", "单位", "测量电压(V)", "测量电流(mA)",
                                    "电流密度(mA/cm²)", "辐射通量(uW)", "峰强(counts)", "峰值波长(nm)",
                                    "亮度(cd/m2)", "辐亮度(W/(sr*m²))", "EQE(%)", "CE(cd/A)", "色品坐标(x,y)"};
        const QList<int> hints = {4, 23, 4, 9, 3, 10, 15, 18, 12, 8, 8, 10, 20, 6, 6, 14};
        for (int c = 0; c < 16; ++c) {
            QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), titles.at(c));
            QCOMPARE(model.headerData(c, Qt::Horizontal, Qt::UserRole).toInt(), hints.at(c));
        }
        // A column past the 16th has no title and a width hint of 0.
        QCOMPARE(model.headerData(16, Qt::Horizontal).toString(), QString());
        QCOMPARE(model.headerData(16, Qt::Horizontal, Qt::UserRole).toInt(), 0);
        // There are no vertical headers and no header tooltips; the tooltip comes from the cell,
        // which gives its column's title.
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

        // Roles of a cell.
        QCOMPARE(model.data(cell, Qt::ToolTipRole).toString(), titles.at(5));
        // The time, source and unit columns are centred; every other column is right-aligned.
        QCOMPARE(model.data(cell, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
        for (int c : {1, 2, 4})
            QCOMPARE(model.data(model.index(0, c), Qt::TextAlignmentRole).toInt(),
                     int(Qt::AlignHCenter | Qt::AlignVCenter));
        QCOMPARE(model.data(cell, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
        QVERIFY(!model.data(cell, Qt::DecorationRole).isValid());
        QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
        // Cells are selectable but not editable from a view; setData is still reachable in code.
        QCOMPARE(model.flags(cell), Qt::ItemIsSelectable | Qt::ItemIsEnabled);

        // Only the edit role changes a cell, one dataChanged for that cell.
        QVERIFY(!model.setData(cell, "9", Qt::DisplayRole));
        QCOMPARE(display(model, 0, 5), QString("1.500000"));
        QCOMPARE(changed.count(), 0);
        // Emits dataChanged for exactly that cell, and the new text is formatted like any stored
        // text.
        QVERIFY(model.setData(cell, "2.25", Qt::EditRole));
        QCOMPARE(display(model, 0, 5), QString("2.250000"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), cell);
        // An index outside the rows (row 5 of 2) is invalid, so setData refuses it.
        QVERIFY(!model.setData(model.index(5, 0), "x", Qt::EditRole));

        // clear() empties the model with a single modelReset rather than row removals.
        model.clear();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);

        // What the files and the report read: titles and display texts.
        model.append(row({{0, "1"}, {2, "current"}, {3, "0.1"}, {15, "0.312, 0.329"}}));
        // The snapshot carries the display texts, so the source "current" and the setpoint "0.1"
        // appear translated and formatted, as the table shows them.
        const EqeTableSnapshot snapshot = snapshotEqeTable(&model);
        QCOMPARE(snapshot.headers, titles);
        QCOMPARE(snapshot.rows.size(), 1);
        QCOMPARE(snapshot.rows.first().at(2), QString("电流"));
        QCOMPARE(snapshot.rows.first().at(3), QString("0.100000"));
        QCOMPARE(snapshot.rows.first().at(15), QString("0.312, 0.329"));
    }

    // A release inside the small box at the cell's top-left corner is consumed and its position
    // kept; anything else goes to the base class.
    void delegateHitBox()
    {
        EQEItemDelegate delegate;
        EQETableView model;
        model.append(row({{0, "1"}}));
        QStyleOptionViewItem option;
        option.rect = QRect(100, 50, 120, 30);
        const QModelIndex index = model.index(0, 0);

        // A real release carries no held buttons, hence Qt::NoButton for the buttons argument.
        const auto release = [&](QPoint p) {
            QMouseEvent e(QEvent::MouseButtonRelease, p, p, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            return delegate.editorEvent(&e, &model, option, index);
        };
        // 20 right and 10 below the corner lies in the box: consumed.
        QVERIFY(release(QPoint(120, 60)));
        // The position is kept in view coordinates as given, not made relative to the cell.
        QCOMPARE(delegate.lastMousePosition(), QPoint(120, 60));
        // 40 right is outside: the base class decides (it does not consume).
        QVERIFY(!release(QPoint(140, 60)));
        // A press inside is not consumed either.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(120, 60), QPointF(120, 60), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QVERIFY(!delegate.editorEvent(&press, &model, option, index));
    }

    // ----------------------------------------------------------------- sweep

    void sourceModeTexts()
    {
        // Parsing trims whitespace and ignores case.
        QCOMPARE(parseEqeSourceMode(" Current ", EqeSourceMode::Voltage), EqeSourceMode::Current);
        // "0" reads as voltage even when the default is current, while "2" leaves the result
        // current.
        QCOMPARE(parseEqeSourceMode("0", EqeSourceMode::Current), EqeSourceMode::Voltage);
        QCOMPARE(parseEqeSourceMode("2", EqeSourceMode::Current), EqeSourceMode::Current);
        // An empty text keeps the default.
        QCOMPARE(parseEqeSourceMode("", EqeSourceMode::Voltage), EqeSourceMode::Voltage);
        // A mode value outside the enum is written as "voltage".
        QCOMPARE(eqeSourceModeText(static_cast<EqeSourceMode>(5)), QString("voltage"));
        QCOMPARE(eqeSourceModeText(EqeSourceMode::Current), QString("current"));

        const EqeSourceModeTexts c = eqeSourceModeTexts(EqeSourceMode::Current);
        QCOMPARE(c.startLabel, QString("起始电流"));
        QCOMPARE(c.limitLabel, QString("电压限制"));
        QCOMPARE(c.setpointLabel, QString("设定电流 (mA)"));
        QCOMPARE(c.unit, QString("mA"));
        QCOMPARE(eqeSourceModeTexts(EqeSourceMode::Voltage).limitLabel, QString("电流限制"));
        // Current setpoints are entered in mA, so 2.5 becomes 0.0025 A; voltages pass unchanged.
        QCOMPARE(eqeSetpointToSi(EqeSourceMode::Current, 2.5), 0.0025);
        QCOMPARE(eqeSetpointToSi(EqeSourceMode::Voltage, 2.5), 2.5);

        const EqeSetpoint s = makeEqeSetpoint(EqeSourceMode::Current, 3.0);
        QCOMPARE(s.sourceModeText, QString("current"));
        QCOMPARE(s.unit, QString("mA"));
    }

    void sweepSettingsKeyValueForm()
    {
        // Default-constructed settings: 0 to 5 V by 0.1 V, a voltage source, and 20 mA as the end
        // current.
        const EqeSourceSweepSettings defaults;
        // Starts true so that the first read proves the flag is cleared.
        bool legacy = true;

        // Only the schema: every default kept, current form.
        EqeSourceSweepSettings s = readSweepSettings({{"SchemaVersion", 2}}, defaults, &legacy);
        QVERIFY(!legacy);
        QCOMPARE(s.stepV, 0.1);
        QCOMPARE(s.endmA, 20.0);
        QCOMPARE(s.sourceMode, EqeSourceMode::Voltage);

        // The older form: voltage only, present = start.
        EqeSourceSweepSettings start = defaults;
        start.sourceMode = EqeSourceMode::Current;
        start.startmA = 7;
        // Only the older voltage keys are present. They force voltage mode and set the present
        // value to the start; every other field comes from the defaults passed in, so startmA
        // stays 7. The end is parsed from the text "3".
        s = readSweepSettings({{"StartVoltage", 1}, {"EndVoltage", "3"}}, start, &legacy);
        QVERIFY(legacy);
        QCOMPARE(s.sourceMode, EqeSourceMode::Voltage);
        QCOMPARE(s.startV, 1.0);
        QCOMPARE(s.endV, 3.0);
        QCOMPARE(s.stepV, 0.1);
        QCOMPARE(s.presentV, 1.0);
        QCOMPARE(s.startmA, 7.0);

        // Both forms: the current one wins, the older keys are ignored.
        s = readSweepSettings({{"StartVoltage", 1}, {"VoltageSource/StartV", 2}}, defaults, &legacy);
        QVERIFY(!legacy);
        QCOMPARE(s.startV, 2.0);

        // Numbers that are not, or not finite, keep the default.
        s = readSweepSettings({{"SchemaVersion", 2}, {"VoltageSource/StepV", "abc"},
                               {"VoltageSource/EndV", "inf"}, {"CurrentSource/EndmA", "nan"},
                               {"SourceMode", " CURRENT "}, {"CurrentSource/StepmA", "0.5"}},
                              defaults, &legacy);
        // "abc", "inf" and "nan" all fail and keep their defaults, while "0.5" is accepted.
        QCOMPARE(s.stepV, 0.1);
        QCOMPARE(s.endV, 5.0);
        QCOMPARE(s.endmA, 20.0);
        QCOMPARE(s.stepmA, 0.5);
        QCOMPARE(s.sourceMode, EqeSourceMode::Current);

        // Neither form: the defaults unchanged.
        s = readSweepSettings({{"Area", "4"}}, start, &legacy);
        QVERIFY(!legacy);
        QCOMPARE(s.sourceMode, EqeSourceMode::Current);
        QCOMPARE(s.startmA, 7.0);

        // Written form round-trips and carries exactly the ten keys.
        EqeSourceSweepSettings w;
        w.sourceMode = EqeSourceMode::Current;
        w.startV = -1;
        w.presentmA = 4.5;
        const QVariantMap map = writeSweepSettings(w);
        // Ten keys: the schema, the mode, and four values (start, end, step, present) for each
        // source.
        QCOMPARE(map.size(), 10);
        // The schema version is stored as an Int, not as text.
        QCOMPARE(map.value("SchemaVersion").typeId(), QMetaType::Int);
        QCOMPARE(map.value("SourceMode").toString(), QString("current"));
        // The legacy flag is optional; this read passes none.
        const EqeSourceSweepSettings back = readSweepSettings(map, defaults);
        QCOMPARE(back.sourceMode, EqeSourceMode::Current);
        QCOMPARE(back.startV, -1.0);
        QCOMPARE(back.presentmA, 4.5);
    }

    void sweepPoints_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("step");
        QTest::addColumn<QList<double>>("points");
        QTest::addColumn<bool>("endAppended");
        // Points are computed as start + step * i, so the third point is 0.3 * 3, which is not
        // exactly 0.9 as a double. It is still not the end, so 1 is appended.
        QTest::newRow("forward, end appended") << 0.0 << 1.0 << 0.3 << QList<double>{0, 0.3, 0.6, 0.3 * 3, 1} << true;
        // The last regular point, 0, is the end itself, so nothing is appended.
        QTest::newRow("reverse") << 5.0 << 0.0 << 1.0 << QList<double>{5, 4, 3, 2, 1, 0} << false;
        // A step past the end still gives the start, and then the end is appended.
        QTest::newRow("step beyond the end") << 0.0 << 1.0 << 5.0 << QList<double>{0, 1} << true;
        QTest::newRow("single point") << 2.0 << 2.0 << 0.1 << QList<double>{2} << false;
        // A zero step yields nothing, even when start and end are equal.
        QTest::newRow("single point, no step") << 2.0 << 2.0 << 0.0 << QList<double>{} << false;
        QTest::newRow("negative step") << 0.0 << 1.0 << -0.1 << QList<double>{} << false;
        QTest::newRow("zero step") << 0.0 << 1.0 << 0.0 << QList<double>{} << false;
        QTest::newRow("nan end") << 0.0 << kNaN << 0.1 << QList<double>{} << false;
        QTest::newRow("infinite start") << -kInf << 1.0 << 0.1 << QList<double>{} << false;
        // 0 to 1000 by 0.001 would be 1000001 points and is refused, while 100001 points is
        // accepted, so the cap lies between the two.
        QTest::newRow("too many points") << 0.0 << 1000.0 << 0.001 << QList<double>{} << false;
    }
    void sweepPoints()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, step);
        QFETCH(QList<double>, points);
        QFETCH(bool, endAppended);
        // Starts opposite to the expected value, so the comparison proves that the function writes
        // the flag.
        bool appended = !endAppended;
        QCOMPARE(buildEqeSweepPoints(start, end, step, &appended), points);
        QCOMPARE(appended, endAppended);
    }

    // Points computed from their index: long sweeps end exactly at the end
    // and never measure the end twice, whichever way they run.
    void sweepPointsEndExactlyOnce_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("step");
        QTest::addColumn<int>("count");
        QTest::newRow("0..1 by 0.1") << 0.0 << 1.0 << 0.1 << 11;
        QTest::newRow("0..2 by 0.1") << 0.0 << 2.0 << 0.1 << 21;
        QTest::newRow("reverse to 0") << 1.0 << 0.0 << 0.1 << 11;
        QTest::newRow("forward to 0") << -1.0 << 0.0 << 0.1 << 11;
        QTest::newRow("reverse 0.3 to 0") << 0.3 << 0.0 << 0.1 << 4;
        QTest::newRow("reverse 7 to 0 by 0.07") << 7.0 << 0.0 << 0.07 << 101;
        QTest::newRow("reverse 20 mA to 0 by 0.01") << 20.0 << 0.0 << 0.01 << 2001;
        QTest::newRow("large start to 0") << 24092.4 << 0.0 << 0.3 << 80309;
        QTest::newRow("0..1000 by 0.01") << 0.0 << 1000.0 << 0.01 << 100001;
    }
    void sweepPointsEndExactlyOnce()
    {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, step);
        QFETCH(int, count);
        // Each case here ends on the end itself, so the flag must come back false.
        bool appended = true;
        const QList<double> points = buildEqeSweepPoints(start, end, step, &appended);
        // Count = round(|end - start| / step) + 1. For example, 24092.4 / 0.3 = 80308, giving
        // 80309 points.
        QCOMPARE(points.size(), count);
        QCOMPARE(points.first(), start);
        QCOMPARE(points.last(), end);
        QVERIFY(!appended);
        // No point other than the last sits at the end, not even by a rounding error.
        const double d = end > start ? step : -step;
        for (int i = 0; i + 1 < points.size(); ++i) {
            // Any point before the last that lies within half a step of the end would be a second
            // measurement of the end under rounding.
            QVERIFY2(std::abs(points.at(i) - end) > step / 2, qPrintable(QString::number(points.at(i), 'g', 17)));
            // Every point is computed from its index, not by repeated addition, so no drift builds
            // up over 100000 points.
            QVERIFY(near(points.at(i), start + d * i, 1e-12));
        }
    }

    void sweepPlanAndSteps()
    {
        EqeSourceSweepSettings s;
        s.sourceMode = EqeSourceMode::Current;
        s.startmA = 2;
        s.endmA = 0;
        s.stepmA = 0.3;
        s.presentmA = 1.5;
        // 2 mA down to 0 by 0.3 in current mode, with unitScale turning mA into A.
        const EqeSweepPlan plan = buildEqeSweepPlan(s);
        QCOMPARE(plan.sourceMode, EqeSourceMode::Current);
        QCOMPARE(plan.unit, QString("mA"));
        QCOMPARE(plan.unitScale, 0.001);
        QCOMPARE(plan.present, 1.5);
        QVERIFY(!plan.isForward());
        QVERIFY(plan.isValid());
        // 2, 1.7, ..., 0.2, then the end 0 as the boundary step.
        const QList<EqeSweepStep> steps = eqeSweepSteps(plan);
        // Seven regular points, 2, 1.7, 1.4, 1.1, 0.8, 0.5 and 0.2, plus 0 appended as the
        // boundary step, make 8.
        QCOMPARE(steps.size(), 8);
        QCOMPARE(steps.last().setpoint, 0.0);
        QVERIFY(steps.last().boundary);
        for (int i = 0; i + 1 < steps.size(); ++i)
            QVERIFY(!steps.at(i).boundary);

        // A sweep whose last regular step is the end has no boundary step.
        s.sourceMode = EqeSourceMode::Voltage;
        // Switching the mode makes the plan use the voltage fields, which still hold the defaults.
        const EqeSweepPlan voltage = buildEqeSweepPlan(s); // 0 .. 5 V by 0.1
        QCOMPARE(voltage.points.size(), 51);
        QVERIFY(voltage.isForward());
        QVERIFY(!eqeSweepSteps(voltage).last().boundary);

        // A zero step yields no points, and the plan built from it is invalid.
        s.stepV = 0;
        QVERIFY(!buildEqeSweepPlan(s).isValid());
    }

    void complianceHint_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("setpoint");
        QTest::addColumn<double>("volt");
        QTest::addColumn<double>("currentmA");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("message");
        // Setpoint 5 V but only 3 V reached, with 9.9 mA against a limit of 0.01 A. The limit is
        // given in A and shown as 10.000 mA.
        QTest::newRow("voltage limited") << 0 << 5.0 << 3.0 << 9.9 << 0.01
                                         << "设定电压未达到，实测电流接近电流限制 10.000 mA。";
        // 4.7 V is 6 % short of 5 V, under the 8 % allowed, so no hint is given.
        QTest::newRow("voltage missed by less than 8%") << 0 << 5.0 << 4.7 << 9.9 << 0.01 << "";
        // 9.7 mA is 97 % of the limit, which is not close enough to count as limited.
        QTest::newRow("voltage not limited") << 0 << 5.0 << 3.0 << 9.7 << 0.01 << "";
        // The measured 20 V sits at the 20 V limit. Here 0.004 mA gives the hint, while 0.006 mA
        // at the same voltage does not.
        QTest::newRow("current floor") << 1 << 0.01 << 20.0 << 0.004 << 20.0
                                       << "设定电流未达到，实测电压接近电压限制 20.000 V。";
        QTest::newRow("current reached") << 1 << 0.01 << 20.0 << 0.006 << 20.0 << "";
        // A limit of 0 disables the check.
        QTest::newRow("no limit") << 1 << 0.01 << 20.0 << 0.004 << 0.0 << "";
        // A reading that is not finite never raises a hint.
        QTest::newRow("nan reading") << 0 << 5.0 << kNaN << 9.9 << 0.01 << "";
    }
    void complianceHint()
    {
        QFETCH(int, mode);
        QFETCH(double, setpoint);
        QFETCH(double, volt);
        QFETCH(double, currentmA);
        QFETCH(double, limit);
        QFETCH(QString, message);
        const EqeComplianceHint h =
            checkEqeCompliance(static_cast<EqeSourceMode>(mode), setpoint, volt, currentmA, limit);
        // The flag and the message agree in every case: a message exactly when the limit is
        // reached.
        QCOMPARE(h.limitReached, !message.isEmpty());
        QCOMPARE(h.message, message);
        QCOMPARE(h.limitLabel, mode == 1 ? QString("电压限制") : QString("电流限制"));
    }

    // ------------------------------------------------------------ evaluation

    // The LED figures of a small spectrum, computed by hand:
    // R = sum of trapezoids = 80 uW; photon integral 41600 uW nm;
    // J = 0.5 mA * 100 / 2 mm2 = 25 mA/cm2; L = 683 * 80 / (2 pi) cd/m2;
    // radiance = 80 / 2 / pi; EQE = photons / electrons * 100; CE = L / (J * 10).
    void evaluationByHand()
    {
        // Photon integral: the trapezoids of P times lambda (500, 1020, 1560, 1060, 540) give 7600
        // + 12900 + 13100 + 8000 = 41600 uW nm.
        const EqePointEvaluation e = evaluateEqePoint(smallSpectrum());
        QVERIFY2(e.metrics.errors.isEmpty(), qPrintable(e.metrics.errors));
        QCOMPARE(e.metrics.flags, 0);
        QVERIFY(near(e.metrics.radiantFlux, 80.0));
        QVERIFY(near(e.metrics.currentDensity, 25.0));
        QVERIFY(near(e.metrics.luminance, 8696.226090541162));
        QVERIFY(near(e.metrics.radiance, 12.732395447351628));
        // The radiant exitance is the flux over the area: 80 uW / 2 mm2 = 40.
        QVERIFY(near(e.metrics.radiantExitance, 40.0));
        QVERIFY(near(e.metrics.eqePercent, 6.710532555874544));
        // CE = 8696.226 / (25 * 10) = 34.785.
        QVERIFY(near(e.metrics.currentEfficiency, 34.784904362164646));
        QCOMPARE(e.peakCounts, 90.0);                  // the first of the equal maxima
        QCOMPARE(e.peakWavelengthNm, 510.0);
        QVERIFY(!e.metrics.zeroedForLowPeak);
        QCOMPARE(e.metrics.chromaticityX, 0.31);
        QCOMPARE(e.metrics.dominantWavelength, 520.0);
        // The step spectrum is the optical power of each pixel, unchanged when the correction
        // factor is 1.
        QCOMPARE(e.stepSpectrum, (QList<double>{1, 2, 3, 2, 1}));

        // The optical correction scales every optical figure, not J.
        EqePointInput doubled = smallSpectrum();
        doubled.opticalCorrectionFactor = 2.0;
        const EqePointEvaluation d = evaluateEqePoint(doubled);
        QCOMPARE(d.correctedPowerSpectrum, (QList<double>{2, 4, 6, 4, 2}));
        QVERIFY(near(d.metrics.radiantFlux, 160.0));
        // Photons scale with power, so the EQE doubles along with the flux.
        QVERIFY(near(d.metrics.eqePercent, 2 * 6.710532555874544));
        QVERIFY(near(d.metrics.currentDensity, 25.0));

        // A narrower window integrates only its pixels: 510..530 nm.
        EqePointInput narrow = smallSpectrum();
        narrow.windowStartIndex = 1;
        narrow.windowEndIndex = 3;
        const EqePointEvaluation n = evaluateEqePoint(narrow);
        // (2+3)/2*10 + (3+2)/2*10 = 50 uW. Both ends of the window are included.
        QVERIFY(near(n.metrics.radiantFlux, 50.0));
        QCOMPARE(n.peakWavelengthNm, 510.0);
    }

    void windowPeak_data()
    {
        QTest::addColumn<QList<double>>("counts");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<double>("peak");
        QTest::addColumn<int>("index");
        // Ties go to the lowest index.
        QTest::newRow("first of equal maxima") << QList<double>{5, 9, 9, 3} << 0 << 3 << 9.0 << 1;
        // Only counts above zero can be a peak; with none of them, the result is 0 at index -1.
        QTest::newRow("none positive") << QList<double>{0, -4, -1} << 0 << 2 << 0.0 << -1;
        // The window is clipped to the counts, here from -5..99 to 0..2.
        QTest::newRow("window clipped") << QList<double>{1, 2, 7} << -5 << 99 << 7.0 << 2;
        // The window's end index is included: 0..1 finds 2 at index 1, and the 7 outside is
        // ignored.
        QTest::newRow("outside the window") << QList<double>{1, 2, 7} << 0 << 1 << 2.0 << 1;
        QTest::newRow("window past the counts") << QList<double>{1, 2} << 5 << 8 << 0.0 << -1;
        // NaN entries are skipped rather than compared.
        QTest::newRow("nan never wins") << QList<double>{kNaN, 3, kNaN} << 0 << 2 << 3.0 << 1;
    }
    void windowPeak()
    {
        QFETCH(QList<double>, counts);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(double, peak);
        QFETCH(int, index);
        const EqeWindowPeak p = findEqeWindowPeak(counts, start, end);
        QCOMPARE(p.counts, peak);
        QCOMPARE(p.index, index);
    }

    void lowPeakGate_data()
    {
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<bool>("zeroed");
        QTest::newRow("below") << 99.9 << 100.0 << true;
        // A peak equal to the threshold is kept; only a peak strictly below it zeroes the point.
        QTest::newRow("exactly at") << 100.0 << 100.0 << false;
        // With a threshold of 0 the gate never fires. Luminance comes from the optical power, so
        // it stays positive even with every count clamped to 0.
        QTest::newRow("threshold 0") << 0.0 << 0.0 << false;
        // A NaN threshold turns the gate off.
        QTest::newRow("threshold nan") << 1.0 << kNaN << false;
    }
    void lowPeakGate()
    {
        QFETCH(double, peak);
        QFETCH(double, threshold);
        QFETCH(bool, zeroed);
        EqePointInput in = smallSpectrum();
        // Clamps every positive count to the peak, so that after the next line index 2 holds the
        // window's maximum at exactly that value.
        for (double &c : in.darkCorrectedCounts)
            c = c > 0 ? std::min(c, peak) : c;
        in.darkCorrectedCounts[2] = peak;
        in.peakThresholdCounts = threshold;
        const EqePointEvaluation e = evaluateEqePoint(in);
        QCOMPARE(e.metrics.zeroedForLowPeak, zeroed);
        if (!zeroed) {
            QVERIFY(e.metrics.luminance > 0);
            return;
        }
        // Every optical figure, the colour figures and the peak wavelength are zeroed; only J and
        // the measured peak counts survive.
        for (double v : {e.metrics.radiantFlux, e.metrics.photonFlux, e.metrics.eqePercent, e.metrics.luminousFlux,
                         e.metrics.luminance, e.metrics.currentEfficiency, e.metrics.radiantExitance,
                         e.metrics.radiance, e.metrics.chromaticityX, e.metrics.chromaticityY,
                         e.metrics.dominantWavelength, e.peakWavelengthNm})
            QCOMPARE(v, 0.0);
        QVERIFY(near(e.metrics.currentDensity, 25.0)); // J stays
        QCOMPARE(e.peakCounts, peak);
        // The step curve becomes zeros of the spectrum's length, so the plot still gets one curve
        // per step.
        QCOMPARE(e.stepSpectrum, QList<double>(5, 0.0));
    }

    // A refused correction factor: one warning for the whole series, empty
    // corrected spectra, and step curves of zeros of the table's length; a
    // clean point lets the warning come again.
    void evaluationWarnings()
    {
        EqeEvaluationWarnings warnings;
        EqePointInput bad = smallSpectrum();
        // A factor of 0 is refused: the correction is not applied, but the peak search still runs
        // on the counts.
        bad.opticalCorrectionFactor = 0;
        const EqePointEvaluation e = evaluateEqePoint(bad);
        QVERIFY(e.correctedPowerSpectrum.isEmpty());
        QCOMPARE(e.stepSpectrum, QList<double>(5, 0.0));
        QCOMPARE(e.peakWavelengthNm, 510.0);
        // The first message names the correction error. The second reports the quality flags in
        // hex, 0x00000001 here, followed by the details.
        const QStringList first = warnings.take(e);
        QCOMPARE(first.size(), 2);
        QCOMPARE(first.at(0),
                 QString("EQE optical correction: Optical correction factor must be finite and greater than zero."));
        QVERIFY2(first.at(1).startsWith("EQE calculation quality=0x00000001: "), qPrintable(first.at(1)));
        // The same failure again adds nothing, and a clean point resets the state, so the next
        // failure warns again.
        QVERIFY(warnings.take(e).isEmpty());
        QVERIFY(warnings.take(evaluateEqePoint(smallSpectrum())).isEmpty());
        QCOMPARE(warnings.take(e).size(), 2);

        // Zeroed points log at most once per 10 s, every one with frame tracing.
        EqeLowPeakLogLimiter limiter;
        // Times are in ms: 103000 is 3 s after the last log and is suppressed, while 111000 is 11
        // s after it and logs.
        QVERIFY(limiter.shouldLog(100000, false));
        QVERIFY(!limiter.shouldLog(103000, false));
        QVERIFY(limiter.shouldLog(111000, false));
        // Only 0.5 s later, but frame tracing is on, which always logs.
        QVERIFY(limiter.shouldLog(111500, true));
        // Both numbers are written with 3 decimals.
        QCOMPARE(eqeLowPeakLine(99.9, 100), QString("[EQE_LOW_PEAK_ZERO] peak_counts=99.900 threshold_counts=100.000"));
    }

    void resultRowCells()
    {
        EqePointFigures f;
        f.currentDensity = 25;
        f.radiantFlux = 80.123456789;
        f.peakCounts = 90;
        f.peakWavelengthNm = 510;
        f.luminance = 8696.226090541162;
        f.radiance = 12.7;
        f.eqePercent = 6.71;
        f.currentEfficiency = 34.78;
        f.chromaticityX = 0.3124;
        f.chromaticityY = 0.3286;
        const QDateTime t(QDate(2026, 12, 13), QTime(5, 4, 9, 7));
        const EqeResultRow r = makeEqeResultRow(3, t, makeEqeSetpoint(EqeSourceMode::Voltage, 2.5), 2.5123,
                                                0.5, f);
        // The index 3 becomes the one-based "4". The setpoint is kept as plain text, and the
        // measured voltage takes 6 decimals. Current, density and flux take 9, while peak counts
        // and wavelength are whole numbers. Luminance, radiance, EQE and CE use up to 15
        // significant digits, and x, y take 3 decimals.
        QCOMPARE(r.cells, (QStringList{"4", "2026-12-13 05:04:09.007", "voltage", "2.5", "V", "2.512300",
                                       "0.500000000", "25.000000000", "80.123456789", "90", "510",
                                       "8696.22609054116", "12.7", "6.71", "34.78", "0.312, 0.329"}));
        // A null time and a NaN setpoint give empty cells, while the mode text is still filled in.
        const EqeResultRow noTime = makeEqeResultRow(0, QDateTime(), makeEqeSetpoint(EqeSourceMode::Current, kNaN),
                                                     0, 0, f);
        QCOMPARE(noTime.cells.at(1), QString());
        QCOMPARE(noTime.cells.at(3), QString());
        QCOMPARE(noTime.cells.at(2), QString("current"));
        // Step names use 2 decimals.
        QCOMPARE(eqeStepName(1.5), QString("1.50"));
    }

    void stepColoursAndIntegrationTimes()
    {
        QCOMPARE(eqeCurveColor(0), QColor("#365D8D"));
        QCOMPARE(eqeCurveColor(9), QColor("#4B5F73"));
        // The palette has 10 colours, and index 10 wraps back to the first.
        QCOMPARE(eqeCurveColor(10), eqeCurveColor(0));

        const QList<EqeIntegrationRange> ranges = {{0, 2, 100}, {2, 4, 20}, {4.5, 6, 0}};
        // Both ends of a range are included, so 2 V matches [0, 2] and [2, 4]; the earlier row is
        // used.
        QCOMPARE(eqeIntegrationTimeForSetpoint(ranges, 2, 50), 100.0); // first row wins
        QCOMPARE(eqeIntegrationTimeForSetpoint(ranges, 3, 50), 20.0);
        // 5 V lies in [4.5, 6], but that row's time of 0 leaves the base time of 50 in place.
        QCOMPARE(eqeIntegrationTimeForSetpoint(ranges, 5, 50), 50.0);  // a time of 0 keeps the base
        QCOMPARE(eqeIntegrationTimeForSetpoint(ranges, 9, 50), 50.0);
    }

    void wavelengthWindow_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("error");
        QTest::newRow("valid") << "400" << "700" << "";
        QTest::newRow("not a number") << "abc" << "700" << "Invalid wavelength input";
        // Equal start and end are refused: the start must be strictly less than the end.
        QTest::newRow("reversed") << "700" << "700" << "Start wavelength must be less than end wavelength";
        // The grid starts at 350 nm, so 340 is outside it, just as 1000.5 is past its end of 1000.
        QTest::newRow("below") << "340" << "700" << "Start wavelength is below the spectrum range";
        QTest::newRow("above") << "400" << "1000.5" << "End wavelength is above the spectrum range";
    }
    void wavelengthWindow()
    {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, error);
        // 350 to 1000 nm in 0.5 nm steps.
        QList<double> grid;
        for (double w = 350; w <= 1000; w += 0.5)
            grid << w;
        const EqeWavelengthWindow w = checkEqeWavelengthWindow(start, end, grid);
        QCOMPARE(w.error, error);
        QCOMPARE(w.valid, error.isEmpty());
        // An empty table accepts any ordered window.
        QCOMPARE(checkEqeWavelengthWindow("340", "2000", {}).valid, true);
        if (w.valid) {
            // 400 and 700 lie on the grid, so the indexes land on them exactly.
            const EqeWindowIndexes i = eqeWindowIndexes(grid, w.startNm, w.endNm);
            QCOMPARE(grid.at(i.start), 400.0);
            QCOMPARE(grid.at(i.end), 700.0);
        }
    }

    // Plots fit to their points; a plot without finite points keeps its
    // ranges, and the y fit looks only at the points in view.
    void plotFits()
    {
        // A null plot is accepted and does nothing.
        rescalePlotAxes(nullptr, true, true);
        rescaleYToVisibleKeys(nullptr);
        QCustomPlot plot;
        plot.xAxis->setRange(-1, 20);
        plot.yAxis->setRange(-20, 8000);
        QCPGraph *g = plot.addGraph();
        g->setData({1, 2, 3, 4}, {kNaN, kNaN, kNaN, kNaN});
        rescalePlotAxes(&plot, true, true);
        // Data with no finite values leaves the range as it was instead of collapsing it.
        QCOMPARE(plot.yAxis->range(), QCPRange(-20, 8000));
        g->setData({0, 10, 20, 30}, {5, 15, 25, 1000});
        // Fitting only x leaves y untouched. The x range ends up a little wider than the data's
        // 0..30.
        rescalePlotAxes(&plot, true, false);
        QVERIFY(plot.xAxis->range().lower < 0 && plot.xAxis->range().upper > 30);
        QCOMPARE(plot.yAxis->range(), QCPRange(-20, 8000));
        plot.xAxis->setRange(0, 20);
        // With x at 0..20 only the values 5, 15 and 25 are in view, so the y fit ignores the 1000
        // at x = 30.
        rescaleYToVisibleKeys(&plot);
        QVERIFY(plot.yAxis->range().lower < 5 && plot.yAxis->range().upper > 25);
        QVERIFY(plot.yAxis->range().upper < 1000);
    }

    // The page announces its colour window as soon as it knows the
    // spectrometer's wavelengths, before any frame is asked for; a window
    // the spectrometer cannot cover leaves the colour window unset.
    void pageSetsColourWindowBeforeFrames()
    {
        SpectrumEQEForm page(nullptr, "VX1", "EQE");
        QSignalSpy spy(&page, &SpectrumEQEForm::colorMeasurementWavelengthChanged);
        QList<double> grid;
        // 2048 pixels spread evenly from 200 to 1100 nm.
        for (int i = 0; i < 2048; ++i)
            grid << 200.0 + i * 900.0 / 2047;
        page.setEqeWavelengths(grid);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).toString(), QString("VX1"));
        const int start = spy.first().at(1).toInt();
        const int end = spy.first().at(2).toInt();
        // The signal carries the serial and the pixel indexes nearest 380 and 760 nm, each within
        // half a nanometre.
        QVERIFY(std::abs(grid.at(start) - 380) < 0.5);
        QVERIFY(std::abs(grid.at(end) - 760) < 0.5);

        QList<double> red;
        for (int i = 0; i < 100; ++i)
            red << 600.0 + i;
        page.setEqeWavelengths(red);
        // A grid of 600 to 699 nm cannot cover 380..760 nm, so no second signal is sent.
        QCOMPARE(spy.count(), 1);
    }
};

ORV_TEST_MAIN(TestEqeData)
#include "tst_eqedata.moc"
