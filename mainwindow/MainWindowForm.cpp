// The main window's form: the top tool area with its menus, icons and the
// quick settings bar in a sideways scrolling strip, the navigation column,
// the status bar with its chips, the following of the screen, and the small
// handlers of the form.

#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

#include "app/AppLook.h"
#include "dialogs/DisplaySettingsDialog.h"
#include "dialogs/GlobalOptionsSettingsDialog.h"
#include "lifetest/LEDLifeTestForm.h"
#include "mainwindow/RuntimeLogWindow.h"
#include "mainwindow/StatusChips.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtDebug>

namespace {


// Flat, transparent toolbar buttons with a rounded hover. popupMode 1 (MenuButtonPopup) gets extra
// right padding for its menu part. The default menu indicator is hidden and a custom arrow image
// is used instead.
const char kMainToolbarStyleSheet[] =
    "QToolButton {background: transparent;border: 0px;border-style: none;border-radius: 8px;padding: 2px;"
    "margin: 2px 4px;color: #1F2937;}QToolButton[popupMode=\"1\"] {padding-right: 12px;}"
    "QToolButton:hover {background: #F3F7FA;border: 0px;}QToolButton:pressed {background: #EAF2F8;border: 0px;}"
    "QToolButton::menu-button,QToolButton::menu-button:hover,QToolButton::menu-button:pressed "
    "{background: transparent;border: 0px;width: 16px;}QToolButton::menu-indicator {image: none;}"
    "QToolButton::menu-arrow {image: url(:/images/arrow_down.svg);width: 10px;}";

// Group boxes drawn without frame, margin or title height, so only their buttons show.
const char kGroupBoxStyleSheet[] =
    "QGroupBox {background: transparent;border: 0px;margin: 0px;padding: 0px;}"
    "QGroupBox::title {height: 0px;margin: 0px;padding: 0px;}";

// Selected by the object name DemoSpectrumHint, which initQuickSettingsBar gives the demo label.
const char kDemoHintStyleSheet[] =
    "QLabel#DemoSpectrumHint{background:#FFF3CD;color:#B7791F;border:1px solid #E8C96A;border-radius:4px;"
    "padding:0 10px;font-size:12px;font-weight:600;}";

// Style-sheet rules on dynamic properties such as state are matched at polish time. After a
// property changes, unpolish and polish make the new value take effect.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

// The order matters. The experiment actions and the hidden name and path widgets must exist before
// initExperiments, which hands them to ExperimentControl. The navigation and status bar follow,
// and the auto-save path is read from the path label last.
void MainWindow::initMainLayout()
{
    // The runtime-log button sits in the button group at the right end of the
    // top tool area.
    auto *hostLayout = new QHBoxLayout(ui->RightButtonGroupHost);
    hostLayout->setContentsMargins(6, 2, 6, 2);
    hostLayout->setSpacing(6);
    hostLayout->addWidget(runtimeLog->button());
    ui->topToolsFrameLayout->setAlignment(ui->RightButtonGroupHost, Qt::AlignRight | Qt::AlignVCenter);

    initExperimentControls();
    initSettingsDialogs();
    initCalibrationInfoMenu();
    initToolBarIcons();
    initQuickSettingsBar();

    // Kept hidden: they only hold the project's name and path for ExperimentControl.
    projectNameEdit = new QLineEdit(this);
    projectNameEdit->setObjectName(QStringLiteral("MainProjectName"));
    projectNameEdit->setText(experimentSettings.name);
    projectNameEdit->hide();
    projectPathLabel = new QLabel(this);
    projectPathLabel->setObjectName(QStringLiteral("MainProjectPath"));
    projectPathLabel->setText(experimentSettings.path);
    projectPathLabel->hide();
    initExperiments();

    ui->tabWidgetApplication->setAttribute(Qt::WA_StyledBackground, true);
    ui->tabWidgetApplication->setTabPosition(QTabWidget::West);
    ui->tabWidgetApplication->setTabsClosable(false);
    // The tab widget is set up but stays hidden.
    ui->tabWidgetApplication->hide();

    initNavigation();
    initStatusBar();

    // Auto-saved data goes to the data subfolder of the project path.
    globalOptionsDialog->setAutoSavePath(projectPathLabel->text() + QStringLiteral("/data/"));
}

void MainWindow::initExperimentControls()
{
    experimentMenu = new QMenu(this);
    experimentMenu->setObjectName(QStringLiteral("MainExperimentMenu"));
    actionNewExperiment = experimentMenu->addAction(QIcon(QStringLiteral(":/images/experiment_new.svg")),
                                                    QStringLiteral("新建"));
    actionOpenExperiment = experimentMenu->addAction(QIcon(QStringLiteral(":/images/experiment_open.svg")),
                                                     QStringLiteral("打开"));
    experimentMenu->addSeparator();
    actionCurrentPath = experimentMenu->addAction(QIcon(QStringLiteral(":/images/experiment_open.svg")),
                                                  QStringLiteral("当前路径：无"));
    actionCurrentPath->setToolTip(QStringLiteral("在资源管理器中打开当前项目目录"));
    // Disabled until a project path is set.
    actionCurrentPath->setEnabled(false);
    ui->toolButtonExperient->setMenu(experimentMenu);

    acquisitionMenu = new QMenu(this);
    acquisitionMenu->setObjectName(QStringLiteral("MainAcquisitionMenu"));
    actionContinuous = acquisitionMenu->addAction(QStringLiteral("连续"));
    actionContinuous->setCheckable(true);
    // Continuous is the default, and the loop's selected mode is set to match on the lines below.
    actionContinuous->setChecked(true);
    actionSingle = acquisitionMenu->addAction(QStringLiteral("单次"));
    actionSingle->setCheckable(true);
    ui->toolButtonMeasure->setMenu(acquisitionMenu);

    ui->toolButtonMeasure->setText(QStringLiteral("开始"));
    // The state property, start or stop, is what the style sheet and initToolBarIcons read.
    // repolish makes the new value take effect.
    ui->toolButtonMeasure->setProperty("state", QStringLiteral("start"));
    repolish(ui->toolButtonMeasure);
    setMeasureIdleIcon();
    acquisitionLoop->setSelectedMode(SpectrumCommon::MM_CONTINUE);

    // The two actions are kept as an exclusive pair by hand. Each one checks itself and unchecks
    // the other. Triggering the checked action again would toggle it off, but setChecked(true)
    // restores it.
    connect(actionContinuous, &QAction::triggered, this, [this] {
        actionContinuous->setChecked(true);
        actionSingle->setChecked(false);
        acquisitionLoop->setSelectedMode(SpectrumCommon::MM_CONTINUE);
    });
    connect(actionSingle, &QAction::triggered, this, [this] {
        actionContinuous->setChecked(false);
        actionSingle->setChecked(true);
        acquisitionLoop->setSelectedMode(SpectrumCommon::MM_SINGLE);
    });
}


// The information sheet is reached through the menu of the radiometric calibration button.
void MainWindow::initCalibrationInfoMenu()
{
    calibrationInfoMenu = new QMenu(this);
    QAction *info = calibrationInfoMenu->addAction(QIcon(QStringLiteral(":/images/info.svg")),
                                                   QStringLiteral("信息表"));
    connect(info, &QAction::triggered, this, &MainWindow::onCalibrationInfoRequested);
    ui->toolButtonRadiometricCalibration->setMenu(calibrationInfoMenu);
}

void MainWindow::styleMainToolbarButton(QToolButton *button)
{
    if (!button)
        return;
    // Sets a mainToolbar property on the button. A null button is ignored.
    button->setProperty("mainToolbar", QStringLiteral("true"));
    button->setAutoRaise(true);
    button->setStyleSheet(QString::fromLatin1(kMainToolbarStyleSheet));
    repolish(button);
}

void MainWindow::initToolBarIcons()
{
    const QSize iconSize(26, 26);
    // The measure button is not in this list, because its icon depends on its state and is chosen
    // below.
    const QList<QPair<QToolButton *, QString>> buttons = {
        {ui->toolButtonExperient, QStringLiteral(":/images/experiment.svg")},
        {ui->toolButtonMeasureSingle, QStringLiteral(":/images/measure_single.svg")},
        {ui->toolButtonMeasureDark, QStringLiteral(":/images/dark.svg")},
        {ui->toolButtonMeasureReference, QStringLiteral(":/images/reference.svg")},
        {ui->toolButtonSettings, QStringLiteral(":/images/settings.svg")},
        {ui->toolButtonDisplay, QStringLiteral(":/images/visible.svg")},
        {ui->toolButtonRadiometricCalibration, QStringLiteral(":/images/radiometric_calibration.svg")},
        {ui->toolButtonProbeStation, QStringLiteral(":/images/external_devices.svg")},
    };
    ui->toolButtonMeasure->setIconSize(iconSize);
    for (const auto &[button, icon] : buttons) {
        button->setIcon(QIcon(icon));
        button->setIconSize(iconSize);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        styleMainToolbarButton(button);
    }
    // state stop means acquisition is running, so it gets the running icon; any other state gets
    // the idle icon.
    if (ui->toolButtonMeasure->property("state").toString() == QLatin1String("stop"))
        setMeasureRunningIcon();
    else
        setMeasureIdleIcon();
}

void MainWindow::setMeasureIdleIcon()
{
    ui->toolButtonMeasure->setIcon(QIcon(QStringLiteral(":/images/measure_stop.svg")));
    ui->toolButtonMeasure->setIconSize(QSize(26, 26));
    ui->toolButtonMeasure->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    styleMainToolbarButton(ui->toolButtonMeasure);
}

void MainWindow::setMeasureRunningIcon()
{
    ui->toolButtonMeasure->setIcon(QIcon(QStringLiteral(":/images/measure_start.svg")));
    ui->toolButtonMeasure->setIconSize(QSize(26, 26));
    ui->toolButtonMeasure->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    styleMainToolbarButton(ui->toolButtonMeasure);
}

void MainWindow::initQuickSettingsBar()
{
    // Rebuilds the top grid: four groups in columns 0 to 3, the quick bar in column 4, and an
    // expanding spacer in column 5 that takes all spare width. The content then moves into a
    // sideways scroll area, so a narrow window scrolls instead of squeezing the buttons.
    createQuickSettingsBar();
    // The quick settings bar joins column 4 of the top tools.
    const QList<QGroupBox *> groups = {ui->groupBoxMeasure, ui->groupBoxOptions, ui->groupBoxApplication,
                                       ui->groupBoxProbeStation};
    for (QGroupBox *group : groups) {
        group->setFlat(true);
        group->setStyleSheet(QString::fromLatin1(kGroupBoxStyleSheet));
        group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    QWidget *content = ui->MainTopToolsContent;
    auto *grid = ui->horizontalLayout;
    // takeAt hands over the layout items, and deleting them removes only the items; the widgets
    // stay children of content.
    while (QLayoutItem *item = grid->takeAt(0))
        delete item;   // layout items only; the widgets stay children of content
    for (int i = 0; i < groups.size(); ++i)
        grid->addWidget(groups[i], 0, i);
    if (quickSettingsBar)
        grid->addWidget(quickSettingsBar, 0, 4);
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 5);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);
    for (QGroupBox *group : groups) {
        if (group->layout())
            group->layout()->setSpacing(6);
    }
    // All stretch is cleared first, so column 5's spacer alone takes extra width.
    for (int column = 0; column <= 5; ++column)
        grid->setColumnStretch(column, 0);
    grid->setColumnStretch(5, 1);
    grid->setRowStretch(0, 0);
    content->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    grid->activate();
    // Taken after activate so the minimum width reflects the new grid. A scroll area with a
    // resizable widget will not shrink the content below this width.
    content->setMinimumWidth(content->minimumSizeHint().width());

