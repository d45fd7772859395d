/*
 * Checks the main window as it is built, with no spectrometer found, and the small services its
 * pages call. Each slot constructs its own MainWindow, usually unshown, and finds widgets by
 * object name through findChild, so renaming an object in the form breaks these checks even when
 * the window still looks right. A ScriptedModal in scope records box requests rather than showing
 * them, so counts and texts of boxes can be compared. The source-meter run lease from the owner
 * registry is taken and released to steer when warning boxes may appear. ModalUi's unattended mode
 * is reset at the end of each slot that sets it, because that state outlives the window.
 */
#include "app/AppLook.h"
#include "app/AppPaths.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/RuntimeLog.h"
#include "tests/support/ScriptedModal.h"
#include "tests/support/SignalWait.h"
#include "sourcemeter/SourceMeterForm.h"
#include "sourcemeter/SourceMeterOwnerRegistry.h"
#include "tests/support/LogCapture.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "tests/support/TestMain.h"
#include "mainwindow/WindowFitting.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <csignal>

// The main window as built, before any device: its form, object names,
// navigation, tool bar, top tool area, status bar, the runtime log window
// and message routing, toasts, screen fitting and the small services the
// pages call.
namespace {

// Searches all descendants of the widget for an object of type T with this exact name. When none
// matches both, the result is null, and the callers dereference it directly.
template <typename T>
T *child(QWidget *w, const QString &name)
{
    return w->findChild<T *>(name);
}

// QIcon has no equality operator, so icons are compared as 26×26 images rendered from them. That
// is the tool bar's icon size, and every comparison uses the same size so the result does not
// depend on the sizes each icon was built with.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(26, 26)).toImage();
}

