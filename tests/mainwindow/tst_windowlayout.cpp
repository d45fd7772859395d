#include "app/AppLook.h"
#include "app/AppPaths.h"
#include "lifetest/LEDLifeTestForm.h"
#include "lifetest/LifeTestPlots.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/WindowFitting.h"
#include "probe/ProbeDeviceForm.h"
#include "smu/SMUPanelWindow.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/support/PlotLabels.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The pages as an operator sees them in the main window at its default size
// on a 1280 x 800 lab laptop (and on a 1920 x 1080 screen), with the
// program's font and style sheet: every control lies inside the window, is
// not cut by a scroll area or its parent (no sideways scrolling needed to
// reach it), is not squashed below its own size nor laid over another, and
// shows its whole text. Named controls of a few pages are checked in the
// states that stretch them most; every page, tab and window an operator
// opens is walked control by control (the windows of their own at the size
// they open with). With ORVANTA_SCREENSHOT_DIR set, each picture is kept
// there.
namespace {

// Keeps a picture of `window` in ORVANTA_SCREENSHOT_DIR when that is set.
void saveGrab(QWidget *window, const QString &name)
{
    const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        QVERIFY(window->grab().save(QDir(dir).filePath(name)));
}

// The main window's default size on a screen of this size (no task bar).
QSize defaultWindowSize(QSize screen)
{
    return computeFittedGeometry(QRect(QPoint(0, 0), screen), true).size;
}

struct Window
{
    MainWindow w;

