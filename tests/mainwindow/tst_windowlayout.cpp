#include "app/AppLook.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/WindowFitting.h"
#include "sourcemeter/SourceMeterForm.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QToolButton>

// The pages as an operator sees them in the main window at its default size
// on a 1280 x 800 lab laptop (and on a 1920 x 1080 screen), with the
// program's font and style sheet: every named control lies inside the
// window, is not cut by a scroll area or its parent (no sideways scrolling
// needed to reach it), and shows its whole text. With ORVANTA_SCREENSHOT_DIR
// set, each page's picture is kept there.
namespace {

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
    void save(const QString &name)
    {
        const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(w.grab().save(QDir(dir).filePath(name)));
    }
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
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
        const int needed = edit->fontMetrics().horizontalAdvance(text);
        if (needed > lineEditTextWidth(edit))
            return QStringLiteral("\"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(lineEditTextWidth(edit));
    } else if (const auto *label = qobject_cast<const QLabel *>(c)) {
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height())
                return QStringLiteral("\"%1\" cut at the bottom").arg(label->text());
        } else if (label->width() < label->sizeHint().width()) {
            return QStringLiteral("\"%1\" needs %2 px, has %3").arg(label->text()).arg(label->sizeHint().width())
                .arg(label->width());
        }
    } else if (const auto *combo = qobject_cast<const QComboBox *>(c)) {
        if (combo->width() < combo->minimumSizeHint().width())
            return QStringLiteral("needs %1 px, has %2").arg(combo->minimumSizeHint().width()).arg(combo->width());
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(c)) {
        const QSize hint = button->sizeHint();
        if (button->width() < hint.width() || button->height() < std::min(hint.height(), button->maximumHeight()))
            return QStringLiteral("\"%1\" needs %2 x %3, has %4 x %5").arg(button->text()).arg(hint.width())
                .arg(hint.height()).arg(button->width()).arg(button->height());
    }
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
    // relay selector and the data access, all in view without scrolling.
    void eqeBottomStrip_data() { screens_data(); }
    void eqeBottomStrip()
    {
        QFETCH(QSize, screen);
        Window win(defaultWindowSize(screen));
        win.open("toolButtonEQE");
        QWidget *page = win.page();
        QVERIFY(page && page->objectName() == QLatin1String("SpectrumEQEForm"));
        win.save(QStringLiteral("layout-eqe-%1x%2.png").arg(screen.width()).arg(screen.height()));
        QWidget *strip = page->findChild<QWidget *>(QStringLiteral("frameFunc"));
        QVERIFY(strip);
        QStringList names = shownControls(strip);
        for (const char *name : {"EqeRelaySelectAll", "EqeRelayInvert", "EqeFilePrefixInput", "EqeFilePrefixLabel",
                                 "EqeProjectPathButton", "EqeViewDataButton", "EqeMoreSettingsButton",
                                 "EqeSaveSettingsButton", "toolButtonScanContinue_2", "toolButtonScanStop_2"})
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
};

ORV_TEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