    ui->topToolsFrameLayout->removeWidget(content);
    topToolsScrollArea = new QScrollArea(ui->topToolsFrame);
    topToolsScrollArea->setObjectName(QStringLiteral("MainTopToolsScrollArea"));
    topToolsScrollArea->setFrameShape(QFrame::NoFrame);
    topToolsScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The vertical bar is never shown. relayoutTopTools fixes the area's height to fit the content
    // plus the horizontal bar.
    topToolsScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    topToolsScrollArea->setWidgetResizable(true);
    topToolsScrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    topToolsScrollArea->setWidget(content);
    // Index 0 with stretch 1: the scroll area takes the frame's width ahead of the right-hand
    // button group.
    ui->topToolsFrameLayout->insertWidget(0, topToolsScrollArea, 1);
    ui->topToolsFrameLayout->setContentsMargins(8, 4, 0, 4);
    ui->topToolsFrameLayout->setSpacing(8);

    demoHintLabel = new QLabel(QStringLiteral("模拟光谱"), ui->topToolsFrame);
    demoHintLabel->setObjectName(QStringLiteral("DemoSpectrumHint"));
    demoHintLabel->setAlignment(Qt::AlignCenter);
    demoHintLabel->setFixedHeight(22);
    demoHintLabel->setStyleSheet(QString::fromLatin1(kDemoHintStyleSheet));
    demoHintLabel->hide();
    // Placed right after the scroll area. It stays hidden until demo mode shows it.
    ui->topToolsFrameLayout->insertWidget(1, demoHintLabel);

