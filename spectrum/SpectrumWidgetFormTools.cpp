// The spectrum page's tool strips fitted to the window, and its plot tools:
// peak, valley and FWHM markers with their
// right-click menu and curve picker, the cursor with its read-out and the
// tracer monitor, the draggable base line, the y auto-scale and the zoom to
// the strongest peak. The searching and measuring is SpectrumPlotTools';
// this file only turns clicks into calls and results into plot items.

#include "spectrum/SpectrumWidgetForm.h"
#include "ui_SpectrumWidgetForm.h"

#include "dialogs/CurveColor.h"
#include "dialogs/GraphListForm.h"
#include "dialogs/LabeledStraightLine.h"
#include "dialogs/OrvantaPlot.h"
#include "spectrum/SpectrumPlotTools.h"
#include "widgets/StripScrollArea.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>

using namespace SpectrumPlotTools;

namespace {

// These prefixes are matched with contains on item object names, both to count markers and to
// clear them.
const QString kPeakPrefix = QStringLiteral("PeakLine_");
const QString kValleyPrefix = QStringLiteral("ValleyLine_");
const QString kFwhmPrefix = QStringLiteral("FWHM_");

// Wall-clock time with milliseconds, used only in debug lines.
QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

// A missing image resource gives an action without an icon.
QIcon menuIcon(const QString &path)
{
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

// Height of the application font's bounding box for the text, used to stack marker labels.
int labelHeight(const QString &text)
{
    return QFontMetrics(QApplication::font()).boundingRect(text).height();
}

int countItemsNamed(const QCustomPlot *plot, const QStringList &parts)
{
    // An item whose name contains several of the parts is counted once.
    int n = 0;
    for (int i = 0; i < plot->itemCount(); ++i) {
        const QString name = plot->item(i)->objectName();
        for (const QString &part : parts)
            if (name.contains(part)) {
                ++n;
                break;
            }
    }
    return n;
}

CurvePoints pointsOf(const QCPGraph *graph)
{
    CurvePoints c;
    OrvantaPlot::graphData(graph, &c.keys, &c.values);
    return c;
}

// The points of the plot's graph `index`; false when there is no such graph.
bool pointsOfGraph(const QCustomPlot *plot, int index, CurvePoints *points)
{
    // An out-of-range index, such as one kept from a graph removed since, leaves points untouched.
    if (index < 0 || index >= plot->graphCount())
        return false;
    *points = pointsOf(plot->graph(index));
    return true;
}

// The visible graphs by name; of two with one name the later counts.
QMap<QString, int> visibleGraphsByName(const QCustomPlot *plot, QStringList *names = nullptr)
{
    // insert replaces, so of two visible graphs named "A" at indices 0 and 3, "A" maps to 3; names
    // still lists "A" twice.
    QMap<QString, int> byName;
    for (int i = 0; i < plot->graphCount(); ++i) {
        const QCPGraph *g = plot->graph(i);
        if (!g->visible())
            continue;
        if (names)
            names->append(g->name());
        byName.insert(g->name(), i);
    }
    return byName;
}

} // namespace

// ---------------------------------------------------------------------------
// Tool strips

void SpectrumWidgetForm::fitToolStrips()
{
    // The whole main strip, the peak read-outs included, must be in view in
    // the window's default size on a 1280 x 800 laptop screen (about 1200 px
    // wide): the groups of the main strip and the page itself spend no width
    // on side margins or on gaps between buttons (each button keeps its own
    // 3 px margins, which part them), and in a narrower window each strip
    // scrolls sideways rather than cutting its labels.
    for (QGroupBox *box : ui->tabMain->findChildren<QGroupBox *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Only the group boxes directly inside tabMain are changed; their top and bottom margins
        // stay.
        if (QLayout *layout = box->layout()) {
            const QMargins m = layout->contentsMargins();
            layout->setContentsMargins(0, m.top(), 0, m.bottom());
            layout->setSpacing(0);
        }
    }
    // 4 px between the groups of the main row.
    ui->horizontalLayout->setSpacing(4);
    // The peak summary is found by object name and skipped when missing or not laid out as a grid;
    // it gets 6 px sides and 8 px between columns.
    if (QWidget *summary = ui->tabMain->findChild<QWidget *>(QStringLiteral("SpectrumPeakSummary"))) {
        if (auto *grid = qobject_cast<QGridLayout *>(summary->layout())) {
            const QMargins m = grid->contentsMargins();
            grid->setContentsMargins(6, m.top(), 6, m.bottom());
            grid->setHorizontalSpacing(8);
        }
    }
    const QMargins page = ui->verticalLayout->contentsMargins();
    // The page loses its side margins but keeps its top and bottom ones.
    ui->verticalLayout->setContentsMargins(0, page.top(), 0, page.bottom());
    wrapTabPagesInStripScroll(ui->tabWidgetSpectrum);
}

void SpectrumWidgetForm::initPlotTools()
{
    OrvantaPlot *p = ui->widgetPlot;
    // Hovering over a line shows that it can be dragged.
    p->setMouseTracking(true);
    // Press picks the line to drag, move drags it or changes the pointer shape, and release ends
    // the drag or opens the marker menu.
    connect(p, &QCustomPlot::mousePress, this, &SpectrumWidgetForm::onPlotMousePress);
    connect(p, &QCustomPlot::mouseMove, this, &SpectrumWidgetForm::onPlotMouseMove);
    connect(p, &QCustomPlot::mouseRelease, this, &SpectrumWidgetForm::onPlotMouseRelease);
    connect(p, &QCustomPlot::selectionChangedByUser, this, &SpectrumWidgetForm::onPlotSelectionChanged);
    // The scale-peak button is not reached through ui, so its click is connected here.
    connect(toolButtonScalePeak, &QToolButton::clicked, this, &SpectrumWidgetForm::onScalePeakClicked);
}

// ---------------------------------------------------------------------------
// Peak, valley and FWHM markers

QMenu *SpectrumWidgetForm::createMarkerMenu(double x)
{
    // The menu's first action has no connection, so choosing it only closes the menu; x is the key
    // under the right-click.
    auto *menu = new QMenu(this);
    menu->addAction(menuIcon(QStringLiteral(":/images/cancel_x.svg")), QStringLiteral("取消"));
    connect(menu->addAction(menuIcon(QStringLiteral(":/images/peak.svg")), QStringLiteral("寻峰")),
            &QAction::triggered, this, [this, x] { chooseCurveForPeak(x); });
    connect(menu->addAction(menuIcon(QStringLiteral(":/images/valley.svg")), QStringLiteral("寻谷")),
            &QAction::triggered, this, [this, x] { chooseCurveForValley(x); });
    connect(menu->addAction(menuIcon(QStringLiteral(":/images/fwhm.svg")), QStringLiteral("半高峰宽")),
            &QAction::triggered, this, [this, x] { chooseCurveForFwhm(x); });
    connect(menu->addAction(menuIcon(QStringLiteral(":/images/clear.svg")), QStringLiteral("清除所有")),
            &QAction::triggered, this, &SpectrumWidgetForm::clearMarkers);
    return menu;
}

void SpectrumWidgetForm::chooseCurveForPeak(double x)
{
    chooseCurveFor(&SpectrumWidgetForm::markPeak, x);
}

void SpectrumWidgetForm::chooseCurveForValley(double x)
{
    chooseCurveFor(&SpectrumWidgetForm::markValley, x);
}

void SpectrumWidgetForm::chooseCurveForFwhm(double x)
{
    chooseCurveFor(&SpectrumWidgetForm::markFwhm, x);
}

// No visible graph does nothing, one is used directly, and several open the picker.
void SpectrumWidgetForm::chooseCurveFor(MarkTool tool, double x)
{
    QStringList names;
    const QMap<QString, int> byName = visibleGraphsByName(ui->widgetPlot, &names);
    if (names.isEmpty())
        return;
    if (names.size() == 1) {
        (this->*tool)(byName.value(names.first()), x);
        return;
    }
    // The picker returns at once; byName is copied into the lambda, so the choice maps to the
    // indices as they were when the picker opened.
    auto *picker = new GraphListForm(names, this);
    picker->setModal(true);
    picker->setWindowModality(Qt::ApplicationModal);
    picker->setWindowTitle(QStringLiteral("选择曲线"));
    picker->setWindowFlags(Qt::Drawer);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setMaximumHeight(100000);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    connect(picker, &GraphListForm::selectedGraph, this, [this, tool, byName, x](const QString &name) {
        const auto it = byName.constFind(name);
        if (it != byName.constEnd())
            (this->*tool)(it.value(), x);
    });
    picker->show();
}

int SpectrumWidgetForm::markerCount() const
{
    // FWHM peak lines share kPeakPrefix and are counted here too; FWHM areas and texts are not.
    return countItemsNamed(ui->widgetPlot, {kPeakPrefix, kValleyPrefix});
}

LabeledStraightLine *SpectrumWidgetForm::addMarkerLine(const QString &prefix, double key, const QString &label)
{
    // n is counted before the line exists, so the first marker is named with 0 and gets label row
    // 0.
    const int n = markerCount();
    auto *line = new LabeledStraightLine(ui->widgetPlot);
    line->setObjectName(prefix + QString::number(n));
    line->setPen(QPen(QBrush(Qt::blue), 1, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    line->setLayer(QStringLiteral("overlay"));
    line->setClipToAxisRect(true);
    // Two points with the same key make the line vertical through key.
    line->point1->setCoords(key, 0);
    line->point2->setCoords(key, 1);
    // One label row per marker, from the top.
    line->setLabel(label, n * (labelHeight(label) + 2), 1);
    return line;
}

void SpectrumWidgetForm::markPeak(int graphIndex, double x)
{
    CurvePoints c;
    // A curve without points has nothing to mark and nothing to report.
    if (!pointsOfGraph(ui->widgetPlot, graphIndex, &c) || c.keys.isEmpty())
        return;
    const Extremum e = findPeakNear(c.keys, c.values, x);
    qDebug().noquote() << QString::asprintf("<寻峰>位置:%d, 波长:%0.2f", e.clickIndex, c.keys[e.clickIndex]);
    // Without an extremum only the click position is logged, and no marker is added.
    if (!e.found)
        return;
    addMarkerLine(kPeakPrefix, e.key, peakLabel(e.key, e.value));
    replot();
}

void SpectrumWidgetForm::markValley(int graphIndex, double x)
{
    CurvePoints c;
    // A curve without points has nothing to mark and nothing to report.
    if (!pointsOfGraph(ui->widgetPlot, graphIndex, &c) || c.keys.isEmpty())
        return;
    const Extremum e = findValleyNear(c.keys, c.values, x);
    qDebug().noquote() << QString::asprintf("[%s] <寻峰>位置:%d, 值:%0.2f", qPrintable(nowText()), e.clickIndex,
                                            c.keys[e.clickIndex]);
    if (!e.found)
        return;
    addMarkerLine(kValleyPrefix, e.key, valleyLabel(e.key, e.value));
    replot();
}

void SpectrumWidgetForm::markFwhm(int graphIndex, double x)
{
    OrvantaPlot *p = ui->widgetPlot;
    CurvePoints c;
    if (!pointsOfGraph(p, graphIndex, &c))
        return;
    // Start and end errors are warned and a missing peak is logged as INFO, each before anything
    // is drawn.
    const Fwhm f = measureFwhm(c.keys, c.values, x);
    if (f.status == Fwhm::StartPointError) {
        emit logMessage(SpectrumCommon::LOG_WARN, m_serialNumber, QStringLiteral("半高峰宽起始点错误"));
        return;
    }
    if (f.status == Fwhm::EndPointError) {
        emit logMessage(SpectrumCommon::LOG_WARN, m_serialNumber, QStringLiteral("半高峰宽终止点错误"));
        return;
    }
    qDebug().noquote() << QString::asprintf("鼠标点击位置:%d, 波长:%0.2f, 寻峰开始位置:%d, 寻峰结束位置:%d",
                                            f.clickIndex, c.keys[f.clickIndex], f.window.first, f.window.last);
    if (f.status == Fwhm::NoPeak) {
        emit logMessage(SpectrumCommon::LOG_INFO, m_serialNumber, QStringLiteral("未发现峰值"));
        return;
    }
    // Each candidate is logged with its index both absolute and relative to the window; for
    // example, window.first 100 and index 130 give 30.
    for (int i = 0; i < f.candidates.size(); ++i) {
        const int index = f.candidates[i];
        qDebug().noquote() << QString::asprintf("峰值序号[%d]:%d, 序号:%d, 波长:%0.2f, 强度:%0.2f", i,
                                                index - f.window.first, index, c.keys[index], c.values[index]);
    }
    qDebug().noquote() << QString::asprintf("峰值:%0.2f---%0.2f", f.peakKey, f.peakValue);

    // Its kPeakPrefix name makes the line count in markerCount, so its label stacks below the
    // others.
    addMarkerLine(kPeakPrefix, f.peakKey, fwhmPeakLabel(f.peakKey, f.peakValue));

    // Each earlier FWHM left two items, the area and the text, so k goes 0, 2, 4 and the colour
    // slot with it.
    const int k = countItemsNamed(p, {kFwhmPrefix});
    const CurveRgb rgb = getCurveColor(k % CurveColorSlots);
    auto *area = new QCPItemRect(p);
    area->setObjectName(kFwhmPrefix + QString::number(k));
    area->setClipToAxisRect(true);
    area->setPen(QPen(Qt::transparent));
    area->setBrush(QBrush(QColor(rgb.red, rgb.green, rgb.blue, 60)));
    // The area spans the keys at the left and right indices that measureFwhm found, with its top
    // at the peak height.
    const double left = c.keys[f.leftIndex];
    const double right = c.keys[f.rightIndex];
    area->topLeft->setCoords(left, f.peakValue);
    // The lower edge stays where the y axis begins now, whatever later
    // rescaling does.
    area->bottomRight->setCoords(right, p->yAxis->range().lower);

    // The width text sits to the right of the area, with its top left at the peak height.
    auto *text = new QCPItemText(p);
    text->setObjectName(kFwhmPrefix + QString::number(k));
    text->position->setCoords(right, f.peakValue);
    text->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont font = text->font();
    font.setPixelSize(16);
    text->setFont(font);
    text->setColor(Qt::red);
    text->setPen(QPen(Qt::transparent));
    text->setBrush(QBrush(Qt::transparent));
    text->setText(fwhmWidthText(f.width));

    replot();
}

// Going backwards keeps removals from shifting items not yet visited.
void SpectrumWidgetForm::clearMarkers()
{
    OrvantaPlot *p = ui->widgetPlot;
    for (int i = p->itemCount() - 1; i >= 0; --i) {
        const QString name = p->item(i)->objectName();
        if (name.contains(kPeakPrefix) || name.contains(kValleyPrefix) || name.contains(kFwhmPrefix))
            p->removeItem(i);
    }
    replot();
}

// ---------------------------------------------------------------------------
// Cursor and tracer monitor

double SpectrumWidgetForm::cursorCurveValueAt(double key) const
{
    QList<double> keys;
    QList<double> values;
    OrvantaPlot::graphData(cursorGraph, &keys, &values);
    // Returns 0.0 when no nearest index lies within the values.
    const int i = cursorIndexFor(keys, key);
    return i >= 0 && i < values.size() ? values[i] : 0.0;
}

QString SpectrumWidgetForm::cursorReadout() const
{
    // The cursor curve read at its own point nearest to the line, whichever
    // curve last placed the line.
    return ui->toolsCursorComboBox->currentText() + QStringLiteral("=>")
           + cursorValueText(cursorKey, cursorCurveValueAt(cursorKey));
}

// Clearing cursorGraph also makes later drags stop moving the line, since the move handler checks
// it.
void SpectrumWidgetForm::hideCursor()
{
    cursorLine->setVisible(false);
    cursorText->setVisible(false);
    cursorGraph = nullptr;
    replot();
}

void SpectrumWidgetForm::placeCursor(double key)
{
    // The line sits exactly at the key; the read-out is the curve's nearest
    // point.
    QList<double> keys;
    OrvantaPlot::graphData(cursorGraph, &keys, nullptr);
    cursorKey = key;
    // Neither this nor the text update replots; callers do.
    cursorIndex = cursorIndexFor(keys, key);
    // The tracer monitor is not touched: its box holds what the operator
    // typed, its label what the monitor last read on the live curve.
    cursorText->setText(cursorReadout());
    cursorLine->point1->setCoords(cursorKey, 0);
    cursorLine->point2->setCoords(cursorKey, 1);
}

// Matches on the graph's object name, not the name logged; "None" matches no graph unless one has
// that object name.
void SpectrumWidgetForm::on_toolsCursorComboBox_currentTextChanged(const QString &text)
{
    OrvantaPlot *p = ui->widgetPlot;
    cursorGraph = nullptr;
    for (int i = 0; i < p->graphCount(); ++i) {
        QCPGraph *g = p->graph(i);
        qDebug().noquote() << QStringLiteral("波形图名称:%1").arg(g->name());
        if (g->visible() && g->objectName() == text) {
            cursorGraph = g;
            break;
        }
    }
    if (!cursorGraph) {
        hideCursor();
        ui->groupBoxTracerMonitor->hide();
        return;
    }
    // Resetting to "None" fires this handler again, which takes the no-graph branch.
    if (cursorGraph->data()->isEmpty()) {
        hideCursor();
        ui->toolsCursorComboBox->setCurrentText(QStringLiteral("None"));
        emit logMessage(SpectrumCommon::LOG_WARN, m_serialNumber, QStringLiteral("未发现数据"));
        ui->groupBoxTracerMonitor->hide();
        return;
    }

    cursorLine->setVisible(true);
    cursorText->setVisible(true);
    // The middle of the key range, not the middle point.
    const auto data = cursorGraph->data();
    // Graph data is sorted by key, so for keys 400 to 1000 the line starts at 700, however the
    // points are spaced.
    const double middle = (data->constBegin()->key + (data->constEnd() - 1)->key) * 0.5;
    qDebug().noquote() << QString::asprintf("[%s] 游标, x:%0.3f", qPrintable(nowText()), middle);
    placeCursor(middle);
    replot();
    ui->groupBoxTracerMonitor->show();
}

void SpectrumWidgetForm::on_toolButtonTracerMonitor_clicked()
{
    // The monitor reads the live curve, whichever curve the cursor follows.
    const QList<double> values = liveCurve.currentValues();
    // A negative index means the typed text gave no usable point, and nothing changes.
    const int i = tracerIndexFor(liveCurve.wavelengths, values, ui->doubleSpinBoxTracerMonitor->text());
    if (i < 0)
        return;
    const double w = liveCurve.wavelengths[i];
    qDebug().noquote() << QString::asprintf("[%s] tracerSetBtn tracer, pixel:%d, wavelength:%0.3f",
                                            qPrintable(nowText()), i, w);
    // The cursor key moves to the live wavelength even when the cursor follows another curve.
    cursorIndex = i;
    cursorKey = w;
    ui->labelTracerMonitor->setText(cursorValueText(w, values[i]));
    cursorLine->point1->setCoords(w, 0);
    cursorLine->point2->setCoords(w, 1);
    // The plot's text goes with the line; it reads the cursor curve at its
    // own point there, not at the live curve's index.
    if (cursorGraph)
        cursorText->setText(cursorReadout());
    replot();
}

// ---------------------------------------------------------------------------
// Mouse on the plot: cursor and base-line dragging, the marker menu

void SpectrumWidgetForm::placeBaseLine(double y)
{
    // Points at x 0 and 1 with one y give a horizontal line; the label shows y with two decimals.
    baseLine->point1->setCoords(0, y);
    baseLine->point2->setCoords(1, y);
    const QString text = QString::number(y, 'f', 2);
    baseLine->setLabel(text, labelHeight(text), 0);
}

namespace {

// Pixel distances of the mouse: dx from the cursor line, dy from the base line.
struct LineDistances
{
    double dx = 0.0;
    double dy = 0.0;
};

LineDistances distancesTo(const QCustomPlot *p, const QPointF &mouse, double cursorKey, double baseLineY)
{
    return {std::abs(p->xAxis->coordToPixel(cursorKey) - mouse.x()),
            std::abs(p->yAxis->coordToPixel(baseLineY) - mouse.y())};
}

} // namespace

// chooseDragLine decides from visibility and the two distances which line is the candidate and
// whether it is grabbed.
void SpectrumWidgetForm::onPlotMousePress(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    OrvantaPlot *p = ui->widgetPlot;
    const LineDistances d = distancesTo(p, event->position(), cursorKey, baseLine->point1->coords().y());
    const DragChoice choice = chooseDragLine(cursorLine->visible(), baseLine->visible(), d.dx, d.dy);
    if (choice.candidate == DragLine::None)
        return;
    if (choice.candidate == DragLine::Cursor) {
        // The flag takes grab's value, so a press that grabs nothing also clears a leftover flag.
        draggingCursorLine = choice.grab;
        if (choice.grab)
            p->setCursor(Qt::SplitHCursor);
    } else {
        draggingBaseLine = choice.grab;
        if (choice.grab)
            p->setCursor(Qt::SplitVCursor);
    }
    // No zoom rectangle while a line is dragged.
    p->setSelectionRectMode(choice.grab ? QCP::srmNone : QCP::srmZoom);
    replot();
}

void SpectrumWidgetForm::onPlotMouseMove(QMouseEvent *event)
{
    OrvantaPlot *p = ui->widgetPlot;
    const QPointF mouse = event->position();
    // While dragging, the cursor follows only the mouse's x, and only while its graph has data.
    if (draggingCursorLine) {
        if (cursorGraph && !cursorGraph->data()->isEmpty())
            placeCursor(p->xAxis->pixelToCoord(mouse.x()));
        replot();
        return;
    }
    if (draggingBaseLine) {
        const QCPRange y = p->yAxis->range();
        p->setCursor(Qt::SplitVCursor);
        // The base line is clamped to the visible y range; with a range of 0 to 100, a mouse above
        // the top puts it at 100.
        placeBaseLine(clampToRange(p->yAxis->pixelToCoord(mouse.y()), y.lower, y.upper));
        replot();
        return;
    }
    // Without a drag, hovering only changes the pointer shape near a line.
    const LineDistances d = distancesTo(p, mouse, cursorKey, baseLine->point1->coords().y());
    const DragChoice choice = chooseDragLine(cursorLine->visible(), baseLine->visible(), d.dx, d.dy);
    if (choice.candidate == DragLine::None)
        return;
    if (choice.grab)
        p->setCursor(choice.candidate == DragLine::Cursor ? Qt::SplitHCursor : Qt::SplitVCursor);
    else
        p->setCursor(Qt::ArrowCursor);
    replot();
}

void SpectrumWidgetForm::onPlotMouseRelease(QMouseEvent *event)
{
    OrvantaPlot *p = ui->widgetPlot;
    // A right release opens the marker menu at the key under the mouse whatever is being dragged;
    // exec blocks until it closes.
    if (event->button() == Qt::RightButton) {
        const double x = p->xAxis->pixelToCoord(event->position().x());
        QMenu *menu = createMarkerMenu(x);
        menu->exec(QCursor::pos());
        menu->deleteLater();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF mouse = event->position();
    if (draggingCursorLine) {
        draggingCursorLine = false;
        p->setCursor(Qt::ArrowCursor);
        // The drag ends and zooming with a rectangle is restored.
        p->setSelectionRectMode(QCP::srmZoom);
        if (cursorGraph && !cursorGraph->data()->isEmpty()) {
            placeCursor(p->xAxis->pixelToCoord(mouse.x()));
            replot();
        }
        return;
    }
    if (draggingBaseLine) {
        draggingBaseLine = false;
        const QCPRange y = p->yAxis->range();
        qDebug().noquote() << QString::asprintf("鼠标释放,纵坐标,最大值:%0.2f, 最小值:%0.2f, 基线:%0.2f", y.upper,
                                                y.lower, baseLine->point1->coords().y());
        // The final position is clamped the same way as during the drag.
        placeBaseLine(clampToRange(p->yAxis->pixelToCoord(mouse.y()), y.lower, y.upper));
        replot();
    }
}

// Selecting an axis or its tick labels selects the same parts on its opposite axis too.
void SpectrumWidgetForm::onPlotSelectionChanged()
{
    OrvantaPlot *p = ui->widgetPlot;
    const auto linkAxes = [](QCPAxis *a, QCPAxis *b) {
        const QCPAxis::SelectableParts parts = QCPAxis::spAxis | QCPAxis::spTickLabels;
        if (a->selectedParts().testFlag(QCPAxis::spAxis) || a->selectedParts().testFlag(QCPAxis::spTickLabels)
            || b->selectedParts().testFlag(QCPAxis::spAxis) || b->selectedParts().testFlag(QCPAxis::spTickLabels)) {
            a->setSelectedParts(parts);
            b->setSelectedParts(parts);
        }
    };
    linkAxes(p->xAxis, p->xAxis2);
    linkAxes(p->yAxis, p->yAxis2);

    for (int i = 0; i < p->graphCount(); ++i) {
        QCPGraph *g = p->graph(i);
        QCPPlottableLegendItem *item = p->legend->itemWithPlottable(g);
        // Selecting a graph or its legend item selects both, with the graph's whole data range, so
        // clicking one point selects the entire curve.
        if ((item && item->selected()) || g->selected()) {
            if (item)
                item->setSelected(true);
            g->setSelection(QCPDataSelection(g->data()->dataRange()));
        }
    }
}

// ---------------------------------------------------------------------------
// Scales

void SpectrumWidgetForm::on_toolButtonScaleYAuto_clicked()
{
    OrvantaPlot *p = ui->widgetPlot;
    QList<CurvePoints> curves;
    // Only one graph per visible name is used, the later of two with one name, and its points
    // within the current x range set the bounds.
    for (const int index : visibleGraphsByName(p))
        curves.append(pointsOf(p->graph(index)));
    const QCPRange x = p->xAxis->range();
    const YBounds b = yAutoScaleBounds(curves, x.lower, x.upper);
    if (!b.valid)
        return;
    // All-equal values give a range of zero width, which the axis refuses.
    p->yAxis->setRange(b.lower, b.upper);
    replot();
}

void SpectrumWidgetForm::onScalePeakClicked()
{
    OrvantaPlot *p = ui->widgetPlot;
    QList<CurvePoints> curves;
    // Unlike the y auto-scale, every visible graph counts here, duplicate names included.
    for (int i = 0; i < p->graphCount(); ++i)
        if (p->graph(i)->visible())
            curves.append(pointsOf(p->graph(i)));
    const PeakZoom z = peakZoomRanges(curves);
    // When no peak gives ranges, both axes are left as they are.
    if (!z.valid)
        return;
    p->xAxis->setRange(z.xLower, z.xUpper);
    p->yAxis->setRange(z.yLower, z.yUpper);
    replot();
}
