#include "app/AppLook.h"
#include "dialogs/OrvantaPlot.h"
#include "mainwindow/MainWindow.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/sourcemeter/PanelProbe.h"
#include "tests/support/SignalWait.h"
#include "tests/support/TestMain.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

// The spectrum page inside the main window as an operator sees it, with the
// program's font and style sheet: at 1280 x 800 (a common lab laptop) every
// tool-strip label reads in full, and at the window's minimum size the tool
// strips still work and the quick settings bar stays in view. The
// source-meter panel in the same window: its left column fits without
// sideways scrolling from 1280 x 800 up.
namespace {

struct Window
{
    MainWindow w;
    SpectrumWidgetForm *page = nullptr;

    explicit Window(QSize size)
    {
        w.findChild<QToolButton *>(QStringLiteral("toolButtonSpectrum"))->click();
        page = w.pages().value(QStringLiteral("光谱")).spectrumForm;
        w.resize(size);
        w.show();
        settle();
    }
    void settle()
    {
        (void)QTest::qWaitForWindowExposed(&w);
        SignalWait::waitMs(50);
    }
    void resize(QSize size)
    {
        w.resize(size);
        settle();
    }
    // The controls of one tool strip that are shown: buttons, check boxes
    // and combo boxes.
    QList<QWidget *> stripControls(const char *tab) const
    {
        QList<QWidget *> out;
        for (QWidget *c : page->findChild<QWidget *>(QString::fromLatin1(tab))->findChildren<QWidget *>())
            if ((qobject_cast<QAbstractButton *>(c) || qobject_cast<QComboBox *>(c)) && c->isVisible())
                out << c;
        return out;
    }
    // The part of w that an operator can see, in w's own coordinates.
    static QRect shown(const QWidget *widget) { return widget->visibleRegion().boundingRect(); }
    void save(const QString &name)
    {
        const QString dir = qEnvironmentVariable("ORVANTA_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(w.grab().save(QDir(dir).filePath(name)));
    }
};

} // namespace

class TestSpectrumPageLayout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        qputenv("ORVANTA_SIM_VELTRIX_DEVICES", "0");
        registerSpectrumMetaTypes();
        applyApplicationLook(qApp);
        QVERIFY(applyApplicationStyleSheet(qApp));
    }

    // Every button of the page's tool strips gets at least its size hint, so
    // no label is cut to "…".
    void labelsReadInFull_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x800") << QSize(1280, 800);
        QTest::newRow("1366x768") << QSize(1366, 768);
        QTest::newRow("minimum 720x480") << QSize(720, 480);
    }
    void labelsReadInFull()
    {
        QFETCH(QSize, size);
        Window win(size);
        QVERIFY(win.page);
        QCOMPARE(win.w.size(), size.expandedTo(win.w.minimumSize()));
        auto *tabs = win.page->findChild<QTabWidget *>(QStringLiteral("tabWidgetSpectrum"));
        for (int tab = 1; tab >= 0; --tab) {
            tabs->setCurrentIndex(tab);
            win.settle();
            win.save(QStringLiteral("spectrum-page-%1x%2-tab%3.png").arg(size.width()).arg(size.height()).arg(tab));
            const QList<QWidget *> controls = win.stripControls(tab == 0 ? "tabMain" : "tabTool");
            QVERIFY(controls.size() >= (tab == 0 ? 16 : 4));
            for (QWidget *c : controls) {
                const int needed = qobject_cast<QComboBox *>(c) ? c->minimumSizeHint().width() : c->sizeHint().width();
                QVERIFY2(c->width() >= needed, qPrintable(QStringLiteral("%1: %2 < %3").arg(c->objectName())
                                                              .arg(c->width()).arg(needed)));
            }
        }
    }

    // At 1280 x 800 the whole "主页" strip is in view without scrolling.
    void mainStripFitsAt1280()
    {
        Window win(QSize(1280, 800));
        for (QWidget *c : win.stripControls("tabMain"))
            QVERIFY2(Window::shown(c).size() == c->size(), qPrintable(c->objectName()));
    }

    // The quick settings bar is never pushed out of view behind the top
    // tool area's scroll bar: at any width down to the minimum it is shown
    // whole.
    void quickBarStaysInView_data()
    {
        QTest::addColumn<int>("width");
        for (int width : {1800, 1280, 1100, 1023, 900, 800, 720})
            QTest::newRow(qPrintable(QString::number(width))) << width;
    }
    void quickBarStaysInView()
    {
        QFETCH(int, width);
        Window win(QSize(width, 700));
        win.save(QStringLiteral("main-window-%1.png").arg(width));
        SpectrometerQuickSettingsBar *bar = win.w.quickBar();
        QVERIFY(bar);
        QVERIFY(bar->isVisible());
        QCOMPARE(Window::shown(bar).size(), bar->size());
        auto *area = win.w.findChild<QScrollArea *>(QStringLiteral("MainTopToolsScrollArea"));
        QCOMPARE(area->horizontalScrollBar()->value(), 0);
    }

    // The source-meter panel as the navigation shows it: from a 1280 x 800
    // window up, its left column fits its pane (no sideways scrolling, every
    // control and text whole) for a VISA and a serial model in both source
    // modes and with the widest readings, and the plot keeps the rest.
    void sourceMeterPanelFitsTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        for (QSize size : {QSize(1280, 800), QSize(1500, 900), QSize(1800, 960)})
            QTest::newRow(qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()))) << size;
    }
    void sourceMeterPanelFitsTheWindow()
    {
        QFETCH(QSize, size);
        clearConfigFolder();
        Window win(size);
        win.w.findChild<QToolButton *>(QStringLiteral("toolButtonSourceMeter"))->click();
        SourceMeterForm *panel = win.w.sourceMeterForm();
        QCOMPARE(win.w.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetApp"))->currentWidget(),
                 static_cast<QWidget *>(panel));
        win.settle();
        win.save(QStringLiteral("main-window-sourcemeter-%1x%2.png").arg(size.width()).arg(size.height()));
        SourceMeterFormProbe p(*panel);
        for (const char *model : {"Keithley2450", "Keithley2636"}) {
            for (const char *mode : {"源电压", "源电流"}) {
                p.model()->setCurrentText(QString::fromLatin1(model));
                p.sourceMode()->setCurrentText(QString::fromUtf8(mode));
                win.settle();
                checkSourceMeterLeftColumnFits(*panel);
                if (QTest::currentTestFailed())
                    return;
                panel->showReading(widestReading(p.sourceMode()->currentIndex() == 1));
                win.settle();
                checkSourceMeterLeftColumnFits(*panel);
                if (QTest::currentTestFailed())
                    return;
            }
        }
        // The "设置成功" feedback of both apply buttons moves nothing out of view.
        for (QLabel *feedback : panel->findChildren<QLabel *>(QStringLiteral("ApplySuccessFeedback")))
            feedback->show();
        win.settle();
        win.save(QStringLiteral("main-window-sourcemeter-%1x%2-2636.png").arg(size.width()).arg(size.height()));
        checkSourceMeterLeftColumnFits(*panel);
        if (QTest::currentTestFailed())
            return;
        // The column keeps the width it needs; what the page has beyond it
        // goes to the plot side.
        auto *splitter = panel->findChild<QSplitter *>(QStringLiteral("SourceMeterSplitter"));
        QVERIFY(splitter);
        auto *scroll = qobject_cast<QScrollArea *>(splitter->widget(0));
        QVERIFY(scroll && scroll->widget());
        const int needed = scroll->widget()->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width();
        QVERIFY2(splitter->sizes().at(0) <= needed + 32,
                 qPrintable(QStringLiteral("column pane %1 px, needs %2 px").arg(splitter->sizes().at(0)).arg(needed)));
        // Under the plot the sweep results keep their header and a few rows in
        // view, and the export button is whole.
        auto *table = panel->findChild<QTableWidget *>(QStringLiteral("tableSweepResults"));
        QVERIFY(table);
        const int rows = (table->viewport()->height()) / table->verticalHeader()->defaultSectionSize();
        QVERIFY2(rows >= 2, qPrintable(QStringLiteral("results table shows %1 rows").arg(rows)));
        auto *exportButton = panel->findChild<QPushButton *>(QStringLiteral("buttonExportSweep"));
        QVERIFY(exportButton);
        QCOMPARE(exportButton->visibleRegion().boundingRect().size(), exportButton->size());
    }

    // The window at 1280 x 800 with a peak, a valley and an FWHM marked on
    // the spectrum shown; with ORVANTA_SCREENSHOT_DIR set the picture is
    // kept there.
    void markedSpectrumInTheWindow()
    {
        Window win(QSize(1280, 800));
        win.page->stopDemoRefresh();
        win.page->generateDemoSpectrum();
        OrvantaPlot *plot = win.page->plot();
        plot->xAxis->setRange(380, 720);
        plot->yAxis->setRange(-1000, 24000);
        win.page->markFwhm(0, 550);
        win.page->markPeak(0, 452);
        win.page->markValley(0, 498);
        win.page->findChild<QComboBox *>(QStringLiteral("toolsCursorComboBox"))->setCurrentText(QStringLiteral("DEMO"));
        plot->replot();
        win.settle();
        QCOMPARE(plot->itemCount(), 3 + 2 + 2 + 1);   // cursor, base line; FWHM area and text; 3 marker lines
        win.save(QStringLiteral("main-window-markers-1280.png"));
    }
};

ORV_TEST_MAIN(TestSpectrumPageLayout)
#include "tst_spectrumpagelayout.moc"