    relayoutTopTools();
}

void MainWindow::initNavigation()
{
    // The app name column stays between 103 and 106 pixels wide.
    ui->frameAppName->setMinimumWidth(103);
    ui->frameAppName->setMaximumWidth(106);
    ui->verticalLayout_5->setContentsMargins(10, 8, 10, 10);
    ui->verticalLayout_5->setSpacing(10);
    ui->verticalLayout_5->setAlignment(Qt::AlignHCenter);

    const QList<QPair<QToolButton *, QString>> navigation = {
        {ui->toolButtonSpectrum, QStringLiteral(":/images/application_spectrum.svg")},
        {ui->toolButtonTimeSeries, QStringLiteral(":/images/application_time_series.svg")},
        {ui->toolButtonEQE, QStringLiteral(":/images/application_eqe.svg")},
        {ui->toolButtonLEDLifeTest, QStringLiteral(":/images/application_led_life_test.svg")},
        {ui->toolButtonSourceMeter, QStringLiteral(":/images/sourcemeter.svg")},
        {ui->toolButtonDevice, QStringLiteral(":/images/external_devices.svg")},
    };
    bool ok = false;
    const QString navigationSheet = readStyleSheetResource(QStringLiteral(":/stylesheet/toolbutton_default.qss"), &ok);
    // The navigation buttons get their size, icon and checkable flag only when the style sheet
    // loads. Otherwise they keep the form's settings and still join the group below.
    if (ok) {
        for (const auto &[button, icon] : navigation) {
            button->setProperty("appNav", QStringLiteral("true"));
            button->setCheckable(true);
            button->setAutoRaise(false);
            button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            button->setIconSize(QSize(28, 28));
            button->setFixedSize(84, 72);
            button->setStyleSheet(navigationSheet);
            button->setIcon(QIcon(icon));
        }
    } else {
        qDebug() << "QToolButton样式表错误...";
    }

    navigationGroup = new QButtonGroup(this);
    navigationGroup->setExclusive(true);
    // Ids 0 to 6 follow this order, not the order of the icon list above. Exclusivity means
    // checking one button unchecks the rest.
    navigationGroup->addButton(ui->toolButtonSpectrum, 0);
    navigationGroup->addButton(ui->toolButtonEQE, 1);
    navigationGroup->addButton(ui->toolButtonLEDLifeTest, 2);
    navigationGroup->addButton(ui->toolButtonTimeSeries, 3);
    navigationGroup->addButton(ui->toolButtonRadiometricCalibration, 4);
    navigationGroup->addButton(ui->toolButtonSourceMeter, 5);
    navigationGroup->addButton(ui->toolButtonDevice, 6);
    // Made checkable here because it is not in the navigation list above.
    ui->toolButtonRadiometricCalibration->setCheckable(true);
    ui->toolButtonSpectrum->setChecked(true);

    viewModeMenu = new QMenu(this);
    actionPureMode = viewModeMenu->addAction(QIcon(QStringLiteral(":/images/pure_mode.svg")), QStringLiteral("纯净模式"));
    actionPureMode->setCheckable(true);
    // Pure mode is listed but cannot be chosen.
    actionPureMode->setEnabled(false);
    actionReadingMode = viewModeMenu->addAction(QIcon(QStringLiteral(":/images/book_mode.svg")),
                                                QStringLiteral("阅读模式"));
    actionReadingMode->setCheckable(true);
    ui->toolButtonAppTools->setMenu(viewModeMenu);
    // The action itself is the context. The lambda switches reading mode and swaps the text and
    // icon between entering and leaving it.
    connect(actionReadingMode, &QAction::toggled, actionReadingMode, [this](bool on) {
        setReadingMode(on);
        actionReadingMode->setText(on ? QStringLiteral("退出阅读模式") : QStringLiteral("阅读模式"));
        actionReadingMode->setIcon(QIcon(on ? QStringLiteral(":/images/normal_mode.svg")
                                            : QStringLiteral(":/images/book_mode.svg")));
    }, Qt::DirectConnection);

    // The app tools button and both check boxes are hidden.
    ui->toolButtonAppTools->hide();
    ui->frameAppName->show();
    ui->checkBoxProgectSetting->hide();
    ui->checkBoxSMUSetting->hide();

    // ok is reused for every style-sheet read; each failure is only logged, and that widget keeps
    // its default look.
    const QString frameSheet = readStyleSheetResource(QStringLiteral(":/stylesheet/frame_default.qss"), &ok);
    if (ok)
        ui->frameAppName->setStyleSheet(frameSheet);
    else
        qDebug() << "QFrame样式表错误...";
    const QString stackSheet = readStyleSheetResource(QStringLiteral(":/stylesheet/stackedwidget_default.qss"), &ok);
    if (ok)
        ui->stackedWidgetApp->setStyleSheet(stackSheet);
    else
        qDebug() << "QStackedWidget样式表错误...";
    const QString checkSheet = readStyleSheetResource(QStringLiteral(":/stylesheet/checkbox_default.qss"), &ok);
    if (ok) {
        ui->checkBoxProgectSetting->setStyleSheet(checkSheet);
        ui->checkBoxSMUSetting->setStyleSheet(checkSheet);
    } else {
        qDebug() << "QCheckBox样式表错误...";
    }
}