// Empty parts are dropped, so an empty log gives an empty list and a trailing newline adds no
// entry. The size checks in the slots below rely on this.
QStringList logLines(MainWindow &w)
{
    return w.runtimeLogView()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// QtTest runs each private slot as one test function. initTestCase runs once before the first of
// them, and a slot named X_data supplies the rows for slot X, which then runs once for each row.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Set before any window exists, because every slot below expects a window with no
        // spectrometer and this environment variable is read by the window's device code.
        qputenv("ORVANTA_SIM_VELTRIX_DEVICES", "0");
        // Done once for the whole run, before the first MainWindow is constructed.
        registerSpectrumMetaTypes();
    }

    // Each row names an object the built form must contain and a class it must inherit. The row
    // label is the object name, so a failure report points straight at the missing widget.
    void formWidgets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        const QList<QPair<const char *, const char *>> widgets = {
            {"centralwidget", "QWidget"},
            {"topToolsFrame", "QFrame"},
            {"MainTopToolsContent", "QWidget"},
            {"groupBoxMeasure", "QGroupBox"},
            {"toolButtonExperient", "QToolButton"},
            {"toolButtonMeasure", "QToolButton"},
            {"toolButtonMeasureSingle", "QToolButton"},
            {"toolButtonMeasureDark", "QToolButton"},
            {"toolButtonMeasureReference", "QToolButton"},
            {"groupBoxOptions", "QGroupBox"},
            {"toolButtonSettings", "QToolButton"},
            {"toolButtonDisplay", "QToolButton"},
            {"groupBoxApplication", "QGroupBox"},
            {"toolButtonRadiometricCalibration", "QToolButton"},
            {"groupBoxProbeStation", "QGroupBox"},
            {"toolButtonProbeStation", "QToolButton"},
            {"RightButtonGroupHost", "QFrame"},
            {"frameAppName", "QFrame"},
            {"toolButtonSpectrum", "QToolButton"},
            {"toolButtonTimeSeries", "QToolButton"},
            {"toolButtonEQE", "QToolButton"},
            {"toolButtonLEDLifeTest", "QToolButton"},
            {"toolButtonSourceMeter", "QToolButton"},
            {"toolButtonDevice", "QToolButton"},
            {"checkBoxProgectSetting", "QCheckBox"},
            {"checkBoxSMUSetting", "QCheckBox"},
            {"toolButtonAppTools", "QToolButton"},
            {"stackedWidgetApp", "QStackedWidget"},
            {"tabWidgetApplication", "QTabWidget"},
            {"menubar", "QMenuBar"},
            {"MainTopToolsScrollArea", "QScrollArea"},
            {"DemoSpectrumHint", "QLabel"},
            {"MainRuntimeLogBtn", "QToolButton"},
            {"MainStatusBar", "QStatusBar"},
            {"HardwareStatusGroup", "QWidget"},
            {"StatusSpectrometer", "QLabel"},
            {"StatusSourceMeter", "QLabel"},
            {"StatusProbeStation", "QLabel"},
            {"StatusTec", "QLabel"},
            {"StatusCompanyName", "QLabel"},
        };
        // The C strings are plain ASCII object and class names, so fromLatin1 reads them
        // unchanged.
        for (const auto &[name, className] : widgets)
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className);
    }
    void formWidgets()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        MainWindow w;
        // QObject as the type means the name alone decides the match. inherits() then also accepts
        // a subclass of the expected class, so a widget may be replaced by a derived type without
        // failing.
        QObject *found = w.findChild<QObject *>(name);
        QVERIFY2(found, qPrintable(name));
        // The failure message is the class actually found, not the one expected.
        QVERIFY2(found->inherits(qPrintable(className)), found->metaObject()->className());
    }

    void formSettings()
    {
        MainWindow w;
        QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
        // Construction alone must leave the window hidden. Slots that need real geometry call
        // show() themselves.
        QVERIFY(!w.isVisible());   // shown by the bring-up, not by construction
        auto *stack = child<QStackedWidget>(&w, QStringLiteral("stackedWidgetApp"));
        // Ignored in both directions makes the stack take whatever space the layout gives it,
        // regardless of its pages' size hints, so a large page cannot push the window bigger.
        QCOMPARE(stack->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
        QCOMPARE(stack->sizePolicy().verticalPolicy(), QSizePolicy::Ignored);
        auto *tabs = child<QTabWidget>(&w, QStringLiteral("tabWidgetApplication"));
        QVERIFY(tabs->isHidden());
        // West puts the tabs along the left edge. The tab widget starts both hidden and empty.
        QCOMPARE(tabs->tabPosition(), QTabWidget::West);
        QCOMPARE(tabs->count(), 0);
        // Read before the window is shown, so this is the width given at construction, not one
        // chosen by a layout pass.
        QCOMPARE(child<QMenuBar>(&w, QStringLiteral("menubar"))->geometry().width(), 1200);
        QCOMPARE(w.statusBar()->objectName(), QStringLiteral("MainStatusBar"));
        QCOMPARE(w.mainStatusBar(), w.statusBar());
        // The replaced status bar is only gone once pending DeferredDelete events have been
        // delivered. Without this call the null check below could still find it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!w.findChild<QStatusBar *>(QStringLiteral("statusbar")));   // the form's bar is replaced
        auto *frame = child<QFrame>(&w, QStringLiteral("frameAppName"));
        QCOMPARE(frame->minimumWidth(), 103);
        QCOMPARE(frame->maximumWidth(), 106);
        // MenuButtonPopup splits each button in two: the main part acts on a click and the arrow
        // part opens the button's menu.
        for (const char *popup : {"toolButtonExperient", "toolButtonMeasure", "toolButtonRadiometricCalibration"})
            QCOMPARE(child<QToolButton>(&w, QString::fromLatin1(popup))->popupMode(), QToolButton::MenuButtonPopup);
        QVERIFY(child<QCheckBox>(&w, QStringLiteral("checkBoxProgectSetting"))->isChecked());
    }

    // Object name against expected caption. The captions hold non-ASCII text, so they are read
    // with fromUtf8 while the names use fromLatin1.
    void captions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        const QList<QPair<const char *, const char *>> captions = {
            {"toolButtonExperient", "项目"},       {"toolButtonMeasure", "开始"},
            {"toolButtonMeasureSingle", "单次"},   {"toolButtonMeasureDark", "暗背景"},
            {"toolButtonMeasureReference", "白参考"}, {"toolButtonSettings", "系统设置"},
            {"toolButtonDisplay", "显示"},         {"toolButtonRadiometricCalibration", "辐射定标"},
            {"toolButtonProbeStation", "探针台"},  {"toolButtonSpectrum", "光谱"},
            {"toolButtonTimeSeries", "时序"},      {"toolButtonEQE", "EQE"},
            {"toolButtonLEDLifeTest", "寿命"},     {"toolButtonSourceMeter", "源表"},
            {"toolButtonDevice", "设备"},          {"toolButtonAppTools", "工具箱"},
        };
        for (const auto &[name, caption] : captions)
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(caption);
    }
    void captions()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        MainWindow w;
        QCOMPARE(child<QToolButton>(&w, name)->text(), caption);
        // These checks do not depend on the row. They repeat for every row: all four group boxes
        // have empty titles, and the two checkboxes have fixed texts.
        for (const char *group : {"groupBoxMeasure", "groupBoxOptions", "groupBoxApplication", "groupBoxProbeStation"})
            QVERIFY(child<QGroupBox>(&w, QString::fromLatin1(group))->title().isEmpty());
        QCOMPARE(child<QCheckBox>(&w, QStringLiteral("checkBoxProgectSetting"))->text(), QStringLiteral("仪表参数"));
        QCOMPARE(child<QCheckBox>(&w, QStringLiteral("checkBoxSMUSetting"))->text(), QStringLiteral("源表参数"));
    }

    void navigationColumn()
    {
        MainWindow w;
        const QStringList navigation = {"toolButtonSpectrum",   "toolButtonTimeSeries",  "toolButtonEQE",
                                        "toolButtonLEDLifeTest", "toolButtonSourceMeter", "toolButtonDevice"};
        for (const QString &name : navigation) {
            auto *b = child<QToolButton>(&w, name);
            // Size equal to minimum size means each navigation button is exactly 84×72 at
            // construction, before any layout.
            QCOMPARE(b->size(), QSize(84, 72));
            QCOMPARE(b->minimumSize(), QSize(84, 72));
            QCOMPARE(b->iconSize(), QSize(28, 28));
            QVERIFY2(!b->icon().isNull(), qPrintable(name));
            // The dynamic property is read back as a string. A bool true would also pass, because
            // QVariant converts true to "true".
            QCOMPARE(b->property("appNav").toString(), QStringLiteral("true"));
            QVERIFY(b->isCheckable());
            QVERIFY(!b->autoRaise());
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        }

        auto *spectrum = child<QToolButton>(&w, QStringLiteral("toolButtonSpectrum"));
        // All navigation buttons share one QButtonGroup. Because it is exclusive, checking one
        // button unchecks the others.
        QButtonGroup *group = spectrum->group();
        QVERIFY(group);
        QVERIFY(group->exclusive());
        // The ids do not follow the order of the list above. For example EQE has id 1 although the
        // time-series button comes before it, and the radiometric calibration button from the tool
        // bar also belongs to the group, with id 4.
        const QList<QPair<QString, int>> ids = {
            {"toolButtonSpectrum", 0},   {"toolButtonEQE", 1},
            {"toolButtonLEDLifeTest", 2}, {"toolButtonTimeSeries", 3},
            {"toolButtonRadiometricCalibration", 4}, {"toolButtonSourceMeter", 5},
            {"toolButtonDevice", 6},
        };
        for (const auto &[name, id] : ids)
            QCOMPARE(group->id(child<QToolButton>(&w, name)), id);
        QVERIFY(child<QToolButton>(&w, QStringLiteral("toolButtonRadiometricCalibration"))->isCheckable());
        QVERIFY(spectrum->isChecked());
        // Clicking EQE changes the group's checked button even without a spectrometer, although no
        // EQE page is built then.
        child<QToolButton>(&w, QStringLiteral("toolButtonEQE"))->click();
        QVERIFY(!spectrum->isChecked());

        // Hidden at construction, whereas the app-name frame is visible and styled by its own
        // sheet.
        QVERIFY(child<QToolButton>(&w, QStringLiteral("toolButtonAppTools"))->isHidden());
        QVERIFY(child<QCheckBox>(&w, QStringLiteral("checkBoxProgectSetting"))->isHidden());
        QVERIFY(child<QCheckBox>(&w, QStringLiteral("checkBoxSMUSetting"))->isHidden());
        QVERIFY(!child<QFrame>(&w, QStringLiteral("frameAppName"))->isHidden());
        QVERIFY(!child<QFrame>(&w, QStringLiteral("frameAppName"))->styleSheet().isEmpty());
    }

    void viewModeMenu()
    {
        MainWindow w;
        QMenu *menu = child<QToolButton>(&w, QStringLiteral("toolButtonAppTools"))->menu();
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        // The tools menu has exactly two actions, and the first one is disabled.
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("纯净模式"));
        QVERIFY(!actions[0]->isEnabled());
        QAction *reading = actions[1];
        QCOMPARE(reading->text(), QStringLiteral("阅读模式"));
        // The icon before toggling is kept, so the second toggle can be compared with that image
        // rather than with a resource path.
        const QImage book = iconImage(reading->icon());
        reading->toggle();
        QCOMPARE(reading->text(), QStringLiteral("退出阅读模式"));
        // While reading mode is on, both the text and the icon change to those for leaving it.
        // Toggling again restores both.
        QCOMPARE(iconImage(reading->icon()), iconImage(QIcon(QStringLiteral(":/images/normal_mode.svg"))));
        reading->toggle();
        QCOMPARE(reading->text(), QStringLiteral("阅读模式"));
        QCOMPARE(iconImage(reading->icon()), book);
    }

    void toolBar()
    {
        MainWindow w;
        auto *measure = child<QToolButton>(&w, QStringLiteral("toolButtonMeasure"));
        QCOMPARE(measure->text(), QStringLiteral("开始"));
        QCOMPARE(measure->property("state").toString(), QStringLiteral("start"));
        // At idle the measure button shows measure_stop.svg, and setMeasureRunningIcon switches it
        // to measure_start.svg. This pairing is fixed here by pixel comparison.
        QCOMPARE(iconImage(measure->icon()), iconImage(QIcon(QStringLiteral(":/images/measure_stop.svg"))));
        QVERIFY(iconImage(measure->icon()) != iconImage(QIcon(QStringLiteral(":/images/measure_start.svg"))));
        w.setMeasureRunningIcon();
        QCOMPARE(iconImage(measure->icon()), iconImage(QIcon(QStringLiteral(":/images/measure_start.svg"))));
        // Put back to idle, so the loop below finds measure_stop.svg on the measure button.
        w.setMeasureIdleIcon();

        const QList<QPair<QString, QString>> icons = {
            {"toolButtonExperient", ":/images/experiment.svg"},
            {"toolButtonMeasureSingle", ":/images/measure_single.svg"},
            {"toolButtonMeasureDark", ":/images/dark.svg"},
            {"toolButtonMeasureReference", ":/images/reference.svg"},
            {"toolButtonSettings", ":/images/settings.svg"},
            {"toolButtonDisplay", ":/images/visible.svg"},
            {"toolButtonRadiometricCalibration", ":/images/radiometric_calibration.svg"},
            {"toolButtonProbeStation", ":/images/external_devices.svg"},
            {"toolButtonMeasure", ":/images/measure_stop.svg"},
        };
        // The first button's sheet becomes the reference, and every other button must match it
        // exactly, so all nine tool bar buttons share one sheet.
        QString sheet;
        for (const auto &[name, icon] : icons) {
            auto *b = child<QToolButton>(&w, name);
            QCOMPARE(b->iconSize(), QSize(26, 26));
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QCOMPARE(b->property("mainToolbar").toString(), QStringLiteral("true"));
            QVERIFY(b->autoRaise());
            QCOMPARE(iconImage(b->icon()), iconImage(QIcon(icon)));
            if (sheet.isEmpty())
                sheet = b->styleSheet();
            QCOMPARE(b->styleSheet(), sheet);
        }
        // The length of 542 characters, together with the fixed start and end, pins the whole
        // sheet. Any edit to it, even whitespace, fails here.
        QCOMPARE(sheet.size(), 542);
        QVERIFY(sheet.startsWith(QLatin1String("QToolButton {background: transparent;")));
        QVERIFY(sheet.endsWith(QLatin1String("QToolButton::menu-arrow {image: url(:/images/arrow_down.svg);width: 10px;}")));
    }

    void acquisitionAndExperimentMenus()
    {
        MainWindow w;
        QMenu *acquisition = child<QToolButton>(&w, QStringLiteral("toolButtonMeasure"))->menu();
        QCOMPARE(acquisition->actions().size(), 2);
        QAction *continuous = acquisition->actions()[0];
        QAction *single = acquisition->actions()[1];
        QCOMPARE(continuous->text(), QStringLiteral("连续"));
        QCOMPARE(single->text(), QStringLiteral("单次"));
        // Continuous is the mode at construction, and the two actions behave as an exclusive pair.
        QVERIFY(continuous->isChecked());
        QVERIFY(!single->isChecked());
        QCOMPARE(w.acquisitionMode(), int(SpectrumCommon::MM_CONTINUE));
        single->trigger();
        QVERIFY(single->isChecked());
        QVERIFY(!continuous->isChecked());
        QCOMPARE(w.acquisitionMode(), int(SpectrumCommon::MM_SINGLE));
        // Selecting a mode from code must update the action check marks too, not only the stored
        // mode.
        w.selectAcquisitionMode(SpectrumCommon::MM_CONTINUE);
        QVERIFY(continuous->isChecked());
        QVERIFY(!single->isChecked());
        QCOMPARE(w.acquisitionMode(), int(SpectrumCommon::MM_CONTINUE));
        w.selectAcquisitionMode(SpectrumCommon::MM_STOP);   // anything but continuous picks single
        QCOMPARE(w.acquisitionMode(), int(SpectrumCommon::MM_SINGLE));
        // With no device the acquisition state reports MS_IDLE. acquisitionMode and
        // isAcquisitionIdle both return int, hence the casts.
        QCOMPARE(w.isAcquisitionIdle(), int(SpectrumCommon::MS_IDLE));

        QMenu *experiment = child<QToolButton>(&w, QStringLiteral("toolButtonExperient"))->menu();
        const QList<QAction *> entries = experiment->actions();
        // Four entries: new, open, a separator, and the current-path entry. The path entry stays
        // disabled while no experiment is current.
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[0]->text(), QStringLiteral("新建"));
        QCOMPARE(entries[1]->text(), QStringLiteral("打开"));
        QVERIFY(entries[2]->isSeparator());
        QCOMPARE(entries[3]->text(), QStringLiteral("当前路径：无"));
        QCOMPARE(entries[3]->toolTip(), QStringLiteral("在资源管理器中打开当前项目目录"));
        QVERIFY(!entries[3]->isEnabled());

        QMenu *calibration = child<QToolButton>(&w, QStringLiteral("toolButtonRadiometricCalibration"))->menu();
        QCOMPARE(calibration->actions().size(), 1);
        QCOMPARE(calibration->actions()[0]->text(), QStringLiteral("信息表"));

        {
            // The hold disables the measure and single buttons for as long as the returned object
            // lives. Leaving the block destroys it, and the buttons are enabled again.
            const MeasureButtonsHold hold = w.holdMeasureButtons();
            QVERIFY(!child<QToolButton>(&w, QStringLiteral("toolButtonMeasure"))->isEnabled());
            QVERIFY(!child<QToolButton>(&w, QStringLiteral("toolButtonMeasureSingle"))->isEnabled());
        }
        QVERIFY(child<QToolButton>(&w, QStringLiteral("toolButtonMeasureSingle"))->isEnabled());
    }

    void topToolArea()
    {
        MainWindow w;
        auto *area = child<QScrollArea>(&w, QStringLiteral("MainTopToolsScrollArea"));
        auto *content = child<QWidget>(&w, QStringLiteral("MainTopToolsContent"));
        QCOMPARE(area->widget(), content);
        // The vertical bar is never shown, while the horizontal one appears only when the tool
        // groups are wider than the window. Being widget-resizable, the area stretches the content
        // to its own size.
        QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QVERIFY(area->widgetResizable());
        auto *frameLayout = qobject_cast<QHBoxLayout *>(child<QFrame>(&w, QStringLiteral("topToolsFrame"))->layout());
        QVERIFY(frameLayout);
        // The scroll area is the frame layout's first item and the demo hint its second, so the
        // hint sits to the right of the tool groups.
        QCOMPARE(frameLayout->indexOf(area), 0);
        auto *hint = child<QLabel>(&w, QStringLiteral("DemoSpectrumHint"));
        QCOMPARE(frameLayout->indexOf(hint), 1);
        QVERIFY(hint->isHidden());
        QCOMPARE(hint->text(), QStringLiteral("模拟光谱"));
        QCOMPARE(hint->height(), 22);
        QCOMPARE(frameLayout->contentsMargins(), QMargins(8, 4, 0, 4));
        QCOMPARE(frameLayout->spacing(), 8);
        for (const char *group : {"groupBoxMeasure", "groupBoxOptions", "groupBoxApplication", "groupBoxProbeStation"}) {
            auto *box = child<QGroupBox>(&w, QString::fromLatin1(group));
            QVERIFY(box->isFlat());
            QCOMPARE(box->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        }
        auto *log = child<QToolButton>(&w, QStringLiteral("MainRuntimeLogBtn"));
        // The log button lives in the right-hand button host, not inside the scrolled tool
        // content, so scrolling the tools never moves it.
        QCOMPARE(log->parentWidget(), child<QFrame>(&w, QStringLiteral("RightButtonGroupHost")));

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Laid out again after showing, so the size hints used below come from a window with real
        // geometry.
        w.relayoutTopTools();
        const int extent = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // The height is the scroll bar extent plus the content's hint plus 2, which leaves room
        // for the horizontal bar below the tools without covering them. For example, an extent of
        // 16 and a hint of 80 give 98. Equal minimum and maximum make it a fixed height.
        QCOMPARE(area->height(), extent + content->sizeHint().height() + 2);
        QCOMPARE(area->minimumHeight(), area->maximumHeight());
    }

    void statusBarChips()
    {
        MainWindow w;
        const QList<QPair<QString, QString>> initial = {
            {"StatusSpectrometer", "无"},
            {"StatusSourceMeter", "源表：无"},
            {"StatusProbeStation", "探针台：无"},
            {"StatusTec", "TEC制冷：无"},
        };
        for (const auto &[name, plain] : initial) {
            auto *chip = child<QLabel>(&w, name);
            // The chip text is rich text with colour markup, so the plain wording is kept in
            // accessibleDescription, and the checks compare that instead.
            QCOMPARE(chip->accessibleDescription(), plain);
            QCOMPARE(chip->property("connected").toBool(), false);
            QCOMPARE(chip->textFormat(), Qt::RichText);
        }
        // Three separators for four chips, one between each pair of neighbours.
        QCOMPARE(child<QWidget>(&w, QStringLiteral("HardwareStatusGroup"))
                     ->findChildren<QLabel *>(QStringLiteral("HardwareStatusSeparator"))
                     .size(),
                 3);
        QCOMPARE(child<QLabel>(&w, QStringLiteral("StatusCompanyName"))->text(), QCoreApplication::organizationName());
    }

    void statusChipStates()
    {
        MainWindow w;
        auto *chip = child<QLabel>(&w, QStringLiteral("StatusProbeStation"));
        // An empty name and a blank port give the grey no-device chip, marked disconnected. The
        // accessible name falls back to a fixed word, and the tooltip to the no-device text.
        w.setStatusChip(chip, QString(), QStringLiteral("  "), QString());
        QVERIFY(chip->text().contains(QLatin1String("color:#98A2B3")));
        QVERIFY(chip->text().contains(QStringLiteral(">无<")));
        QCOMPARE(chip->property("connected").toBool(), false);
        QCOMPARE(chip->accessibleName(), QStringLiteral("序列号"));
        QCOMPARE(chip->toolTip(), QStringLiteral("无"));

        // The name is HTML-escaped only inside the rich text (a<b becomes a&lt;b). The tooltip,
        // accessible description and accessible name keep the raw name, joined to the port by a
        // full-width colon.
        w.setStatusChip(chip, QStringLiteral("a<b"), QStringLiteral("COM3"), QString());
        QVERIFY(chip->text().contains(QLatin1String("color:#2563A6")));
        QVERIFY(chip->text().contains(QLatin1String("a&lt;b")));
        QCOMPARE(chip->property("connected").toBool(), true);
        QCOMPARE(chip->toolTip(), QStringLiteral("a<b：COM3"));
        QCOMPARE(chip->accessibleDescription(), QStringLiteral("a<b：COM3"));
        QCOMPARE(chip->accessibleName(), QStringLiteral("a<b状态"));

        // A non-empty detail argument replaces the name-and-port tooltip.
        w.setStatusChip(chip, QStringLiteral("探针台"), QStringLiteral("COM3"), QStringLiteral("详细"));
        QCOMPARE(chip->toolTip(), QStringLiteral("详细"));
        w.setStatusChip(nullptr, QString(), QString(), QString());   // ignored

        // The model text is trimmed before it is shown, and a missing serial is shown as the
        // no-device word after "SN:".
        w.onSourceMeterIdentityChanged(true, QStringLiteral(" 2450 "), QString());
        QCOMPARE(child<QLabel>(&w, QStringLiteral("StatusSourceMeter"))->accessibleDescription(),
                 QStringLiteral("源表：2450 / SN:无"));
        // The port is trimmed too. A disconnect resets the chip to its no-device text even though
        // a port is passed.
        w.onProbeConnectionChanged(true, QStringLiteral(" ttyUSB0 "));
        QCOMPARE(chip->accessibleDescription(), QStringLiteral("探针台：ttyUSB0"));
        w.onProbeConnectionChanged(false, QStringLiteral("ttyUSB0"));
        QCOMPARE(chip->accessibleDescription(), QStringLiteral("探针台：无"));
    }

    void runtimeLogWindow()
    {
        MainWindow w;
        auto *button = child<QToolButton>(&w, QStringLiteral("MainRuntimeLogBtn"));
        QCOMPARE(button->text(), QStringLiteral("日志"));
        QCOMPARE(button->toolTip(), QStringLiteral("打开指令与速度检测日志"));
        QCOMPARE(button->minimumWidth(), 72);
        QCOMPARE(button->height(), 34);
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

        // The log window exists from construction but stays hidden until the button is clicked,
        // and it then opens non-modal.
        QDialog *window = w.runtimeLogWindow();
        QVERIFY(!window->isVisible());
        button->click();
        QVERIFY(window->isVisible());
        QVERIFY(!window->isModal());
        QCOMPARE(window->windowTitle(), QStringLiteral("日志 - 指令与速度检测"));
        // The size comes from RuntimeLog::windowSize over the primary screen's available area, so
        // the check holds on any screen.
        QCOMPARE(window->size(), RuntimeLog::windowSize(QGuiApplication::primaryScreen()->availableGeometry()));

        QPlainTextEdit *view = w.runtimeLogView();
        QVERIFY(view->isReadOnly());
        QCOMPARE(view->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(view->placeholderText(), QStringLiteral("设备指令、源表日志和 EQE 步进速度检测会显示在这里。"));

        auto *copyAll = [&] {
            for (QPushButton *b : window->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("复制全部"))
                    return b;
            return static_cast<QPushButton *>(nullptr);
        }();
        QVERIFY(copyAll);
        // The clipboard is seeded first, so copying an empty log is shown to overwrite it with
        // empty text rather than leave it alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
        copyAll->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());

        // Level 1 is written as WARN, and logRuntimeInfo writes INFO. Each line is "[hh:mm:ss.zzz]
        // [LEVEL] [source] message", with a millisecond timestamp.
        w.appendRuntimeLog(1, QStringLiteral("探针台"), QStringLiteral("继电器未响应"));
        w.logRuntimeInfo(QStringLiteral("系统"), QStringLiteral("就绪"));
        const QStringList lines = logLines(w);
        QCOMPARE(lines.size(), 2);
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[WARN\\] \\[探针台\\] 继电器未响应$"))
                    .match(lines[0])
                    .hasMatch());
        QVERIFY(lines[1].endsWith(QStringLiteral("[INFO] [系统] 就绪")));
        copyAll->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), view->toPlainText());

        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("清空"))
                b->click();
        }
        QVERIFY(view->toPlainText().isEmpty());
        // Logged after clearing, so the reopened window must show exactly this one line. Closing
        // only hides the window.
        w.logRuntimeInfo(QStringLiteral("系统"), QStringLiteral("after"));
        for (QPushButton *b : window->findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("关闭"))
                b->click();
        }
        QVERIFY(!window->isVisible());
        button->click();
        QVERIFY(window->isVisible());
        QCOMPARE(logLines(w).size(), 1);   // closing keeps the text
    }

    void runtimeLogKeepsTheLast5000Lines()
    {
        MainWindow w;
        for (int i = 1; i <= 5001; ++i)
            w.logRuntimeInfo(QStringLiteral("系统"), QString::number(i));
        const QStringList lines = logLines(w);
        QCOMPARE(lines.size(), 5000);
        QVERIFY(lines.first().endsWith(QLatin1String("] 2")));
        QVERIFY(lines.last().endsWith(QLatin1String("] 5001")));
    }

    // Before the window is shown a warning becomes a line of the main log;
    // once shown it is a box. Source meters and the probe station never box.
    void routingBeforeAndAfterShow()
    {
        ScriptedModal modal;
        MainWindow w;
        // Before show, the warning goes to qWarning with a start-up prefix instead of a box.
        // ignoreMessage both requires that message and keeps it out of the output, and the slot
        // fails if it never arrives.
        QTest::ignoreMessage(QtWarningMsg, "[STARTUP] 已抑制启动阶段警告弹窗: [光谱] 未发现暗背景数据");
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("光谱"), QStringLiteral("未发现暗背景数据"));
        QCOMPARE(modal.count(), 0);
        QVERIFY(logLines(w).last().contains(QStringLiteral("[WARN] [光谱] 未发现暗背景数据")));

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Once the window is exposed an error becomes a box with no parent, titled as a warning,
        // with a single Yes button. Its text is the source in brackets, a newline, then the
        // message.
        w.onLogMessage(SpectrumCommon::LOG_ERROR, QStringLiteral("EQE"), QStringLiteral("源表无响应"));
        QCOMPARE(modal.count(), 1);
        const ModalUi::Request box = modal.last();
        QCOMPARE(box.kind, ModalUi::Kind::Warning);
        QCOMPARE(box.parent, nullptr);
        QCOMPARE(box.title, QStringLiteral("警告"));
        QCOMPARE(box.text, QStringLiteral("[EQE]\n源表无响应"));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
        QCOMPARE(box.defaultButton, QMessageBox::Yes);
        // The boxed error's own runtime log line is tagged INFO, not ERROR.
        QVERIFY(logLines(w).last().contains(QStringLiteral("[INFO] [EQE] 源表无响应")));

        // The probe-station source, a source tag starting with "smu-", and an INFO message never
        // box. The log grows from 2 lines to 5: one from before show, the boxed error, and these
        // three.
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("探针台"), QStringLiteral("x"));
        w.onLogMessage(SpectrumCommon::LOG_ERROR, QStringLiteral("smu-2450-ABC"), QStringLiteral("y"));
        w.onLogMessage(SpectrumCommon::LOG_INFO, QStringLiteral("光谱"), QStringLiteral("z"));
        QCOMPARE(modal.count(), 1);
        QCOMPARE(logLines(w).size(), 5);
    }

    // While a run drives the source meter (it holds the run lease) a warning
    // box would wait for the operator inside that run with its output on:
    // the lines reach the runtime log at once, the box waits until the run
    // has let go and then tells them all in one box (a repeated line once).
    // Without an operator (termination, a run that ends the program) no box
    // at all: the log file and the runtime log say it.
    void warningsWaitForTheRunThatDrivesTheSourceMeter()
    {
        ScriptedModal modal;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Taking the lease stands in for a running life test that drives the source meter.
        // Warnings arriving while it is held are logged but not boxed.
        QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("LifeTest")));
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("VX000001"), QStringLiteral("源表电压/电流读取失败: 超时"));
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("时序"), QStringLiteral("时序采集请求未发送"));
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("时序"), QStringLiteral("时序采集请求未发送"));
        // Gives a queued box time to appear, so a box count of zero means the warnings really were
        // held.
        SignalWait::waitMs(300);
        QCOMPARE(modal.count(), 0);
        // Three warnings but two held entries: the repeated time-series line is kept once, with a
        // count.
        QCOMPARE(w.heldWarningCount(), 2);
        QVERIFY(logLines(w).last().contains(QStringLiteral("[WARN] [时序] 时序采集请求未发送")));
        releaseSourceMeterRun(QStringLiteral("LifeTest"));
        QVERIFY(SignalWait::waitUntil([&] { return modal.count() > 0; }, 3000));
        SignalWait::waitMs(300);
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().title, QStringLiteral("警告"));
        // The held entries are joined by a blank line, and a repeated one ends with its count,
        // here 2.
        QCOMPARE(modal.last().text, QStringLiteral("[VX000001]\n源表电压/电流读取失败: 超时\n\n[时序]\n时序采集请求未发送（共 2 次）"));
        QCOMPARE(w.heldWarningCount(), 0);

        // Held, then the operator leaves: the held lines go to the log file.
        QVERIFY(tryAcquireSourceMeterRun(QStringLiteral("EQE")));
        // Held before unattended mode starts. It must still reach the log file once the lease is
        // released, not be lost.
        w.onLogMessage(SpectrumCommon::LOG_ERROR, QStringLiteral("EQE"), QStringLiteral("光谱帧等待超时"));
        LogCapture log;
        // With a reason set, held warnings are written to qWarning with an UNATTENDED prefix and
        // that reason instead of being boxed. The box count stays at 1.
        ModalUi::setUnattended(QStringLiteral("termination"));
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("EQE"), QStringLiteral("批量测量未完成"));
        releaseSourceMeterRun(QStringLiteral("EQE"));
        QVERIFY(SignalWait::waitUntil([&] { return w.heldWarningCount() == 0; }, 3000));
        // Cleared so later slots can show boxes again, because this state outlives the window.
        ModalUi::setUnattended(QString());
        QCOMPARE(modal.count(), 1);
        QVERIFY2(log.has(QtWarningMsg, QStringLiteral("[UNATTENDED] 未弹出警告(termination): [EQE] 批量测量未完成")),
                 qPrintable(log.messages().join(QLatin1Char('\n'))));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("[UNATTENDED] 未弹出警告(termination): [EQE] 光谱帧等待超时")));
        QVERIFY(logLines(w).last().contains(QStringLiteral("[WARN] [EQE] 批量测量未完成")));
    }

    // One warning box at a time: what warns while it is open (a time series
    // warning at every tick) is told in one box after it, not in boxes
    // stacked inside it.
    void warningsWhileABoxIsOpenComeAfterIt()
    {
        ScriptedModal modal;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // -1 means the fallback never ran for the first box. Otherwise it records how many boxes
        // had been requested by the end of the first box.
        int inside = -1;
        // The fallback answers every box request. While answering the first one it raises three
        // more warnings, as a timer tick would while a box is open.
        modal.setFallback([&](const ModalUi::Request &) {
            if (modal.count() == 1) {
                for (int i = 0; i < 3; ++i)
                    w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("VX000001"),
                                   QStringLiteral("时序采集请求未发送，请检查光谱仪连接"));
                inside = modal.count();
            }
            ModalUi::Response r;
            r.button = QMessageBox::Yes;
            return r;
        });
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("VX000001"), QStringLiteral("未发现监测点"));
        // Still 1, so none of the three warnings opened a box nested inside the first.
        QCOMPARE(inside, 1);
        QVERIFY(SignalWait::waitUntil([&] { return modal.count() == 2; }, 3000));
        // They arrive afterwards as one box with a count of 3, and the wait below shows that no
        // further box follows.
        QCOMPARE(modal.last().text, QStringLiteral("[VX000001]\n时序采集请求未发送，请检查光谱仪连接（共 3 次）"));
        SignalWait::waitMs(300);
        QCOMPARE(modal.count(), 2);
    }

    // A termination while a box waits for the operator inside a run's wait
    // (a box whose buttons cannot be escaped): the box is closed without an
    // answer, the run unwinds, the exit completes, and from then on no box
    // is shown; what it would have said reaches the runtime log.
    void terminationClosesAnOpenBox()
    {
        // No ScriptedModal here, so ModalUi::custom really opens a box and runs its own event
        // loop.
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // -2 can never be an answer, so the check below shows that custom returned and what it
        // returned.
        int answer = -2;
        QTimer::singleShot(0, &w, [&] {
            // This timer is started from inside the posted call, so it fires inside the box's
            // event loop and asks for termination while the box is open.
            QTimer::singleShot(300, &w, [&] { w.requestTermination(SIGTERM); });
            answer = ModalUi::custom(nullptr, QMessageBox::Warning, QStringLiteral("EQE"), QStringLiteral("继续测量？"),
                                     {QStringLiteral("继续"), QStringLiteral("停止")}, 0);
        });
        QVERIFY(SignalWait::waitUntil([&] { return w.isShutdownDone(); }, 20000));
        // -1 means the box closed without any button chosen.
        QCOMPARE(answer, -1);
        QVERIFY(ModalUi::isUnattended());
        // Made only after the shutdown, so it records nothing unless a box is still attempted.
        // Unattended mode routes both the warning and the information call to the runtime log
        // instead.
        ScriptedModal modal;
        w.onLogMessage(SpectrumCommon::LOG_WARN, QStringLiteral("光谱"), QStringLiteral("未发现暗背景数据"));
        ModalUi::information(nullptr, QStringLiteral("提示"), QStringLiteral("数据已保存"));
        QCOMPARE(modal.count(), 0);
        QVERIFY(logLines(w).last().contains(QStringLiteral("未显示对话框: [提示] 数据已保存")));
        ModalUi::setUnattended(QString());
    }

    // A source meter's messages also go to its own file in the logs folder.
    void sourceMeterMessagesReachTheirFile()
    {
        MainWindow w;
        // The timestamp makes the source tag unique on every run, so a log file left by an earlier
        // run cannot satisfy the checks.
        const QString tag = QStringLiteral("smu-2450-W%1").arg(QDateTime::currentMSecsSinceEpoch());
        w.onLogMessage(SpectrumCommon::LOG_WARN, tag, QStringLiteral("输出已关闭"));
        w.onLogMessage(SpectrumCommon::LOG_INFO, tag, QStringLiteral("*IDN?"));
        const QString name = RuntimeLog::chosenSourceLogFileName(tag);
        QVERIFY(name.endsWith(QStringLiteral("-%1.log").arg(tag)));
        QFile file(QDir(appPaths().logsDir()).filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Each line in the source's file ends in CRLF, so two messages give exactly two "\r\n".
        // Both messages also reach the runtime log.
        QCOMPARE(text.count(QStringLiteral("\r\n")), 2);
        QVERIFY(text.contains(QStringLiteral("[WARN] [%1] 输出已关闭").arg(tag)));
        QCOMPARE(logLines(w).size(), 2);
    }

    void toastIsReused()
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // With the last argument true, the toast sits at the window's top right, 16 px in from the
        // right edge and 12 px below the top. For example, a window whose right edge is at global
        // x 1300 and a 400 px wide toast give x = 884.
        w.showToast(QStringLiteral("第一"), QStringLiteral("一"), 60000, true);
        auto *toast = w.findChild<QDialog *>(QStringLiteral("mainToastDialog"));
        QVERIFY(toast);
        QVERIFY(toast->isVisible());
        QVERIFY(!toast->isModal());
        QCOMPARE(toast->windowTitle(), QStringLiteral("第一"));
        const QPoint corner = w.mapToGlobal(QPoint(w.width(), 0));
        QCOMPARE(toast->pos(), QPoint(corner.x() - toast->width() - 16, corner.y() + 12));
        QVERIFY(toast->width() >= 380 && toast->width() <= 480);

        w.showToast(QStringLiteral("第二"), QStringLiteral("二"), 60000, false);
        // The second call reuses the same dialog, changing its title and text. With the last
        // argument false it is centred on the window.
        QCOMPARE(w.findChildren<QDialog *>(QStringLiteral("mainToastDialog")).size(), 1);
        QCOMPARE(toast->windowTitle(), QStringLiteral("第二"));
        QCOMPARE(child<QLabel>(toast, QStringLiteral("mainToastText"))->text(), QStringLiteral("二"));
        const QPoint centre = w.mapToGlobal(QPoint(w.width() / 2, w.height() / 2));
        QCOMPARE(toast->pos(), QPoint(centre.x() - toast->width() / 2, centre.y() - toast->height() / 2));

        auto *ok = child<QPushButton>(toast, QStringLiteral("mainToastOk"));
        QCOMPARE(ok->text(), QStringLiteral("确 定"));
        QCOMPARE(ok->size(), QSize(84, 30));
        ok->click();
        QVERIFY(!toast->isVisible());

        // A 50 ms duration hides the toast on its own, without a click.
        w.showToast(QStringLiteral("短"), QStringLiteral("短"), 50, false);
        QVERIFY(SignalWait::waitUntil([&] { return !toast->isVisible(); }, 5000));
    }

    void electricDarkSwitch()
    {
        MainWindow w;
        // The same native per-user store the window reads its setting from, used here to check
        // what was written.
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
        const bool before = w.electricDarkCorrectionEnabled();
        QCOMPARE(before, store.value(QStringLiteral("Spectrometer/ElectricDarkCorrection"), false).toBool());

        w.setElectricDarkCorrection(before);   // unchanged: nothing written or shown
        QVERIFY(w.runtimeLogView()->toPlainText().isEmpty());
        QVERIFY(!w.findChild<QDialog *>(QStringLiteral("mainToastDialog")));

        // A real change writes the store, adds a log line and shows a toast. sync() rereads the
        // store so the new value is seen.
        w.setElectricDarkCorrection(!before);
        store.sync();
        QCOMPARE(store.value(QStringLiteral("Spectrometer/ElectricDarkCorrection")).toBool(), !before);
        QVERIFY(logLines(w).last().contains(!before ? QStringLiteral("已启用光谱仪暗电流修正") : QStringLiteral("已关闭光谱仪暗电流修正")));
        auto *toast = w.findChild<QDialog *>(QStringLiteral("mainToastDialog"));
        QVERIFY(toast);
        QCOMPARE(toast->windowTitle(), QStringLiteral("暗电流修正已切换"));
        // Set back, so the stored value ends as it began and the fresh window below starts from
        // it.
        w.setElectricDarkCorrection(before);
        QVERIFY(w.electricDarkCorrectionEnabled() == before);

        // A fresh window starts from the stored value.
        MainWindow again;
        QCOMPARE(again.electricDarkCorrectionEnabled(), before);
    }

    void deviceMapAccessors()
    {
        MainWindow w;
        QCOMPARE(w.activeDeviceInfo(), nullptr);
        // With no device the minimum integration time is 1.0 ms and there is no radiometric
        // calibration.
        QCOMPARE(w.minimumIntegrationTimeMs(), 1.0);
        QVERIFY(!w.hasRadiometricCalibration());
        // deviceMapEntry inserts a default entry for an unknown key: empty serial, dark status
        // "未采集", and marked connected.
        DeviceEntry &b = w.deviceMapEntry(QStringLiteral("B"));
        QVERIFY(b.info.serial_number.isEmpty());
        QCOMPARE(b.darkStatus, QStringLiteral("未采集"));
        QVERIFY(b.connected);
        w.deviceMapEntry(QStringLiteral("B")).info.serial_number = QStringLiteral("B");
        w.deviceMapEntry(QStringLiteral("A")).info.serial_number = QStringLiteral("A");
        // Two entries but none activated, so there is still no active device.
        QCOMPARE(w.activeDeviceInfo(), nullptr);
        w.deviceMapEntry(QStringLiteral("B")).info.activated = true;
        QCOMPARE(w.activeDeviceInfo()->serial_number, QStringLiteral("B"));
        w.deviceMapEntry(QStringLiteral("A")).info.activated = true;
        QCOMPARE(w.activeDeviceInfo()->serial_number, QStringLiteral("A"));   // first in key order
        QCOMPARE(w.devices().size(), 2);

        // The colour window follows only the active device.
        w.onColorMeasurementWavelengthChanged(QStringLiteral("B"), 5, 9);
        QCOMPARE(w.activeDeviceInfo()->start_index, -1);   // never set
        // The colour window follows only the active device, and B is not active, so the call for B
        // changed nothing.
        w.onColorMeasurementWavelengthChanged(QStringLiteral("A"), 5, 9);
        QCOMPARE(w.activeDeviceInfo()->start_index, 5);
        QCOMPARE(w.activeDeviceInfo()->end_index, 9);

        // A disconnected device is never made active.
        w.deviceMapEntry(QStringLiteral("A")).info.activated = false;
        w.deviceMapEntry(QStringLiteral("A")).connected = false;
        // A is disconnected, so the switch is refused and B stays active. Once A is connected the
        // same call activates A and clears B's activation.
        w.onActiveSpectrometerChanged(QStringLiteral("A"));
        QCOMPARE(w.activeDeviceInfo()->serial_number, QStringLiteral("B"));
        w.deviceMapEntry(QStringLiteral("A")).connected = true;
        w.onActiveSpectrometerChanged(QStringLiteral("A"));
        QCOMPARE(w.activeDeviceInfo()->serial_number, QStringLiteral("A"));
        QCOMPARE(w.currentSerialNumber(), QStringLiteral("A"));
        QVERIFY(!w.devices().value(QStringLiteral("B")).info.activated);
        // The tooltip names the active serial, then every serial in key order.
        QCOMPARE(child<QLabel>(&w, QStringLiteral("StatusSpectrometer"))->toolTip(),
                 QStringLiteral("序列号：A\n全部：A, B"));

        w.deviceMapEntry(QStringLiteral("A")).info.wavelengths = {400, 500};
        w.deviceMapEntry(QStringLiteral("A")).info.calibration_coefficients = {1, 2};
        // Calibration is reported once the active device has wavelengths and coefficients of equal
        // length, here two each.
        QVERIFY(w.hasRadiometricCalibration());
    }

    void darkAndReferenceButtonsNameTheActiveDevice()
    {
        MainWindow w;
        QSignalSpy dark(&w, &MainWindow::measureDark);
        QSignalSpy reference(&w, &MainWindow::measureReference);
        child<QToolButton>(&w, QStringLiteral("toolButtonMeasureDark"))->click();
        // No device is activated, so the click emits nothing.
        QCOMPARE(dark.count(), 0);   // nothing activated
        w.deviceMapEntry(QStringLiteral("C")).info.activated = true;
        w.deviceMapEntry(QStringLiteral("D")).info.activated = true;
        child<QToolButton>(&w, QStringLiteral("toolButtonMeasureDark"))->click();
        child<QToolButton>(&w, QStringLiteral("toolButtonMeasureReference"))->click();
        QCOMPARE(dark.count(), 1);
        // Two activated entries, and both signals name C, the first in key order.
        QCOMPARE(dark.first().at(0).toString(), QStringLiteral("C"));
        QCOMPARE(reference.first().at(0).toString(), QStringLiteral("C"));
    }

    void calibrationCheckRefusesWithABox()
    {
        ScriptedModal modal;
        MainWindow w;
        QVERIFY(!w.requireRadiometricCalibration(nullptr, QStringLiteral("光功率分布曲线")));
        QCOMPARE(modal.count(), 1);
        QCOMPARE(modal.last().title, QStringLiteral("警告"));
        // The box is parented to the window even though null was passed.
        QCOMPARE(modal.last().parent, &w);
        QCOMPARE(modal.last().buttonTexts, QStringList {QStringLiteral("确定")});
        QVERIFY(modal.last().text.endsWith(QStringLiteral("\n\n当前操作：光功率分布曲线")));
        QVERIFY(logLines(w).last().endsWith(QStringLiteral("未成功加载辐射定标文件，已阻止光功率相关计算")));
        // A blank operation text leaves the operation suffix out of the box text.
        QVERIFY(!w.requireRadiometricCalibration(nullptr, QStringLiteral("   ")));
        QVERIFY(!modal.last().text.contains(QStringLiteral("当前操作")));

        DeviceEntry &entry = w.deviceMapEntry(QStringLiteral("E"));
        entry.info.activated = true;
        entry.info.wavelengths = QList<double>(1024, 500.0);
        entry.info.calibration_coefficients = QList<double>(1023, 1.0);
        // 1024 wavelengths against 1023 coefficients is refused like a missing calibration.
        QVERIFY(!w.requireRadiometricCalibration(nullptr, QString()));
        entry.info.wavelengths.clear();
        const int boxes = modal.count();
        QVERIFY(w.requireRadiometricCalibration(nullptr, QString()));
        QCOMPARE(modal.count(), boxes);
    }

    void profileStoresNeedSenseValues()
    {
        MainWindow w;
        const DeviceProfile before = w.currentDeviceProfile();
        // A start of 0 and a start above the end are both refused, leaving the profile unchanged.
        // 400 to 700 is stored.
        w.storeDisplayRangeInProfile(0, 500);
        w.storeDisplayRangeInProfile(600, 500);
        QCOMPARE(w.currentDeviceProfile().displayStartNm, before.displayStartNm);
        w.storeDisplayRangeInProfile(400, 700);
        QCOMPARE(w.currentDeviceProfile().displayStartNm, 400.0);
        QCOMPARE(w.currentDeviceProfile().displayEndNm, 700.0);
        // NaN is refused, so no setpoint is recorded. -15 is stored and sets the flag.
        w.storeTecSetpointInProfile(std::numeric_limits<double>::quiet_NaN());
        QVERIFY(!w.currentDeviceProfile().tecHasSetpoint);
        w.storeTecSetpointInProfile(-15.0);
        QVERIFY(w.currentDeviceProfile().tecHasSetpoint);
        QCOMPARE(w.currentDeviceProfile().tecSetpointC, -15.0);
        w.storeElectricDarkInProfile(true);   // the profile does not support it
        QVERIFY(!w.currentDeviceProfile().electricDarkEnabled);
    }

    void waitWithEventsDeliversQueuedEvents()
    {
        bool delivered = false;
        QTimer::singleShot(50, [&] { delivered = true; });
        QElapsedTimer clock;
        clock.start();
        // Runs the event loop for 300 ms, so the 50 ms timer fires during the wait. The 295 ms
        // bound allows for coarse timers.
        MainWindow::waitWithEvents(300);
        QVERIFY(clock.elapsed() >= 295);
        QVERIFY(delivered);
    }

    void settingsButtonShowsTheOptionsDialog()
    {
        MainWindow w;
        child<QToolButton>(&w, QStringLiteral("toolButtonSettings"))->click();
        // Both dialogs are found by object name as children of the window, and the settings one is
        // non-modal.
        auto *options = w.findChild<QDialog *>(QStringLiteral("GlobalOptionsSettingsDialog"));
        QVERIFY(options);
        QVERIFY(options->isVisible());
        QCOMPARE(options->windowTitle(), QStringLiteral("系统设置"));
        QVERIFY(!options->isModal());
        child<QToolButton>(&w, QStringLiteral("toolButtonDisplay"))->click();
        auto *display = w.findChild<QDialog *>(QStringLiteral("DisplaySettingsDialog"));
        QVERIFY(display && display->isVisible());
    }

    // Without a spectrometer the spectrum page shows demo spectra; pressing
    // "光谱" again only brings it to the front.
    void spectrumPageIsBuiltOnce()
    {
        MainWindow w;
        auto *button = child<QToolButton>(&w, QStringLiteral("toolButtonSpectrum"));
        button->click();
        button->click();
        // Two clicks, one page. Pages are keyed by their caption, and the demo page's serial is
        // DEMO.
        QCOMPARE(w.pages().size(), 1);
        const PageEntry page = w.pages().value(QStringLiteral("光谱"));
        QCOMPARE(page.kind, int(PageEntry::Spectrum));
        QVERIFY(page.spectrumForm);
        QCOMPARE(page.spectrumForm->serialNumber(), QStringLiteral("DEMO"));
        QCOMPARE(page.spectrumForm->appName(), QStringLiteral("光谱"));
        QCOMPARE(child<QStackedWidget>(&w, QStringLiteral("stackedWidgetApp"))->count(), 1);

        // EQE and LED life test need a spectrometer.
        child<QToolButton>(&w, QStringLiteral("toolButtonEQE"))->click();
        child<QToolButton>(&w, QStringLiteral("toolButtonLEDLifeTest"))->click();
        QCOMPARE(w.pages().size(), 1);
        QCOMPARE(w.eqeForm(), nullptr);
    }

    void sourceMeterAndProbePanels()
    {
        MainWindow w;
        auto *stack = child<QStackedWidget>(&w, QStringLiteral("stackedWidgetApp"));
        // The first call builds the panel, so pages built before the
        // operator opens it reach it too; the button shows that same panel.
        SourceMeterForm *panel = w.sourceMeterForm();
        // Built lazily on the first call. Later calls and the navigation button return that same
        // panel, and the stack holds it once.
        QVERIFY(panel);
        QCOMPARE(w.sourceMeterForm(), panel);
        child<QToolButton>(&w, QStringLiteral("toolButtonSourceMeter"))->click();
        QCOMPARE(w.sourceMeterForm(), panel);
        QCOMPARE(stack->currentWidget(), static_cast<QWidget *>(w.sourceMeterForm()));
        child<QToolButton>(&w, QStringLiteral("toolButtonSourceMeter"))->click();
        QCOMPARE(stack->count(), 1);   // built once
        QVERIFY(w.pages().isEmpty());  // not a page of the acquisition loop

        QVERIFY(w.probeDeviceForm());
        child<QToolButton>(&w, QStringLiteral("toolButtonProbeStation"))->click();
        auto *dialog = w.findChild<QDialog *>(QStringLiteral("ProbeControlDialog"));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("探针台控制"));
    }

    void fittedToTheScreenWhenShown()
    {
        MainWindow w;
        showWindowFittedToScreen(&w);
        QVERIFY(w.isVisible());
        QScreen *screen = QGuiApplication::primaryScreen();
        // The expected geometry comes from the same fitting function, applied to the primary
        // screen's available area.
        const FittedGeometry g = computeFittedGeometry(screen->availableGeometry(), true);
        QCOMPARE(w.size(), g.size);
        QCOMPARE(w.minimumSize(), g.minimumSize);
        QCOMPARE(w.pos(), g.topLeft);
    }

    void closeReleasesOnce()
    {
        ScriptedModal modal;
        // Answers the exit question with its first button. close() returns true, one box was
        // asked, and the shutdown finished.
        modal.answerIndex(0);   // "确 定" at "确认退出吗？"
        MainWindow w;
        w.show();
        QVERIFY(w.close());
        QCOMPARE(modal.count(), 1);
        QVERIFY(w.isShutdownDone());
        // The device manager is gone after close.
        QCOMPARE(w.spectrumDeviceManage(), nullptr);   // stopped with its thread
    }
};

// Defines main for this class. The moc include supplies the meta-object code, since the Q_OBJECT
// class is declared in this .cpp file.
ORV_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