    explicit Window(QSize size)
    {
        w.initDevice(nullptr, nullptr);   // the simulated VX-2048, 200 .. 1100 nm
        w.resize(size);
        w.show();
        settle();
    }
    void settle()
    {
        (void)QTest::qWaitForWindowExposed(&w);
        SignalWait::waitMs(50);
    }
    void open(const char *navigationButton)
    {
        w.findChild<QToolButton *>(QLatin1String(navigationButton))->click();
        settle();
    }
    QWidget *page() const
    {
        return w.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetApp"))->currentWidget();
    }
    void save(const QString &name) { saveGrab(&w, name); }
};

// The part of `c` that is not cut away by one of its ancestors up to the
// window, in c's coordinates. A column that scrolls up and down (and not
// sideways) reaches all of its controls: there only the sides count.
QRect uncut(const QWidget *c, const QWidget *window)
{
    QRect part = c->rect();
    QPoint offset(0, 0);   // c's origin in the current ancestor's coordinates
    bool scrollsUpAndDown = false;
    for (const QWidget *w = c; w != window && w->parentWidget(); w = w->parentWidget()) {
        offset += w->pos();
        const auto *area = qobject_cast<const QScrollArea *>(w->parentWidget()->parentWidget());
        if (area && area->viewport() == w->parentWidget() && !area->horizontalScrollBar()->isVisible()
            && area->verticalScrollBar()->isVisible())
            scrollsUpAndDown = true;
        QRect clip = w->parentWidget()->rect().translated(-offset);
        if (scrollsUpAndDown) {
            clip.setTop(part.top());
            clip.setBottom(part.bottom());
        }
        part &= clip;
    }
    return part;
}

// Whether `c` lies in a column that scrolls up and down.
bool inVerticalScroll(const QWidget *c, const QWidget *window)
{
    for (const QWidget *w = c; w && w != window; w = w->parentWidget()) {
        const auto *area = qobject_cast<const QScrollArea *>(w);
        if (area && area->widget() && area->widget()->isAncestorOf(c) && area->verticalScrollBar()->isVisible())
            return true;
    }
    return false;
}

// The width the text area of a line edit has.
int lineEditTextWidth(const QLineEdit *edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;   // QLineEdit's own side margin
}

// The text area of a combo box.
QRect comboTextRect(const QComboBox *combo)
{
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.currentText = combo->currentText();
    option.subControls = QStyle::SC_All;
    return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
}

// The height a layout gives `c` at the least when it has room: the minimum
// height set on it (by the code or a style sheet), else Qt's smallest size
// for it, within its maximum. Lower, the bottom of its text or its arrows
// are cut off.
int leastHeight(const QWidget *c)
{
    const int own = c->minimumHeight() > 0 ? c->minimumHeight() : std::max(c->minimumSizeHint().height(), 0);
    return std::min(own, c->maximumHeight());
}

// Why an operator could not use `c` as it is shown; empty when nothing is
// wrong.
QString problemOf(const QWidget *c, const QWidget *window)
{
    if (!c)
        return QStringLiteral("missing");
    if (!c->isVisibleTo(window))
        return QStringLiteral("hidden");
    const QRect inWindow(c->mapTo(window, QPoint(0, 0)), c->size());
    const QRect windowRect = inVerticalScroll(c, window)
        ? QRect(0, std::min(0, inWindow.top()), window->width(), std::max(window->height(), inWindow.bottom() + 1))
        : window->rect();
    if (!windowRect.contains(inWindow))
        return QStringLiteral("outside the window at (%1, %2) %3 x %4")
            .arg(inWindow.x()).arg(inWindow.y()).arg(inWindow.width()).arg(inWindow.height());
    if (uncut(c, window) != c->rect())
        return QStringLiteral("cut: %1 x %2 of %3 x %4 in view")
            .arg(uncut(c, window).width()).arg(uncut(c, window).height()).arg(c->width()).arg(c->height());
    if (const auto *edit = qobject_cast<const QLineEdit *>(c)) {
        // A folder or file path has any length; its field scrolls it.
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        const bool path = text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
        const int needed = edit->fontMetrics().horizontalAdvance(text);
        if (!path && needed > lineEditTextWidth(edit))
            return QStringLiteral("\"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(lineEditTextWidth(edit));
    } else if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(c)) {
        const auto *edit = spin->findChild<QLineEdit *>();
        const int needed = spin->fontMetrics().horizontalAdvance(spin->text());
        if (edit && needed > lineEditTextWidth(edit))
            return QStringLiteral("\"%1\" needs %2 px, has %3").arg(spin->text()).arg(needed)
                .arg(lineEditTextWidth(edit));
    } else if (const auto *label = qobject_cast<const QLabel *>(c)) {
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height())
                return QStringLiteral("\"%1\" cut at the bottom").arg(label->text());
        } else if (label->width() < label->sizeHint().width()) {
            return QStringLiteral("\"%1\" needs %2 px, has %3").arg(label->text()).arg(label->sizeHint().width())
                .arg(label->width());
        }
    } else if (const auto *combo = qobject_cast<const QComboBox *>(c)) {
        // Every item reads in full once chosen, unless the box is meant to
        // cut long items short.
        if (combo->sizeAdjustPolicy() != QComboBox::AdjustToMinimumContentsLengthWithIcon) {
            const int room = comboTextRect(combo).width();
            for (int i = 0; i < combo->count(); ++i) {
                const int needed = combo->fontMetrics().horizontalAdvance(combo->itemText(i))
                    + (combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4);
                if (needed > room)
                    return QStringLiteral("item \"%1\" needs %2 px, has %3").arg(combo->itemText(i)).arg(needed)
                        .arg(room);
            }
        }
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(c)) {
        const QSize hint = button->sizeHint();
        if (button->width() < hint.width())
            return QStringLiteral("\"%1\" needs %2 px, has %3").arg(button->text()).arg(hint.width())
                .arg(button->width());
    }
    if (c->height() < leastHeight(c))
        return QStringLiteral("squashed: %1 px high, needs %2").arg(c->height()).arg(leastHeight(c));
    return {};
}