void MainWindow::initStatusBar()
{
    statusBarWidget = new QStatusBar(this);
    statusBarWidget->setObjectName(QStringLiteral("MainStatusBar"));
    statusBarWidget->setSizeGripEnabled(false);
    // The form's status bar is replaced by this one and deleted.
    setStatusBar(statusBarWidget);   // replaces (and deletes) the form's status bar

    auto *group = new QWidget(statusBarWidget);
    group->setObjectName(QStringLiteral("HardwareStatusGroup"));
    auto *layout = new QHBoxLayout(group);
    layout->setContentsMargins(10, 2, 10, 2);
    layout->setSpacing(0);
    // Four chips are separated by thin separators and followed by a stretch. The group gets
    // stretch 1, so it fills the bar up to the permanent label.
    auto makeChip = [group](const QString &name) { return StatusChips::createChip(group, name); };
    spectrometerChip = makeChip(QStringLiteral("StatusSpectrometer"));
    sourceMeterChip = makeChip(QStringLiteral("StatusSourceMeter"));
    probeChip = makeChip(QStringLiteral("StatusProbeStation"));
    tecChip = makeChip(QStringLiteral("StatusTec"));
    layout->addWidget(spectrometerChip);
    layout->addWidget(StatusChips::makeStatusSeparator(group));
    layout->addWidget(sourceMeterChip);
    layout->addWidget(StatusChips::makeStatusSeparator(group));
    layout->addWidget(probeChip);
    layout->addWidget(StatusChips::makeStatusSeparator(group));
    layout->addWidget(tecChip);
    layout->addStretch();
    statusBarWidget->addWidget(group, 1);

    // Every chip starts as no device until bring-up and auto-connect update it.
    setStatusChip(spectrometerChip, QString(), StatusChips::noDevice(), QString());
    setStatusChip(sourceMeterChip, QStringLiteral("源表"), StatusChips::noDevice(), QString());
    setStatusChip(probeChip, QStringLiteral("探针台"), StatusChips::noDevice(), QString());
    setStatusChip(tecChip, QStringLiteral("TEC制冷"), StatusChips::noDevice(), QString());

    // Refreshes the TEC status each second once started. It is not started here; startStatusTimer
    // does that after the window is shown.
    statusTimer = new QTimer(this);
    statusTimer->setInterval(1000);
    connect(statusTimer, &QTimer::timeout, this, &MainWindow::refreshTecStatus);

    // The organization name sits at the bar's right end as a permanent widget, so temporary
    // messages do not cover it.
    auto *company = new QLabel(QCoreApplication::organizationName(), statusBarWidget);
    company->setObjectName(QStringLiteral("StatusCompanyName"));
    statusBarWidget->addPermanentWidget(company, 0);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The native window handle exists only once the window is shown, so screen tracking is hooked
    // up here. UniqueConnection keeps repeated shows from adding duplicate connections.
    if (QWindow *handle = windowHandle()) {
        connect(handle, &QWindow::screenChanged, this, &MainWindow::trackWindowScreen, Qt::UniqueConnection);
        trackWindowScreen(handle->screen());
    }
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Each resize re-decides where the quick bar goes and resizes the scroll area.
    relayoutTopTools();
}

