/*
 * Tests the plotting helpers: axis-range fitting, the largest finite value, value and unit text,
 * the labels for each metric, the curve colour table and the scroll-area wrappers. The slots
 * ending in _data fill a QTest table, and their partner slots fetch each row and compare the
 * result with the expected columns. The colour table is checked against QColor's own keyword
 * parser through kSlotNames, so most expected RGB values come from Qt rather than from this file.
 * The wrapper tests build a host widget with a layout, wrap one child and inspect the QScrollArea
 * that takes its place.
 */
#include "dialogs/CurveColor.h"
#include "dialogs/PlotHelpers.h"
#include "tests/support/TestMain.h"

#include <QBoxLayout>
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>

#include <climits>
#include <limits>

using DisplayPreferences::EqeMetric;
using DoubleList = QList<double>;

namespace {
// NaN and infinities feed the rows that check how each helper drops or replaces values that are
// not finite.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The colour keywords of the slots, in slot order; slot 105 has none.
const char *const kSlotNames[] = {
    "pink", "crimson", "palevioletred", "hotpink", "mediumvioletred", "orchid", "thistle", "plum", "violet",
    "magenta", "fuchsia", "darkmagenta", "purple", "mediumorchid", "darkviolet", "indigo", "blueviolet",
    "mediumpurple", "mediumslateblue", "slateblue", "darkslateblue", "lavender", "ghostwhite", "blue", "mediumblue",
    "midnightblue", "darkblue", "navy", "royalblue", "cornflowerblue", "lightsteelblue", "lightslategray",
    "slategray", "dodgerblue", "aliceblue", "steelblue", "lightskyblue", "skyblue", "deepskyblue", "lightblue",
    "powderblue", "cadetblue", "azure", "lightcyan", "paleturquoise", "cyan", "aqua", "darkturquoise",
    "darkslategray", "darkcyan", "teal", "mediumturquoise", "lightseagreen", "turquoise", "aquamarine",
    "mediumaquamarine", "mediumspringgreen", "mintcream", "springgreen", "mediumseagreen", "seagreen", "honeydew",
    "lightgreen", "palegreen", "darkseagreen", "limegreen", "lime", "forestgreen", "chartreuse", "lawngreen",
    "greenyellow", "darkolivegreen", "yellowgreen", "olivedrab", "beige", "lightgoldenrodyellow", "ivory",
    "lightyellow", "yellow", "olive", "darkkhaki", "lemonchiffon", "palegoldenrod", "khaki", "gold", "cornsilk",
    "goldenrod", "darkgoldenrod", "floralwhite", "oldlace", "wheat", "moccasin", "orange", "papayawhip",
    "blanchedalmond", "navajowhite", "antiquewhite", "tan", "burlywood", "bisque", "darkorange", "linen", "peru",
    "sandybrown", "chocolate", nullptr, "seashell", "sienna", "lightsalmon", "coral", "orangered", "tomato",
    "mistyrose", "salmon", "snow", "lightcoral", "rosybrown", "indianred", "red", "brown", "firebrick", "darkred",
    "maroon", "white", "whitesmoke", "gainsboro", "lightgray", "silver", "darkgray", "dimgray", "black"};
// Keeps the table at 131 entries, the bound of the loop in curveColorsMatchNamedColours; adding or
// dropping a name stops compilation.
static_assert(sizeof(kSlotNames) / sizeof(kSlotNames[0]) == 131);

// CurveRgb is brace-initialised in red, green, blue order, the same order the failure message
// reads them.
CurveRgb rgb(int r, int g, int b) { return CurveRgb{r, g, b}; }
} // namespace

// Registers CurveRgb so it can be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(CurveRgb)

