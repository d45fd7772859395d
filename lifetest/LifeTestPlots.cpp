/*
 * Builds five stacked axis rects in one QCustomPlot, one for each lifetime quantity, and feeds
 * them the samples of the run. The constructor creates the rects and their tickers, ties every key
 * axis to all the others, and sends value-axis changes and mouse events back to the class.
 * prepareMonitor must run before addSample for a monitor, so that its luminance, power and EQE
 * graphs exist. On each tick, update rescales the values and scrolls the key window, except while
 * the hold timer started by a left-button drag is running. applyCurveVisibility collapses hidden
 * rows, and each layout pass reaches fitAxesToLayout, which wraps value titles that do not fit
 * their row.
 */
#include "lifetest/LifeTestPlots.h"

#include "dialogs/PlotHelpers.h"

#include <algorithm>
#include <cmath>

namespace {

// Layout rows, top to bottom, with their quantity, object name and label.
struct RectSpec {
    int quantity;
    const char *name;
    const char *label;
};
// The row order here is also the index order of applyCurveVisibility's array: 0 current, 1
// luminance, 2 power, 3 EQE, 4 peak.
const RectSpec kRows[5] = {
    {LifeCurrent, "Curr", "电流[mA]"},
    {LifeLuminance, "Lumi", "亮度[cd/m²]"},
    {LifePower, "Radi", "总功率[uW]"},
    {LifeEqe, "EQE", "EQE[%]"},
    {LifePeak, "Peak", "峰值强度[counts]"},
};

// Which value axes follow a pan of the source quantity's axis.
QList<int> linkedQuantities(int source)
{
    // Power appears in none of the lists, so its axis never follows a pan of another axis.
    // Luminance and power do not move each other either.
    switch (source) {
    case LifePeak:
        return {LifeCurrent, LifeLuminance, LifeEqe};
    case LifeCurrent:
        return {LifePeak, LifeLuminance, LifeEqe};
    case LifeLuminance:
    case LifePower:
        return {LifePeak, LifeCurrent, LifeEqe};
    case LifeEqe:
        return {LifePeak, LifeCurrent, LifeLuminance};
    default:
        return {};
    }
}

// findBegin and findEnd may yield points just outside the range, so the key test drops them.
// Without extremesOnly every value is appended, NaN included. With it, only the minimum and
// maximum finite values are appended, or nothing at all.
void collectWindow(const QCPGraph *graph, const QCPRange &keys, QList<double> &out, bool extremesOnly)
{
    const auto data = graph->data();
    auto it = data->findBegin(keys.lower, false);
    const auto end = data->findEnd(keys.upper, false);
    double lo = 0, hi = 0;
    bool any = false;
    for (; it != end; ++it) {
        if (it->key < keys.lower || it->key > keys.upper)
            continue;
        if (!extremesOnly) {
            out.append(it->value);
            continue;
        }
        if (!std::isfinite(it->value))
            continue;
        if (!any || it->value < lo)
            lo = it->value;
        if (!any || it->value > hi)
            hi = it->value;
        any = true;
    }
    if (extremesOnly && any)
        out << lo << hi;
}

// The value ticks of one plot: a readable step that the axis precision can
// write, with the labels at least a label's height and a little apart (a
// plot with little height gets fewer ticks), and no tick whose label would
// reach out of the plot's own rows (into the plot above or below, or off
// the widget).
class LifeValueTicker : public QCPAxisTicker
{
public:
    LifeValueTicker(QCPAxis *axis, int decimals)
        : m_axis(axis)
        , m_decimals(decimals)
    {
    }

protected:
    // The least step is the larger of one unit of precision and the data span that one label
    // height plus the gap covers. Example: a range of 20 on 200 px with 16 px labels gives 20 x 20
    // / 200 = 2. If the usual step were 2.5 with no decimals, it is not a whole number of units,
    // so the 1-2-5 search gives 2.
    double getTickStep(const QCPRange &range) override
    {
        // QCustomPlot's own step where the plot has room for it and the
        // axis precision can write it (2.5 with no decimals cannot).
        const double usual = QCPAxisTicker::getTickStep(range);
        const double unit = std::pow(10.0, -m_decimals);
        double least = unit;
        const double pixels = m_axis->axisRect()->height();
        if (pixels > 0)
            least = std::max(least, range.size() * (labelHeight() + kLabelGap) / pixels);
        const double units = usual / unit;
        // The 1e-9 and 1e-6 factors absorb floating-point error, so a step that is exactly right
        // is not refused.
        if (usual >= least * (1 - 1e-9) && std::fabs(units - std::round(units)) <= 1e-6 * units)
            return usual;
        const double magnitude = std::pow(10.0, std::floor(std::log10(least)));
        for (double mantissa : {1.0, 2.0, 5.0})
            if (mantissa * magnitude >= least * (1 - 1e-9))
                return mantissa * magnitude;
        return 10 * magnitude;
    }
    QVector<double> createTickVector(double tickStep, const QCPRange &range) override
    {
        QVector<double> ticks = QCPAxisTicker::createTickVector(tickStep, range);
        const QRect outer = m_axis->axisRect()->outerRect();
        // Before the first layout the rect has no height, so no ticks are dropped.
        if (outer.height() <= 0)
            return ticks;
        const double half = labelHeight() / 2.0;
        QVector<double> kept;
        kept.reserve(ticks.size());
        for (double t : std::as_const(ticks)) {
            const double y = m_axis->coordToPixel(t);
            // Each label is centred on its tick. The + 1 is there because a QRect's bottom is its
            // last pixel row, not the row below it.
            if (y - half >= outer.top() && y + half <= outer.bottom() + 1)
                kept.append(t);
        }
        return kept;
    }

private:
    static constexpr int kLabelGap = 4;
    int labelHeight() const { return QFontMetrics(m_axis->tickLabelFont()).height(); }
    QCPAxis *m_axis;
    int m_decimals;
};

// "峰值强度[counts]" in two lines, broken before its unit.
QString wrappedTitle(const QString &title)
{
    // The split is at the last '['. A title that starts with '[' or has none is returned
    // unchanged.
    const int unit = int(title.lastIndexOf(QLatin1Char('[')));
    return unit > 0 ? title.left(unit) + QLatin1Char('\n') + title.mid(unit) : title;
}

QCPGraph *makeGraph(QCPAxisRect *rect, const QColor &colour, QCPScatterStyle::ScatterShape shape, bool fill)
{
    QCPGraph *g = rect->parentPlot()->addGraph(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
    g->setPen(QPen(colour, 2, Qt::SolidLine));
    // Filled markers get a white brush and the others none; all markers are 6 px with a black
    // outline.
    g->setScatterStyle(fill ? QCPScatterStyle(shape, QPen(Qt::black), QBrush(Qt::white), 6)
                            : QCPScatterStyle(shape, QPen(Qt::black), QBrush(Qt::NoBrush), 6));
    return g;
}

} // namespace

LifePlots::LifePlots(QCustomPlot *plot, QObject *parent)
    : QObject(parent)
    , m_plot(plot)
{
    // The timer is single shot, so one drag holds the key view for one period.
    m_holdTimer.setSingleShot(true);
    // Clearing the layout first removes the default axis rect, so only the five rects built below
    // remain.
    plot->plotLayout()->clear();
    plot->setInteractions(QCP::Interactions(0x3B));
    m_leftMargins = new QCPMarginGroup(plot);
    // m_rects is indexed by quantity, so creation order can differ from the top-to-bottom order of
    // kRows.
    const int creation[5] = {LifePeak, LifeCurrent, LifeLuminance, LifePower, LifeEqe};
    for (int q : creation) {
        auto *rect = new QCPAxisRect(plot, true);
        m_rects[q] = rect;
        QCPAxis *value = rect->axis(QCPAxis::atLeft);
        value->setNumberFormat(QStringLiteral("f"));
        value->setNumberPrecision(lifeValueDecimals(q));
        value->setTicker(QSharedPointer<LifeValueTicker>::create(value, lifeValueDecimals(q)));
    }
    for (int row = 0; row < 5; ++row) {
        QCPAxisRect *rect = m_rects[kRows[row].quantity];
        rect->setObjectName(QLatin1String(kRows[row].name));
        QCPAxis *key = rect->axis(QCPAxis::atBottom);
        key->setTickLabelRotation(40);
        key->setTickLabels(true);
        key->setRange(0, kWindow, Qt::AlignRight);
        // At first only the EQE key axis shows; applyCurveVisibility later moves it to the lowest
        // row that is shown.
        key->setVisible(kRows[row].quantity == LifeEqe);
        QCPAxis *value = rect->axis(QCPAxis::atLeft);
        value->setLabel(QString::fromUtf8(kRows[row].label));
        QFont f = value->labelFont();
        f.setWeight(QFont::Normal);
        value->setLabelFont(f);
        value->setOffset(10);
        for (QCPAxis *axis : rect->axes()) {
            axis->setLayer(QStringLiteral("axes"));
            axis->grid()->setLayer(QStringLiteral("grid"));
        }
        plot->plotLayout()->addElement(row, 0, rect);
        rect->setAutoMargins(QCP::msNone);
        // These fixed margins hold until applyCurveVisibility gives shown rows an automatic left
        // margin.
        rect->setMargins(QMargins(90, 0, 10, 10));
    }
    plot->plotLayout()->setRowSpacing(8);
    for (int row = 0; row < 5; ++row)
        plot->plotLayout()->setRowStretchFactor(row, 1.0);

    m_peakGraph = makeGraph(m_rects[LifePeak], QColor(255, 79, 98), QCPScatterStyle::ssSquare, true);
    m_currentGraph = makeGraph(m_rects[LifeCurrent], QColor(28, 214, 114), QCPScatterStyle::ssCross, false);
    m_rects[LifePeak]->axis(QCPAxis::atLeft)->setRange(0, 20);
    m_rects[LifeCurrent]->axis(QCPAxis::atLeft)->setRange(0, 20);

    // Key axes move together; an unchanged range is not set again, so a
    // change passes through the links once.
    for (QCPAxisRect *from : m_rects)
        for (QCPAxisRect *to : m_rects)
            if (from != to)
                connect(from->axis(QCPAxis::atBottom), qOverload<const QCPRange &>(&QCPAxis::rangeChanged),
                        to->axis(QCPAxis::atBottom), qOverload<const QCPRange &>(&QCPAxis::setRange));
    // Each value axis reports old and new ranges together, tagged with its quantity, so that
    // onValueRangeChanged can shift the linked axes.
    for (int q = 0; q < 5; ++q)
        connect(m_rects[q]->axis(QCPAxis::atLeft),
                qOverload<const QCPRange &, const QCPRange &>(&QCPAxis::rangeChanged), this,
                [this, q](const QCPRange &n, const QCPRange &o) { onValueRangeChanged(q, n, o); });

    // Each layout pass lets titles be refitted to the new row heights.
    connect(plot, &QCustomPlot::afterLayout, this, &LifePlots::fitAxesToLayout);
    connect(plot, &QCustomPlot::mousePress, this, [this](QMouseEvent *e) { mousePressed(e->button()); });
    connect(plot, &QCustomPlot::mouseMove, this, [this](QMouseEvent *) { mouseMoved(); });
    connect(plot, &QCustomPlot::mouseRelease, this, [this](QMouseEvent *e) { mouseReleased(e->button()); });
    plot->replot(QCustomPlot::rpRefreshHint);
}

void LifePlots::prepareMonitor(const QString &name, const QString &label)
{
    // The shared peak and current graphs start over for every monitor that is prepared.
    m_peakGraph->data()->clear();
    m_currentGraph->data()->clear();
    // Graphs, tracers and texts are built only for a new name; a known name reuses its graphs.
    if (!m_monitors.contains(name)) {
        MonitorGraphs g;
        g.luminance = makeGraph(m_rects[LifeLuminance], QColor(217, 129, 15), QCPScatterStyle::ssCircle, true);
        g.power = makeGraph(m_rects[LifePower], QColor(38, 139, 210), QCPScatterStyle::ssCircle, true);
        g.eqe = makeGraph(m_rects[LifeEqe], QColor(108, 113, 196), QCPScatterStyle::ssCircle, true);
        g.luminance->setObjectName(label + QStringLiteral("-EstimatedLuminance"));
        g.power->setObjectName(label + QStringLiteral("-TotalPower"));
        g.eqe->setObjectName(label + QStringLiteral("-EQE"));
        const int quantities[3] = {LifeLuminance, LifePower, LifeEqe};
        for (int i = 0; i < 3; ++i) {
            QCPAxisRect *rect = m_rects[quantities[i]];
            auto *tracer = new QCPItemTracer(m_plot);
            tracer->setInterpolating(false);
            tracer->setStyle(QCPItemTracer::tsPlus);
            tracer->setPen(QPen(Qt::red));
            tracer->setSize(10);
            tracer->setClipAxisRect(rect);
            tracer->position->setAxes(rect->axis(QCPAxis::atBottom), rect->axis(QCPAxis::atLeft));
            tracer->setVisible(false);
            auto *text = new QCPItemText(m_plot);
            text->setLayer(QStringLiteral("overlay"));
            text->setPen(Qt::NoPen);
            text->setColor(Qt::black);
            text->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
            // The text hangs from its tracer, so it moves with the tracer; both start hidden.
            text->position->setParentAnchor(tracer->position);
            text->setClipAxisRect(rect);
            text->setVisible(false);
            g.tracers[i] = tracer;
            g.texts[i] = text;
        }
        m_monitors.insert(name, g);
    }
    // The data of every prepared monitor is cleared, not only that of this one.
    for (const MonitorGraphs &g : std::as_const(m_monitors)) {
        g.luminance->data()->clear();
        g.power->data()->clear();
        g.eqe->data()->clear();
    }
    // Reapplying the stored checks gives the new graphs the current visibility.
    applyCurveVisibility(m_visible);
}

void LifePlots::addSample(int key, double currentMa, const LifeMonitorMap &monitors)
{
    m_currentGraph->addData(key, currentMa);
    bool first = true;
    for (auto it = monitors.cbegin(); it != monitors.cend(); ++it) {
        if (it->samples.isEmpty())
            continue;
        const LifeSample &s = it->samples.last();
        // The peak is plotted only from the first monitor, in map order, that has samples.
        if (first)
            m_peakGraph->addData(key, s.peak);
        first = false;
        const auto g = m_monitors.constFind(it.key());
        // A monitor without prepared graphs is skipped; its samples are not plotted.
        if (g == m_monitors.cend())
            continue;
        g->luminance->addData(key, s.luminance);
        g->power->addData(key, s.power);
        g->eqe->addData(key, s.eqe);
    }
}

QCPRange LifePlots::keyWindow(int n, bool realtime)
{
    // In realtime the window ends at the newest key and spans kWindow. Otherwise it starts at 0
    // and spans at least kWindow, growing with n + 1 once the run is longer.
    if (realtime)
        return QCPRange(n - kWindow, n);
    return QCPRange(0, std::max(n + 1, kWindow));
}

void LifePlots::autoScale(int quantity)
{
    QCPAxisRect *rect = m_rects[quantity];
    const QCPRange keys = rect->axis(QCPAxis::atBottom)->range();
    QList<double> values;
    if (quantity == LifePeak) {
        collectWindow(m_peakGraph, keys, values, false);
    } else if (quantity == LifeCurrent) {
        collectWindow(m_currentGraph, keys, values, false);
    } else {
        // For the per-monitor quantities only the extremes of visible graphs are gathered, so
        // hidden curves do not widen the axis.
        for (const MonitorGraphs &g : std::as_const(m_monitors)) {
            QCPGraph *graph = quantity == LifeLuminance ? g.luminance : quantity == LifePower ? g.power : g.eqe;
            if (graph->visible())
                collectWindow(graph, keys, values, true);
        }
    }
    const AxisRange r = computeAxisRange(values, 0.1, lifeValueTolerance(quantity), 0.001);
    // An invalid result leaves the value range as it was.
    if (r.valid)
        rect->axis(QCPAxis::atLeft)->setRange(r.lower, r.upper);
}

void LifePlots::update(int n, bool autoScaleOn, bool realtime)
{
    if (autoScaleOn) {
        const int order[5] = {LifePeak, LifeCurrent, LifeLuminance, LifePower, LifeEqe};
        for (int q : order)
            autoScale(q);
    }
    // While the hold timer runs after a drag, the key range the user panned to is kept.
    if (!m_holdTimer.isActive()) {
        const QCPRange window = keyWindow(n, realtime);
        for (QCPAxisRect *rect : m_rects)
            rect->axis(QCPAxis::atBottom)->setRange(window);
    }
    m_plot->replot(QCustomPlot::rpRefreshHint);
}

std::array<bool, 5> LifePlots::applyCurveVisibility(std::array<bool, 5> checked)
{
    // At least one row always stays shown: with nothing checked, current is forced on, and the
    // caller gets the adjusted array back.
    if (std::none_of(checked.begin(), checked.end(), [](bool b) { return b; }))
        checked[0] = true;
    m_visible = checked;
    // The last checked row is the lowest row shown, and only it gets a key axis and the larger
    // bottom margin.
    int last = 0;
    for (int row = 0; row < 5; ++row)
        if (checked[row])
            last = row;
    for (int row = 0; row < 5; ++row) {
        QCPAxisRect *rect = m_rects[kRows[row].quantity];
        rect->setSizeConstraintRect(QCPLayoutElement::scrOuterRect);
        rect->setVisible(checked[row]);
        rect->axis(QCPAxis::atBottom)->setVisible(checked[row] && row == last);
        m_plot->plotLayout()->setRowStretchFactor(row, 1.0);
        if (checked[row]) {
            // The left margin is at least 86 and as wide as the widest tick
            // labels and title of the plots shown need, the same for all of
            // them so that their axes stand in one line.
            rect->setAutoMargins(QCP::msLeft);
            rect->setMarginGroup(QCP::msLeft, m_leftMargins);
            rect->setMinimumMargins(QMargins(86, 0, 0, 0));
            rect->setMinimumSize(0, 58);
            rect->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            rect->setMargins(QMargins(86, 2, 8, row == last ? 30 : 5));
        } else {
            rect->setAutoMargins(QCP::msNone);
            rect->setMarginGroup(QCP::msLeft, nullptr);
            rect->setMinimumMargins(QMargins(0, 0, 0, 0));
            rect->setMinimumSize(0, 0);
            // A maximum height of 0 collapses a hidden row so that the shown rows share its space.
            rect->setMaximumSize(QWIDGETSIZE_MAX, 0);
            rect->setMargins(QMargins(0, 0, 0, 0));
        }
    }
    // Graphs follow the row indices of kRows, not the quantity numbers.
    m_currentGraph->setVisible(checked[0]);
    m_peakGraph->setVisible(checked[4]);
    for (const MonitorGraphs &g : std::as_const(m_monitors)) {
        g.luminance->setVisible(checked[1]);
        g.power->setVisible(checked[2]);
        g.eqe->setVisible(checked[3]);
    }
    m_plot->replot(QCustomPlot::rpRefreshHint);
    return checked;
}

void LifePlots::fitAxesToLayout()
{
    bool again = false;
    for (int row = 0; row < 5; ++row) {
        QCPAxisRect *rect = m_rects[kRows[row].quantity];
        const QRect outer = rect->visible() ? rect->outerRect() : QRect();
        // A hidden row is stored as an empty rect, so hiding or showing a row also counts as a
        // change.
        if (outer != m_laidOut[row]) {
            m_laidOut[row] = outer;
            again = true;
        }
        if (outer.isEmpty())
            continue;
        // The title is centred on the plot: it must not reach beyond the
        // plot's own rows, where it would run into its neighbour's title.
        QCPAxis *value = rect->axis(QCPAxis::atLeft);
        const QString title = QString::fromUtf8(kRows[row].label);
        const QRect inner = rect->rect();
        const double centre = inner.top() + inner.height() / 2.0;
        // With an outer rect spanning rows 100 to 199 and the centre at 150, the room is 2 x
        // min(50, 50) = 100 px.
        const double room = 2 * std::min(centre - outer.top(), outer.bottom() + 1 - centre);
        const QFontMetrics metrics(value->labelFont());
        const QString shown =
            metrics.boundingRect(0, 0, 0, 0, Qt::TextDontClip, title).width() <= room ? title : wrappedTitle(title);
        if (value->label() != shown) {
            value->setLabel(shown);
            again = true;
        }
    }
    // A replot is queued only when a rect or title changed, so the passes stop once the layout is
    // stable. The tickers then re-run with the new heights.
    if (again)
        m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void LifePlots::onValueRangeChanged(int source, const QCPRange &newRange, const QCPRange &oldRange)
{
    const QList<int> linked = linkedQuantities(source);
    QList<QCPAxis *> axes;
    for (int q : linked)
        axes << m_rects[q]->axis(QCPAxis::atLeft);
    for (QCPAxis *a : axes)
        a->blockSignals(true);
    if (m_valueLinks) {
        const double span = oldRange.upper - oldRange.lower;
        // Only the shift of the lower bound, as a fraction of the old span, is carried over. A
        // move from 0..20 to 2..22 gives 0.1, so a linked 0..100 becomes 10..110. A zero old span
        // gives a non-finite fraction, and nothing moves.
        const double f = (newRange.lower - oldRange.lower) / span;
        if (std::isfinite(f)) {
            for (QCPAxis *a : axes) {
                const QCPRange r = a->range();
                const double d = f * (r.upper - r.lower);
                a->setRange(r.lower + d, r.upper + d);
            }
            m_plot->replot(QCustomPlot::rpRefreshHint);
        }
    }
    for (QCPAxis *a : axes)
        a->blockSignals(false);
}

void LifePlots::mousePressed(Qt::MouseButton button)
{
    // Only the left button starts a drag.
    if (button == Qt::LeftButton)
        m_pressed = true;
}

void LifePlots::mouseMoved()
{
    // Any movement after a left press counts as a drag.
    if (m_pressed)
        m_dragged = true;
}

void LifePlots::mouseReleased(Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    // A click without movement does not start the hold timer. Both flags are cleared at every left
    // release.
    if (m_pressed && m_dragged)
        m_holdTimer.start(kHoldMs);
    m_pressed = false;
    m_dragged = false;
}