// Same screen: only a relayout. New screen: every connection from the old screen to this window is
// cut. The new screen's available geometry and DPI changes are connected, and its destruction
// clears trackedScreen so the pointer is not left dangling.
void MainWindow::trackWindowScreen(QScreen *screen)
{
    if (screen == trackedScreen) {
        relayoutTopTools();
        return;
    }
    if (trackedScreen)
        disconnect(trackedScreen, nullptr, this, nullptr);
    trackedScreen = screen;
    if (screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::relayoutTopTools);
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &MainWindow::relayoutTopTools);
        connect(screen, &QObject::destroyed, this, [this, screen] {
            if (trackedScreen == screen)
                trackedScreen = nullptr;
        });
    }
    relayoutTopTools();
}

bool MainWindow::quickBarOnSecondRow() const
{
    if (!quickSettingsBar)
        return false;
    // Reports whether the bar sits in row 1 of the grid; a bar that is not in the grid counts as
    // not on the second row.
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    const int index = ui->horizontalLayout->indexOf(quickSettingsBar);
    if (index < 0)
        return false;
    ui->horizontalLayout->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    return row == 1;
}

void MainWindow::placeQuickSettingsBar()
{
    // Beside the four groups while they fit together into the top tool
    // area; in a narrower window the bar moves under the groups rather than
    // behind the area's scroll bar, so its values stay in view.
    if (!quickSettingsBar || !topToolsScrollArea)
        return;
    QGridLayout *grid = ui->horizontalLayout;
    // The one-row width is the bar's hint, at least its minimum, plus each group's hint and one
    // spacing per group. For example, a 400-pixel bar and four 150-pixel groups with spacing 6
    // give 400 + 4 × 156 = 1024, so a 1000-pixel scroll area puts the bar below.
    int oneRow = quickSettingsBar->sizeHint().expandedTo(quickSettingsBar->minimumSizeHint()).width();
    for (QWidget *group : {static_cast<QWidget *>(ui->groupBoxMeasure), static_cast<QWidget *>(ui->groupBoxOptions),
                           static_cast<QWidget *>(ui->groupBoxApplication),
                           static_cast<QWidget *>(ui->groupBoxProbeStation)})
        oneRow += group->sizeHint().width() + grid->horizontalSpacing();
    const bool below = oneRow > topToolsScrollArea->width();
    // The bar moves only when its row must change, so resizes that leave the choice unchanged
    // touch nothing.
    if (below == quickBarOnSecondRow())
        return;
    grid->removeWidget(quickSettingsBar);
    // Below the groups, the bar spans columns 0 to 4 of row 1, aligned left.
    if (below)
        grid->addWidget(quickSettingsBar, 1, 0, 1, 5, Qt::AlignLeft);
    else
        grid->addWidget(quickSettingsBar, 0, 4);
}