// The axis range, value texts, metric labels, colour table and scroll strip.
class TestPlotHelpers : public QObject
{
    Q_OBJECT
private slots:
    void axisRange_data()
    {
        QTest::addColumn<DoubleList>("values");
        QTest::addColumn<double>("margin");
        QTest::addColumn<double>("minSpan");
        QTest::addColumn<double>("relativeSpan");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        // An empty list gives an invalid range with both bounds at 0.
        QTest::newRow("empty") << DoubleList{} << 0.1 << 0.0 << 0.0 << false << 0.0 << 0.0;
        // A list holding only NaN and infinities also counts as empty.
        QTest::newRow("only nan and inf") << DoubleList{kNaN, kInf, -kInf} << 0.1 << 1.0 << 0.1 << false << 0.0 << 0.0;
        // Span 3 - 1 = 2, and margin 0.1 adds 0.2 on each side, giving 0.8..3.2.
        QTest::newRow("1..3 margin 0.1") << DoubleList{1, 3} << 0.1 << 0.0 << 0.0 << true << 0.8 << 3.2;
        // A negative margin, like a NaN margin, adds no padding; the input {3, 1} shows that the
        // bounds are the minimum and maximum, not the first and last values.
        QTest::newRow("negative margin") << DoubleList{1, 3} << -5.0 << 0.0 << 0.0 << true << 1.0 << 3.0;
        QTest::newRow("nan margin") << DoubleList{3, 1} << kNaN << 0.0 << 0.0 << true << 1.0 << 3.0;
        // For a single value the range is still widened: 5 gives 4.5..5.5 with margin 0.1 and
        // 4.95..5.05 with margin 0; -5 mirrors this, and 0 gives -1..1.
        QTest::newRow("single 5") << DoubleList{5} << 0.1 << 0.0 << 0.0 << true << 4.5 << 5.5;
        QTest::newRow("single 5 margin 0") << DoubleList{5} << 0.0 << 0.0 << 0.0 << true << 4.95 << 5.05;
        QTest::newRow("single -5") << DoubleList{-5} << 0.1 << 0.0 << 0.0 << true << -5.5 << -4.5;
        QTest::newRow("single 0") << DoubleList{0} << 0.1 << 0.0 << 0.0 << true << -1.0 << 1.0;
        // Span 0.5 is widened to minSpan 2 around the midpoint 1.25, giving 0.25..2.25; a negative
        // minSpan leaves 1..1.5 as it is.
        QTest::newRow("min span") << DoubleList{1, 1.5} << 0.0 << 2.0 << 0.0 << true << 0.25 << 2.25;
        QTest::newRow("negative min span") << DoubleList{1, 1.5} << 0.0 << -2.0 << 0.0 << true << 1.0 << 1.5;
        // relativeSpan 0.001 × 100 gives a span of 0.1 (99.95..100.05), and margin 0.1 of that
        // adds 0.01 on each side, giving 99.94..100.06.
        QTest::newRow("relative span") << DoubleList{100, 100} << 0.1 << 0.0 << 0.001 << true << 99.94 << 100.06;
        // NaN and inf are dropped, which leaves 2..4; margin 0.2 on each side gives 1.8..4.2.
        QTest::newRow("nan and inf ignored") << DoubleList{kNaN, 2, kInf, 4} << 0.1 << 0.0 << 0.0 << true << 1.8
                                             << 4.2;
        // A flat, tiny value gets a fixed ±1e-12 around it.
        QTest::newRow("tiny flat value") << DoubleList{1e-15} << 0.0 << 0.0 << 0.0 << true << 1e-15 - 1e-12
                                         << 1e-15 + 1e-12;
        // Values near the double limit come back unchanged and finite when there is no margin.
        QTest::newRow("huge values") << DoubleList{1e308, 1.5e308} << 0.0 << 0.0 << 0.0 << true << 1e308 << 1.5e308;
    }
    void axisRange()
    {
        QFETCH(DoubleList, values);
        QFETCH(double, margin);
        QFETCH(double, minSpan);
        QFETCH(double, relativeSpan);
        QFETCH(bool, valid);
        QFETCH(double, lower);
        QFETCH(double, upper);
        const AxisRange r = computeAxisRange(values, margin, minSpan, relativeSpan);
        QCOMPARE(r.valid, valid);
        // QCOMPARE on doubles is fuzzy, so bounds computed as 1 - 0.2 match the literal 0.8.
        QCOMPARE(r.lower, lower);
        QCOMPARE(r.upper, upper);
    }