// Checks every control named; the failure lists all that are wrong.
void checkControls(const QWidget *window, const QWidget *page, const QStringList &names)
{
    QStringList problems;
    for (const QString &name : names) {
        const QList<QWidget *> found = page->findChildren<QWidget *>(name);
        if (found.isEmpty())
            problems << name + QStringLiteral(": missing");
        for (const QWidget *c : found) {
            const QString problem = problemOf(c, window);
            if (!problem.isEmpty())
                problems << name + QStringLiteral(": ") + problem;
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n    "))));
}

// Every button, check box, line edit and combo box of `strip` that is meant
// to be seen, by object name.
QStringList shownControls(const QWidget *strip)
{
    QStringList names;
    for (const QWidget *c : strip->findChildren<QWidget *>()) {
        if (!c->isVisibleTo(strip) || c->objectName().isEmpty() || c->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (qobject_cast<const QAbstractButton *>(c) || qobject_cast<const QLineEdit *>(c)
            || qobject_cast<const QComboBox *>(c) || qobject_cast<const QLabel *>(c)
            || qobject_cast<const QAbstractSpinBox *>(c)) {
            if (!qobject_cast<const QLineEdit *>(c) || !qobject_cast<const QAbstractSpinBox *>(c->parentWidget()))
                names << c->objectName();
        }
    }
    names.removeDuplicates();
    return names;
}

// ---------------------------------------------------------------------------
// Every control of a page or window, found by walking its widgets
// ---------------------------------------------------------------------------

// What an operator reads or works: buttons, check and radio boxes, spin
// boxes, combo boxes, line edits, and labels that carry text.
bool isControl(const QWidget *c)
{
    if (const auto *label = qobject_cast<const QLabel *>(c))
        return !label->text().trimmed().isEmpty();
    return qobject_cast<const QAbstractButton *>(c) || qobject_cast<const QAbstractSpinBox *>(c)
        || qobject_cast<const QComboBox *>(c) || qobject_cast<const QLineEdit *>(c);
}

// Widgets whose insides are Qt's own (the line edit of a spin box, the
// cells of a table, the buttons of a tab bar): checked as one piece.
bool isCompound(const QWidget *c)
{
    return qobject_cast<const QAbstractSpinBox *>(c) || qobject_cast<const QComboBox *>(c)
        || qobject_cast<const QAbstractItemView *>(c) || qobject_cast<const QTabBar *>(c)
        || qobject_cast<const QAbstractSlider *>(c) || qobject_cast<const QPlainTextEdit *>(c)
        || qobject_cast<const QTextEdit *>(c);
}

// The text a control shows, for the failure message.
QString textOf(const QWidget *c)
{
    if (const auto *label = qobject_cast<const QLabel *>(c))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(c))
        return button->text();
    if (const auto *box = qobject_cast<const QGroupBox *>(c))
        return box->title();
    if (const auto *combo = qobject_cast<const QComboBox *>(c))
        return combo->currentText();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(c))
        return spin->text();
    if (const auto *edit = qobject_cast<const QLineEdit *>(c))
        return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    return {};
}

// "QLabel "截止比例" in frameLifeSettingsPanel", or the object name.
QString describe(const QWidget *c)
{
    QString text = textOf(c).simplified();
    if (text.size() > 24)
        text = text.left(22) + QStringLiteral("…");
    QString out = c->objectName().isEmpty() ? QString::fromLatin1(c->metaObject()->className())
                                            : c->objectName();
    if (!text.isEmpty())
        out += QStringLiteral(" \"%1\"").arg(text);
    if (c->objectName().isEmpty()) {
        for (const QWidget *a = c->parentWidget(); a; a = a->parentWidget()) {
            if (!a->objectName().isEmpty() && !a->objectName().startsWith(QLatin1String("qt_"))) {
                out += QStringLiteral(" in ") + a->objectName();
                break;
            }
        }
    }
    return out;
}

// The widgets a layout places, its nested layouts included.
void laidOutWidgets(const QLayout *layout, QList<QWidget *> &out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget())
            out << w;
        else if (const QLayout *inner = item->layout())
            laidOutWidgets(inner, out);
    }
}

// Widgets that the layout of `container` placed over each other: its room
// ran out.
QStringList crowdingOf(const QWidget *container)
{
    QStringList problems;
    const QLayout *layout = container->layout();
    if (!layout)
        return problems;
    QList<QWidget *> placed;
    laidOutWidgets(layout, placed);
    // Widgets put into one cell of a grid are stacked on purpose.
    auto sameCell = [](const QWidget *a, const QWidget *b) {
        const QWidget *parent = a->parentWidget();
        for (const auto *grid : parent->findChildren<QGridLayout *>()) {
            const int ia = grid->indexOf(a), ib = grid->indexOf(b);
            if (ia < 0 || ib < 0)
                continue;
            int ra, ca, rsa, csa, rb, cb, rsb, csb;
            grid->getItemPosition(ia, &ra, &ca, &rsa, &csa);
            grid->getItemPosition(ib, &rb, &cb, &rsb, &csb);
            return ra == rb && ca == cb;
        }
        return false;
    };
    placed.erase(std::remove_if(placed.begin(), placed.end(),
                                [container](QWidget *w) { return !w->isVisibleTo(container) || w->isWindow(); }),
                 placed.end());
    for (int i = 0; i < placed.size(); ++i) {
        for (int j = i + 1; j < placed.size(); ++j) {
            const QRect overlap = placed[i]->geometry() & placed[j]->geometry();
            if (!overlap.isEmpty() && !sameCell(placed[i], placed[j]))
                problems << QStringLiteral("%1 and %2 overlap by %3 x %4 px")
                                .arg(describe(placed[i]), describe(placed[j])).arg(overlap.width())
                                .arg(overlap.height());
        }
    }
    return problems;
}