void MainWindow::relayoutTopTools()
{
    // Resize and screen events can arrive before initQuickSettingsBar has built the scroll area,
    // so those calls return here.
    if (!topToolsScrollArea || !ui->topToolsFrameLayout)
        return;
    placeQuickSettingsBar();
    if (QWidget *content = topToolsScrollArea->widget()) {
        if (content->layout())
            content->layout()->activate();
        content->updateGeometry();
        content->setMinimumWidth(content->minimumSizeHint().width());
        const int extent = topToolsScrollArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // The fixed height is the scroll bar's thickness plus the content's height plus 2. For
        // example, 17 + 90 + 2 = 109, so a horizontal bar that appears does not cover the tools.
        topToolsScrollArea->setFixedHeight(extent + content->sizeHint().height() + 2);
    }
    topToolsScrollArea->updateGeometry();
    ui->topToolsFrameLayout->invalidate();
    ui->topToolsFrame->updateGeometry();
}

void MainWindow::setReadingMode(bool on)
{
    // Only LED life-test pages with a form take the reading-mode change; other pages are skipped.
    for (auto it = pageMap.begin(); it != pageMap.end(); ++it) {
        if (it->kind == PageEntry::LedLifeTest && it->ledLifeTestForm)
            it->ledLifeTestForm->setReadingMode(on);
    }
}