    void maxFinite_data()
    {
        QTest::addColumn<DoubleList>("values");
        QTest::addColumn<double>("expected");
        // Both the empty list and the all-negative list {-5, -2} give 0.
        QTest::newRow("empty") << DoubleList{} << 0.0;
        QTest::newRow("all negative") << DoubleList{-5, -2} << 0.0;
        // NaN and both infinities are skipped, so {NaN, 3, inf} gives 3 and the mixed row gives
        // 7.25.
        QTest::newRow("nan 3 inf") << DoubleList{kNaN, 3, kInf} << 3.0;
        QTest::newRow("mixed") << DoubleList{1.5, -kInf, 7.25, 2} << 7.25;
    }
    void maxFinite()
    {
        QFETCH(DoubleList, values);
        QFETCH(double, expected);
        QCOMPARE(maxFiniteOrZero(values), expected);
    }

    void formatValue_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        // A value that is not finite prints as zero with the requested decimals, so NaN becomes
        // "0.00 mA".
        QTest::newRow("nan") << kNaN << "mA" << 2 << "0.00 mA";
        QTest::newRow("inf") << -kInf << "V" << 1 << "0.0 V";
        // Negative decimals print no fraction, and an empty unit adds no separating space: 1.234
        // becomes "1".
        QTest::newRow("no unit, negative decimals") << 1.234 << "" << -1 << "1";
        QTest::newRow("percent") << 2.5 << "%" << 3 << "2.500 %";
        // Rounding to 2 decimals turns 12.3456 into 12.35.
        QTest::newRow("chinese unit") << 12.3456 << "cd/m²" << 2 << "12.35 cd/m²";
        QTest::newRow("negative value") << -1.5 << "counts" << 2 << "-1.50 counts";
    }
    void formatValue()
    {
        QFETCH(double, value);
        QFETCH(QString, unit);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(formatValueWithUnit(value, unit, decimals), text);
    }

    void appendChar()
    {
        QCOMPARE(stringWithChar(QStringLiteral("a"), QLatin1Char(' ')), QStringLiteral("a "));
        // Appending to a null QString yields a one-character string.
        QCOMPARE(stringWithChar(QString(), QChar(0x00B2)), QStringLiteral("²"));
    }

    void metricLabels_data()
    {
        QTest::addColumn<int>("metric");
        QTest::addColumn<bool>("currentAxis");
        QTest::addColumn<QStringList>("texts");
        // Only peak wavelength (metric 3) uses currentAxis, choosing the voltage or the current x
        // label; metrics 0..2 always use current density, and 4 or -1 give four empty strings.
        const QString density = QStringLiteral("电流密度(mA/cm²)");
        QTest::newRow("luminance") << 0 << false << QStringList{"亮度", density, "亮度(cd/m²)", "cd/m²"};
        QTest::newRow("luminance, current") << 0 << true << QStringList{"亮度", density, "亮度(cd/m²)", "cd/m²"};
        QTest::newRow("radiance") << 1 << true
                                  << QStringList{"辐亮度", density, "辐亮度(W/(sr·m²))", "W/(sr·m²)"};
        QTest::newRow("ce") << 2 << false << QStringList{"CE", density, "CE(cd/A)", "cd/A"};
        QTest::newRow("peak, voltage") << 3 << false << QStringList{"峰值波长", "电压(V)", "峰值波长(nm)", "nm"};
        QTest::newRow("peak, current") << 3 << true << QStringList{"峰值波长", "电流(mA)", "峰值波长(nm)", "nm"};
        QTest::newRow("metric 4") << 4 << true << QStringList{"", "", "", ""};
        QTest::newRow("metric -1") << -1 << false << QStringList{"", "", "", ""};
    }
    void metricLabels()
    {
        QFETCH(int, metric);
        QFETCH(bool, currentAxis);
        QFETCH(QStringList, texts);
        const EqeMetricLabels l = DisplayPreferences::metricLabels(static_cast<EqeMetric>(metric), currentAxis);
        // The four texts are compared in the order title, x label, y label, unit.
        QCOMPARE((QStringList{l.title, l.xAxisLabel, l.yAxisLabel, l.unit}), texts);
    }

    void curveColorsMatchNamedColours()
    {
        // Every slot with a keyword must parse to a valid QColor whose RGB equals the slot's
        // colour.
        for (int i = 0; i < 131; ++i) {
            if (!kSlotNames[i])
                continue;
            const QColor named = QColor::fromString(QLatin1String(kSlotNames[i]));
            QVERIFY(named.isValid());
            QVERIFY2(getCurveColor(i) == rgb(named.red(), named.green(), named.blue()),
                     qPrintable(QStringLiteral("slot %1 %2").arg(i).arg(QLatin1String(kSlotNames[i]))));
        }
    }

    void curveColorEdges_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<CurveRgb>("colour");
        QTest::newRow("0 pink") << 0 << rgb(255, 192, 203);
        QTest::newRow("1 crimson") << 1 << rgb(220, 20, 60);
        QTest::newRow("66 lime") << 66 << rgb(0, 255, 0);
        // Slot 105 has no keyword, so its colour is checked as a literal.
        QTest::newRow("105 own purple") << 105 << rgb(192, 14, 235);
        QTest::newRow("118 red") << 118 << rgb(255, 0, 0);
        // Slot 129 is the last keyword colour; 130 is black.
        QTest::newRow("129 last colour") << 129 << rgb(105, 105, 105);
        QTest::newRow("130 black") << 130 << rgb(0, 0, 0);
        // Indices outside 0..130, including both int extremes, give black.
        QTest::newRow("131 outside") << 131 << rgb(0, 0, 0);
        QTest::newRow("-1 outside") << -1 << rgb(0, 0, 0);
        QTest::newRow("INT_MIN") << INT_MIN << rgb(0, 0, 0);
        QTest::newRow("INT_MAX") << INT_MAX << rgb(0, 0, 0);
    }
    void curveColorEdges()
    {
        QFETCH(int, index);
        QFETCH(CurveRgb, colour);
        const CurveRgb got = getCurveColor(index);
        QVERIFY2(got == colour, qPrintable(QStringLiteral("%1,%2,%3").arg(got.red).arg(got.green).arg(got.blue)));
        // Slots 9 and 10 (magenta, fuchsia) and slots 45 and 46 (cyan, aqua) are keywords for the
        // same colour, so neighbouring slots must be equal; this runs for every data row.
        QVERIFY(getCurveColor(10) == getCurveColor(9));
        QVERIFY(getCurveColor(46) == getCurveColor(45));
    }

    void wrapRefusesForeignWidget()
    {
        QWidget host;
        auto *layout = new QHBoxLayout(&host);
        auto *inside = new QLabel(QStringLiteral("a"), &host);
        layout->addWidget(inside);
        QLabel outsider(QStringLiteral("b"));
        // The wrapper refuses a widget that is not in the layout, a null widget and a null layout,
        // and returns null for each.
        QVERIFY(!wrapInHorizontalResponsiveScroll(&outsider, layout));
        QVERIFY(!wrapInHorizontalResponsiveScroll(nullptr, layout));
        QVERIFY(!wrapInHorizontalResponsiveScroll(inside, nullptr));
        // After the refusals the layout still holds only its own label, and the outsider has not
        // been reparented.
        QCOMPARE(layout->count(), 1);
        QCOMPARE(layout->itemAt(0)->widget(), inside);
        QVERIFY(!outsider.parentWidget());
    }

    void horizontalWrapTakesThePlace()
    {
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        layout->addWidget(new QLabel(QStringLiteral("top"), &host));
        auto *row = new QWidget(&host);
        row->setObjectName(QStringLiteral("frameFunc"));
        auto *rowLayout = new QHBoxLayout(row);
        for (int i = 0; i < 8; ++i)
            rowLayout->addWidget(new QPushButton(QStringLiteral("按钮%1").arg(i), row));
        // The row goes in at index 1 with stretch 3 and AlignLeft, so the test can check that the
        // wrapper carries these over.
        layout->addWidget(row, 3, Qt::AlignLeft);
        layout->addWidget(new QLabel(QStringLiteral("bottom"), &host));
        // The size hint is taken before wrapping, because the wrapper reparents the row.
        const QSize hint = row->sizeHint().expandedTo(row->minimumSizeHint());

        QScrollArea *area = wrapInHorizontalResponsiveScroll(row, layout);
        QVERIFY(area);
        // The area's name is "responsiveScroll_" followed by the wrapped widget's object name.
        QCOMPARE(area->objectName(), QStringLiteral("responsiveScroll_frameFunc"));
        QCOMPARE(area->parentWidget(), &host);
        QCOMPARE(area->widget(), row);
        QCOMPARE(layout->count(), 3);
        // The area takes the row's index 1, its stretch 3 and its alignment, and the layout still
        // has 3 items.
        QCOMPARE(layout->indexOf(area), 1);
        QCOMPARE(layout->stretch(1), 3);
        QCOMPARE(layout->itemAt(1)->alignment(), Qt::Alignment(Qt::AlignLeft));
        QCOMPARE(area->frameShape(), QFrame::NoFrame);
        QVERIFY(area->widgetResizable());
        QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(area->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(area->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        // The fixed height is the row's height hint plus the scroll bar extent plus 4, with
        // minimum and maximum equal, so the strip never grows or shrinks vertically.
        const int height = hint.height() + area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area) + 4;
        QCOMPARE(area->minimumHeight(), height);
        QCOMPARE(area->maximumHeight(), height);
        // The row keeps at least its hinted width, so a narrow window shows the scroll bar instead
        // of squeezing the buttons.
        QVERIFY(row->minimumWidth() >= hint.width());

        // A narrow window scrolls the row instead of squeezing it.
        host.resize(120, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // At a host width of 120, the row still keeps at least its hinted width.
        QVERIFY(row->width() >= hint.width());
    }

    void verticalWrap()
    {
        QWidget host;
        auto *layout = new QHBoxLayout(&host);
        auto *column = new QWidget(&host);
        column->setObjectName(QStringLiteral("column"));
        auto *columnLayout = new QVBoxLayout(column);
        for (int i = 0; i < 5; ++i)
            columnLayout->addWidget(new QPushButton(QStringLiteral("b%1").arg(i), column));
        layout->addWidget(column);
        const int hintHeight = column->sizeHint().expandedTo(column->minimumSizeHint()).height();
        // Vertical wrapping mirrors the horizontal case: the vertical bar appears as needed, the
        // horizontal bar is off, and the height is not fixed, so the maximum stays
        // QWIDGETSIZE_MAX.
        QScrollArea *area = wrapInResponsiveScroll(column, layout, Qt::Vertical);
        QVERIFY(area);
        QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(area->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
        QCOMPARE(area->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        // The column keeps at least its hinted height and scrolls instead of shrinking.
        QVERIFY(column->minimumHeight() >= hintHeight);
        QCOMPARE(area->maximumHeight(), QWIDGETSIZE_MAX);
    }
};

ORV_TEST_MAIN(TestPlotHelpers)
#include "tst_plothelpers.moc"