// Everything wrong with the shown controls of `root` (a page, a dialog, a
// window) as it stands in `window`: a control out of view or cut by its
// parent, squashed below its own size or too narrow for its text, two
// controls laid over each other, a box its layout does not fit into.
QStringList layoutProblems(const QWidget *root, const QWidget *window)
{
    QStringList problems;
    QList<const QWidget *> todo {root};
    while (!todo.isEmpty()) {
        const QWidget *c = todo.takeFirst();
        if (c != root && (c->isWindow() || !c->isVisibleTo(window)))
            continue;
        if (c->objectName().startsWith(QLatin1String("qt_scrollarea_")) && c->objectName().endsWith(QLatin1String("container")))
            continue;   // a scroll area's scroll bars
        if (isControl(c)) {
            const QString problem = problemOf(c, window);
            if (!problem.isEmpty())
                problems << describe(c) + QStringLiteral(": ") + problem;
        }
        problems << crowdingOf(c);
        // A box lower than its layout's minimum squeezes what it holds
        // together (a page stack needs room for its largest page, shown or
        // not: its shown page is checked by itself). Too narrow a box shows
        // in the texts of its controls.
        if (c->layout() && c != window && !qobject_cast<const QStackedWidget *>(c)
            && !qobject_cast<const QAbstractScrollArea *>(c)) {
            const int needed = c->layout()->totalMinimumSize().height();
            if (c->height() < needed)
                problems << QStringLiteral("%1: %2 px high, its contents need %3").arg(describe(c)).arg(c->height())
                                .arg(needed);
        }
        if (isCompound(c))
            continue;
        for (const QObject *o : c->children())
            if (const auto *w = qobject_cast<const QWidget *>(o))
                todo << w;
    }
    return problems;
}

// The tab widgets of `root` that are shown, outermost first.
QList<QTabWidget *> shownTabWidgets(QWidget *root)
{
    QList<QTabWidget *> out;
    for (QTabWidget *tabs : root->findChildren<QTabWidget *>())
        if (tabs->isVisibleTo(root->window()))
            out << tabs;
    return out;
}

// Fails with every problem listed (one line each: a failure message alone
// would be cut short).
void reportProblems(const QStringList &problems)
{
    for (const QString &problem : problems)
        qWarning().noquote() << problem;
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("%1 layout faults, listed above").arg(problems.size())));
}

// The pages' settings files go, so every page starts from its defaults.
void clearConfigFolder()
{
    QDir dir(appPaths().configDir());
    for (const QString &name : dir.entryList({QStringLiteral("*.ini")}, QDir::Files))
        dir.remove(name);
}

const QSize kLaptop(1280, 800);
const QSize kDesktop(1920, 1080);

} // namespace

class TestWindowLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("ORVANTA_SIM_VELTRIX_DEVICES", "VX000001:VX-2048");
        registerSpectrumMetaTypes();
        applyApplicationLook(qApp);
        QVERIFY(applyApplicationStyleSheet(qApp));
        QCOMPARE(defaultWindowSize(kLaptop), QSize(1203, 720));
    }

    void screens_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1280x800") << kLaptop;
        QTest::newRow("1920x1080") << kDesktop;
    }

    // The source-meter panel: the sweep results keep their header and
    // several rows in view with the export button under them, and the
    // identity of a connected instrument reads in full.
    void sourceMeterPanel_data() { screens_data(); }
    void sourceMeterPanel()
    {
        QFETCH(QSize, screen);
        Window win(defaultWindowSize(screen));
        win.open("toolButtonSourceMeter");
        SourceMeterForm *panel = win.w.sourceMeterForm();
        QCOMPARE(win.page(), static_cast<QWidget *>(panel));
        // What a Keithley 2636 on channel A answers, the longest identity.
        panel->findChild<QLabel *>(QStringLiteral("labelSourceMeterIdentity"))
            ->setText(QStringLiteral("Keithley Instruments Inc. Model 2636B 4412345 CH:SMUA"));
        win.settle();
        win.save(QStringLiteral("layout-sourcemeter-%1x%2.png").arg(screen.width()).arg(screen.height()));
        checkControls(&win.w, panel,
                      {"labelSourceMeterIdentity", "buttonExportSweep", "tableSweepResults", "buttonStartSweep",
                       "buttonStopSweep", "comboSourceMeterModel", "buttonSourceMeterConnect",
                       "buttonSourceMeterDisconnect", "SourceMeterApplySourceButton", "SourceMeterApplyMeasureButton",
                       "SourceMeterReadNowButton"});
        auto *table = panel->findChild<QTableWidget *>(QStringLiteral("tableSweepResults"));
        const int rows = table->viewport()->height() / table->verticalHeader()->defaultSectionSize();
        QVERIFY2(rows >= 5, qPrintable(QStringLiteral("the sweep results show %1 rows").arg(rows)));
    }

    // The EQE page's strip under the plots: start, stop, the settings, the
    // relay selector and the data access, all in view without scrolling,
    // also with the widest selector (the ten channels of a 16-relay box).
    void eqeBottomStrip_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("relays");
        for (const QSize &screen : {kLaptop, kDesktop}) {
            for (int relays : {8, 16})
                QTest::addRow("%dx%d, %d relays", screen.width(), screen.height(), relays) << screen << relays;
        }
    }
    void eqeBottomStrip()
    {
        QFETCH(QSize, screen);
        QFETCH(int, relays);
        Window win(defaultWindowSize(screen));
        auto *channels = win.w.probeDeviceForm()->findChild<QComboBox *>(QStringLiteral("comboBoxProbeChannels"));
        QVERIFY(channels);
        channels->setCurrentText(QString::number(relays));
        // The next window starts with the usual 8 relays.
        const auto usual = qScopeGuard([channels] { channels->setCurrentText(QStringLiteral("8")); });
        win.open("toolButtonEQE");
        QWidget *page = win.page();
        QVERIFY(page && page->objectName() == QLatin1String("SpectrumEQEForm"));
        win.save(QStringLiteral("layout-eqe-%1x%2-%3relays.png").arg(screen.width()).arg(screen.height()).arg(relays));
        QWidget *strip = page->findChild<QWidget *>(QStringLiteral("frameFunc"));
        QVERIFY(strip);
        QStringList names = shownControls(strip);
        const QByteArray lastChannel = QByteArray("EqeRelayChannel") + QByteArray::number(std::min(relays, 10));
        for (const char *name : {"EqeRelaySelectAll", "EqeRelayInvert", "EqeFilePrefixInput", "EqeFilePrefixLabel",
                                 "EqeProjectPathButton", "EqeViewDataButton", "EqeMoreSettingsButton",
                                 "EqeSaveSettingsButton", "toolButtonScanContinue_2", "toolButtonScanStop_2",
                                 "EqeRelayChannel1", lastChannel.constData()})
            QVERIFY2(names.contains(QLatin1String(name)), name);
        checkControls(&win.w, page, names);
    }

    // The spectrum page's peak read-outs hold their widest values.
    void spectrumReadouts_data() { screens_data(); }
    void spectrumReadouts()
    {
        QFETCH(QSize, screen);
        Window win(defaultWindowSize(screen));
        win.open("toolButtonSpectrum");
        QWidget *page = win.page();
        QList<QLabel *> values = page->findChildren<QLabel *>(QStringLiteral("SpectrumPeakValue"));
        QCOMPARE(values.size(), 2);
        values[0]->setText(QStringLiteral("-65535000"));
        values[1]->setText(QStringLiteral("1099.999 nm"));
        win.settle();
        win.save(QStringLiteral("layout-spectrum-%1x%2.png").arg(screen.width()).arg(screen.height()));
        checkControls(&win.w, page, {"SpectrumPeakValue", "SpectrumPeakCaption"});
        checkControls(&win.w, page, shownControls(page->findChild<QWidget *>(QStringLiteral("tabMain"))));
    }

    // The time-series strip: every control, "默认" and the input's hint
    // with the spectrometer's range included.
    void timeSeriesStrip_data() { screens_data(); }
    void timeSeriesStrip()
    {
        QFETCH(QSize, screen);
        Window win(defaultWindowSize(screen));
        win.open("toolButtonTimeSeries");
        QWidget *page = win.page();
        QVERIFY(page && page->objectName() == QLatin1String("TimeSeriesWidgetForm"));
        auto *input = page->findChild<QLineEdit *>(QStringLiteral("lineEditMonitor"));
        QVERIFY(input);
        QCOMPARE(input->placeholderText(), QStringLiteral("监测点[200~1100]"));
        win.save(QStringLiteral("layout-timeseries-%1x%2.png").arg(screen.width()).arg(screen.height()));
        const QStringList names = shownControls(page->findChild<QWidget *>(QStringLiteral("frameTimeSeriesFuncs")));
        for (const char *name : {"lineEditMonitor", "toolButtonTimeSeriesYScaleDefault", "toolButtonTimeSeriesYScaleAuto",
                                 "spinBoxTimeSeriesPeriod", "radioButtonPowerMode"})
            QVERIFY2(names.contains(QLatin1String(name)), name);
        checkControls(&win.w, page, names);
        // The sampling status with long figures, as in a long run, moves
        // none of the tool row out of view and reads in full.
        page->findChild<QLabel *>(QStringLiteral("labelTimeSeriesScheduleStatus"))
            ->setText(QStringLiteral("有效 3600000 ms | 实际 3600012 ms | 超限 12345"));
        win.settle();
        win.save(QStringLiteral("layout-timeseries-%1x%2-long-status.png").arg(screen.width()).arg(screen.height()));
        checkControls(&win.w, page, names + QStringList{"labelTimeSeriesScheduleStatus"});
    }
    // The walk itself on a box of spin boxes and a combo box: at its own
    // size nothing is wrong; given half the height its rows need, the box
    // and its squashed controls are named though all lie inside the window.
    void walkFindsSquashedControls()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *box = new QGroupBox(QStringLiteral("测量设置"), &window);
        layout->addWidget(box);
        auto *grid = new QGridLayout(box);
        for (int row = 0; row < 3; ++row) {
            grid->addWidget(new QLabel(QStringLiteral("起始波长"), box), row, 0);
            auto *spin = new QDoubleSpinBox(box);
            spin->setObjectName(QStringLiteral("spin%1").arg(row));
            grid->addWidget(spin, row, 1);
        }
        auto *combo = new QComboBox(box);
        combo->setObjectName(QStringLiteral("combo"));
        combo->addItems({QStringLiteral("T70"), QStringLiteral("自定义")});
        grid->addWidget(combo, 3, 1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(layoutProblems(&window, &window), QStringList());

        box->setFixedHeight(box->minimumSizeHint().height() / 2);
        window.resize(window.width(), box->height() + 40);
        SignalWait::waitMs(20);
        const QString found = layoutProblems(&window, &window).join(QLatin1Char('\n'));
        QVERIFY2(found.contains(QLatin1String("spin1 \"0.00\": squashed"))
                     && found.contains(QLatin1String("combo \"T70\": squashed"))
                     && found.contains(QStringLiteral("QGroupBox \"测量设置\"")),
                 qPrintable(found));
    }

    // Every page and window an operator opens, at the default window size:
    // no control out of view, cut, squashed below its own size or laid over
    // another, on every tab. The life-test page also with its custom stop
    // percentage shown.
    void everyWindow_data() { screens_data(); }
    void everyWindow()
    {
        QFETCH(QSize, screen);
        clearConfigFolder();
        Window win(defaultWindowSize(screen));
        const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
        QStringList problems;
        // `root` as shown, then with each other tab of its tab widgets.
        auto check = [&](const QString &name, QWidget *root, QWidget *window) {
            const QString file = QStringLiteral("window-%1-%2").arg(name, size).replace(QLatin1Char(' '), QLatin1Char('-'));
            saveGrab(window, file + QStringLiteral(".png"));
            for (const QString &p : layoutProblems(root, window))
                problems << name + QStringLiteral(": ") + p;
            for (QTabWidget *tabs : shownTabWidgets(root)) {
                const int shown = tabs->currentIndex();
                for (int i = 0; i < tabs->count(); ++i) {
                    if (i == shown || !tabs->isTabEnabled(i))
                        continue;
                    tabs->setCurrentIndex(i);
                    win.settle();
                    saveGrab(window, file + QStringLiteral("-tab%1.png").arg(i));
                    for (const QString &p : layoutProblems(root, window))
                        problems << name + QStringLiteral(": ") + p;
                }
                tabs->setCurrentIndex(shown);
                win.settle();
            }
        };
        const struct {
            const char *button;
            const char *name;
        } pages[] = {{"toolButtonSpectrum", "spectrum"},      {"toolButtonTimeSeries", "time series"},
                     {"toolButtonEQE", "EQE"},                {"toolButtonLEDLifeTest", "life test"},
                     {"toolButtonSourceMeter", "source meter"}, {"toolButtonRadiometricCalibration", "calibration"},
                     {"toolButtonDevice", "device"}};
        QStringList pageNames;
        for (const auto &page : pages) {
            win.open(page.button);
            QVERIFY2(!pageNames.contains(win.page()->objectName()), page.name);
            pageNames << win.page()->objectName();
            check(QString::fromLatin1(page.name), &win.w, &win.w);
        }

        // The life-test page with "自定义" chosen shows the percentage beside it.
        win.open("toolButtonLEDLifeTest");
        auto *target = win.page()->findChild<QComboBox *>(QStringLiteral("comboBoxLifeStopTarget"));
        QVERIFY(target);
        target->setCurrentIndex(2);
        win.settle();
        check(QStringLiteral("life test custom"), &win.w, &win.w);
        target->setCurrentIndex(0);

        // The calibration information page, from the calibration button's menu.
        auto *calibration = win.w.findChild<QToolButton *>(QStringLiteral("toolButtonRadiometricCalibration"));
        QVERIFY(calibration->menu() && !calibration->menu()->actions().isEmpty());
        calibration->menu()->actions().first()->trigger();
        win.settle();
        QVERIFY2(!pageNames.contains(win.page()->objectName()), "calibration information");
        check(QStringLiteral("calibration information"), &win.w, &win.w);

        // The windows of their own: the probe station, the settings and the
        // display dialog, each at the size it opens with, within the screen.
        const struct {
            const char *button;
            const char *dialog;
            const char *name;
        } dialogs[] = {{"toolButtonProbeStation", "ProbeControlDialog", "probe station"},
                       {"toolButtonSettings", "GlobalOptionsSettingsDialog", "settings"},
                       {"toolButtonDisplay", "DisplaySettingsDialog", "display"}};
        for (const auto &d : dialogs) {
            win.w.findChild<QToolButton *>(QLatin1String(d.button))->click();
            auto *dialog = win.w.findChild<QDialog *>(QLatin1String(d.dialog));
            QVERIFY2(dialog && dialog->isVisible(), d.dialog);
            (void)QTest::qWaitForWindowExposed(dialog);
            SignalWait::waitMs(50);
            const QSize room = defaultWindowSize(screen);
            if (dialog->width() > room.width() || dialog->height() > room.height())
                problems << QStringLiteral("%1: the window is %2 x %3, the screen has room for %4 x %5")
                                .arg(QLatin1String(d.name)).arg(dialog->width()).arg(dialog->height())
                                .arg(room.width()).arg(room.height());
            check(QString::fromLatin1(d.name), dialog, dialog);
            // The settings dialog's pages, as its buttons on the left open them.
            for (const char *pageButton : {"toolButtonGlobalSave", "toolButtonGlobalExport",
                                           "toolButtonSaveSpectraPeriodically", "toolButtonGlobalMeasure",
                                           "toolButtonGlobalSystem"}) {
                auto *button = dialog->findChild<QToolButton *>(QLatin1String(pageButton));
                if (!button || !button->isVisible())
                    continue;
                button->click();
                win.settle();
                check(QStringLiteral("%1 %2").arg(QLatin1String(d.name), button->text()), dialog, dialog);
            }
            dialog->hide();
            win.settle();
        }
        problems.removeDuplicates();
        reportProblems(problems);
    }

    // The second source-meter panel as "orvanta --smu-panel" opens it, sized
    // to the screen, for each of its three models.
    void smuPanelWindow_data() { screens_data(); }
    void smuPanelWindow()
    {
        QFETCH(QSize, screen);
        SMUPanelWindow window;
        const QScreen *primary = QGuiApplication::primaryScreen();
        QCOMPARE(window.size(), SMUPanelWindow::sizeOnScreen(primary ? primary->availableGeometry() : QRect()));
        window.resize(SMUPanelWindow::sizeOnScreen(QRect(QPoint(0, 0), screen)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList problems;
        const QSize room = defaultWindowSize(screen);
        if (window.width() > room.width() || window.height() > room.height())
            problems << QStringLiteral("the window is %1 x %2, the screen has room for %3 x %4")
                            .arg(window.width()).arg(window.height()).arg(room.width()).arg(room.height());
        auto *model = window.findChild<QComboBox *>(QStringLiteral("comboBoxSMUModel"));
        QVERIFY(model);
        for (int i = 0; i < model->count(); ++i) {
            model->setCurrentIndex(i);
            SignalWait::waitMs(50);
            saveGrab(&window, QStringLiteral("window-smu-panel-%1-%2x%3.png").arg(model->currentText())
                                  .arg(screen.width()).arg(screen.height()));
            for (const QString &p : layoutProblems(&window, &window))
                problems << model->currentText() + QStringLiteral(": ") + p;
        }
        problems.removeDuplicates();
        reportProblems(problems);
    }

    // The life-test plots in a run as the bench shows it: every value axis'
    // title whole and within its own plot, no tick labels on one another,
    // with the five plots shown and with a few of them, for a bright LED
    // (tens of thousands of cd/m² and counts up to saturation) and a dim one.
    void lifeTestPlotTexts_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QList<bool>>("curves");
        const QList<bool> all {true, true, true, true, true};
        const QList<bool> two {false, true, false, false, true};
        for (const QSize &screen : {kLaptop, kDesktop}) {
            const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
            QTest::newRow(qPrintable(size + QStringLiteral(" bright"))) << screen << 1.0 << all;
            QTest::newRow(qPrintable(size + QStringLiteral(" dim"))) << screen << 1e-4 << all;
            QTest::newRow(qPrintable(size + QStringLiteral(" luminance and peak"))) << screen << 1.0 << two;
        }
    }
    void lifeTestPlotTexts()
    {
        QFETCH(QSize, screen);
        QFETCH(double, scale);
        QFETCH(QList<bool>, curves);
        clearConfigFolder();
        Window win(defaultWindowSize(screen));
        win.open("toolButtonLEDLifeTest");
        auto *page = win.w.findChild<LEDLifeTestForm *>();
        QVERIFY(page && page->isVisible());
        const char *boxes[] = {"电流", "亮度", "功率", "EQE", "峰值强度"};
        for (int i = 0; i < 5; ++i)
            for (QCheckBox *box : page->findChildren<QCheckBox *>())
                if (box->text() == QString::fromUtf8(boxes[i]))
                    box->setChecked(curves[i]);
        LifePlots *plots = page->plots();
        plots->prepareMonitor(kLifeMonitorName, QStringLiteral("400.00~780.00"));
        LifeMonitorMap monitors;
        LifeMonitor monitor;
        monitor.name = kLifeMonitorName;
        monitor.samples << LifeSample {};
        monitors.insert(monitor.name, monitor);
        for (int k = 0; k < 40; ++k) {
            LifeSample &s = monitors.first().samples.last();
            s.luminance = scale * (61234.5 - 397.3 * k);
            s.power = scale * (18765.4 - 121.7 * k);
            s.peak = std::min(65535.0, std::round(scale * (27261.0 + 1013.0 * k)));
            s.eqe = scale * (12.34 - 0.07 * k);
            plots->addSample(k, 20.0 + 0.731 * k, monitors);
            plots->update(k, true, true);
        }
        win.settle();
        const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
        win.save(QStringLiteral("life-plots-%1-%2.png").arg(size, QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), 1, -1).replace(QLatin1Char(' '), QLatin1Char('-'))));
        QCustomPlot *plot = plots->plot();
        QCOMPARE(PlotLabels::leftAxes(plot).size(), int(curves.count(true)));
        QStringList problems = PlotLabels::problems(plot);
        // Every plot keeps at least two tick labels to read its scale by.
        for (const PlotLabels::AxisTexts &a : PlotLabels::leftAxes(plot))
            if (a.ticks.size() < 2)
                problems << QStringLiteral("%1 has %2 tick labels").arg(a.name).arg(a.ticks.size());
        reportProblems(problems);
    }

    // "Y轴自适应" on the life-test page draws its box as the check box beside
    // it does.
    void lifeTestCheckBoxesAlike()
    {
        Window win(defaultWindowSize(kLaptop));
        win.open("toolButtonLEDLifeTest");
        const auto boxOf = [&](const char *name) {
            auto *box = win.page()->findChild<QCheckBox *>(QLatin1String(name));
            if (!box)
                return QImage();
            box->setChecked(true);
            QStyleOptionButton option;
            option.initFrom(box);
            return box->grab(box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)).toImage();
        };
        win.settle();
        const QImage yAuto = boxOf("checkBoxYAutoScale");
        const QImage other = boxOf("checkBoxRealtimeRange");
        QVERIFY(!yAuto.isNull() && !other.isNull());
        QCOMPARE(yAuto, other);
    }
};

ORV_TEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