void MainWindow::on_toolButtonExperient_clicked()
{
    ui->toolButtonExperient->showMenu();
}

void MainWindow::on_toolButtonSettings_clicked()
{
    // The auto-save path is refreshed from the current experiment path on each opening. show,
    // raise and activateWindow bring the dialog, if already open, to the front.
    globalOptionsDialog->setAutoSavePath(currentExperimentPath() + QStringLiteral("/data/"));
    globalOptionsDialog->show();
    globalOptionsDialog->raise();
    globalOptionsDialog->activateWindow();
}

void MainWindow::on_toolButtonDisplay_clicked()
{
    SpectrumCommon::device_info *active = activeDeviceInfo();
    // Only with at least two wavelengths does the device's first and last wavelength give the
    // range; otherwise the experiment's range is used, with false passed as the flag.
    if (active && active->wavelengths.size() >= 2)
        displaySettingsDialog->setDeviceWavelengthRange(active->wavelengths.first(), active->wavelengths.last(), true);
    else
        displaySettingsDialog->setDeviceWavelengthRange(experimentSettings.minWavelengthRange,
                                                        experimentSettings.maxWavelengthRange, false);
    displaySettingsDialog->show();
    displaySettingsDialog->raise();
    displaySettingsDialog->activateWindow();
}

void MainWindow::on_checkBoxProgectSetting_clicked(bool checked)
{
    Q_UNUSED(checked);
    ui->frameAppName->show();
}

void MainWindow::on_checkBoxSMUSetting_clicked(bool checked)
{
    // The meaning is inverted: checking the box turns reading mode off.
    setReadingMode(!checked);
}

void MainWindow::on_checkBoxProgectSetting_stateChanged(int state)
{
    // The state change is ignored; only the click handler above acts.
    Q_UNUSED(state);
}
