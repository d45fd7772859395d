#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

#include "app/AppLook.h"
#include "app/AppPaths.h"
#include "mainwindow/CalibrationPages.h"
#include "mainwindow/DeviceCalibrationData.h"
#include "spectrometer/DeviceProfileStore.h"
#include "mainwindow/DeviceRegistration.h"
#include "dialogs/DisplaySettingsDialog.h"
#include "common/EventWait.h"
#include "dialogs/GlobalOptionsSettingsDialog.h"
#include "common/IniFile.h"
#include "lifetest/LEDLifeTestForm.h"
#include "mainwindow/MainWindowDeviceData.h"
#include "widgets/ModalUi.h"
#include "probe/ProbeControlDialog.h"
#include "probe/ProbeDeviceForm.h"
#include "processing/calibration/RadiometricCalibrationForm.h"
#include "mainwindow/ReferenceData.h"
#include "mainwindow/RuntimeLog.h"
#include "sourcemeter/SourceMeterForm.h"
#include "sourcemeter/SourceMeterRecords.h"
#include "spectrometer/SpectrometerSelectionDialog.h"
#include "spectrometer/SpectrumDeviceManage.h"
#include "eqe/SpectrumEQEForm.h"
#include "spectrum/SpectrumWidgetForm.h"
#include "spectrum/TimeSeriesWidgetForm.h"
#include "processing/SpectrumWorker.h"
#include "mainwindow/StatusChips.h"
#include "spectrum/SpectrometerQuickSettingsBar.h"
#include "mainwindow/WindowFitting.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpacerItem>
#include <QStatusBar>
#include <QStyle>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <QtDebug>

#include <cmath>

namespace {

const QString kSystemSource = QStringLiteral("系统");
const QString kNoDevice = QStringLiteral("无");

// The optical correction factor handed to the EQE and LED life-test pages:
// the optical-power spectrum is used as calibrated.
constexpr double kOpticalCorrectionFactor = 1.0;

const char kMainToolbarStyleSheet[] =
    "QToolButton {background: transparent;border: 0px;border-style: none;border-radius: 8px;padding: 2px;"
    "margin: 2px 4px;color: #1F2937;}QToolButton[popupMode=\"1\"] {padding-right: 12px;}"
    "QToolButton:hover {background: #F3F7FA;border: 0px;}QToolButton:pressed {background: #EAF2F8;border: 0px;}"
    "QToolButton::menu-button,QToolButton::menu-button:hover,QToolButton::menu-button:pressed "
    "{background: transparent;border: 0px;width: 16px;}QToolButton::menu-indicator {image: none;}"
    "QToolButton::menu-arrow {image: url(:/images/arrow_down.svg);width: 10px;}";

const char kGroupBoxStyleSheet[] =
    "QGroupBox {background: transparent;border: 0px;margin: 0px;padding: 0px;}"
    "QGroupBox::title {height: 0px;margin: 0px;padding: 0px;}";

const char kDemoHintStyleSheet[] =
    "QLabel#DemoSpectrumHint{background:#FFF3CD;color:#B7791F;border:1px solid #E8C96A;border-radius:4px;"
    "padding:0 10px;font-size:12px;font-weight:600;}";

// The electric-dark switch lives in the store named "Orvanta"/"Orvanta".
QSettings orvantaSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                     QStringLiteral("Orvanta"));
}
const QString kElectricDarkKey = QStringLiteral("Spectrometer/ElectricDarkCorrection");

void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

MainWindow::MainWindow(QWidget *outer, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , outerWindow(outer)
{
    registerMetaTypes();

    ui->setupUi(this);
    // A page's size hint never grows the window.
    ui->stackedWidgetApp->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    initRuntimeLog();
    initMainLayout();

    probePanel = new ProbeDeviceForm(nullptr);
    connect(probePanel, &ProbeDeviceForm::logMessage, this, &MainWindow::onLogMessage);
    connect(probePanel, &ProbeDeviceForm::probeConnectionChanged, this, &MainWindow::onProbeConnectionChanged);
    connect(probePanel, &ProbeDeviceForm::selfTestRequested, this, &MainWindow::onProbeSelfTestRequested);

    initSpectrumThreads();
    loadIntegrationRules();
    initProfileStore();
    initDeviceData();

    initAcquisitionLoop();
    spectrumWatchdog = new QTimer(this);
    spectrumWatchdog->setInterval(1000);
    connect(spectrumWatchdog, &QTimer::timeout, this, &MainWindow::onSpectrumWatchdogTick);
    spectrumWatchdog->start();
}

void MainWindow::registerMetaTypes()
{
    qRegisterMetaType<QList<QString>>("QList<QString>");
    registerSpectrumMetaTypes();
    qRegisterMetaType<SpectrumCommon::device_info>("SpectrumCommon::device_info");
    qRegisterMetaType<QMap<QString, SpectrumCommon::device_info>>("QMap<QString, SpectrumCommon::device_info>");
    qRegisterMetaType<XProgressWait *>("XProgressWait *");
    qRegisterMetaType<FramelessWindow *>("FramelessWindow *");
    qRegisterMetaType<SpectrumCommon::LOG_LEVEL>("SpectrumCommon::LOG_LEVEL");
    qRegisterMetaType<SpectrumCommon::MEASURE_MODE>("SpectrumCommon::MEASURE_MODE");
    qRegisterMetaType<QMap<double, RadiometricCalibrationForm::radiation_calibrating_params>>(
        "QMap<double, RadiometricCalibrationForm::radiation_calibrating_params>");
    qRegisterMetaType<SourceMeterSweepPoint>("SourceMeterSweepPoint");
}

void MainWindow::initRuntimeLog()
{
    runtimeLogButton = new QToolButton(this);
    runtimeLogButton->setObjectName(QStringLiteral("MainRuntimeLogBtn"));
    runtimeLogButton->setText(QStringLiteral("日志"));
    runtimeLogButton->setToolTip(QStringLiteral("打开指令与速度检测日志"));
    runtimeLogButton->setAutoRaise(true);
    runtimeLogButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    runtimeLogButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    runtimeLogButton->setMinimumWidth(72);
    runtimeLogButton->setFixedHeight(34);
    connect(runtimeLogButton, &QToolButton::clicked, this, &MainWindow::showRuntimeLog);

    runtimeLogDialog = new QDialog(this, Qt::Window);
    runtimeLogDialog->setObjectName(QStringLiteral("MainRuntimeLogWindow"));
    runtimeLogDialog->setWindowTitle(QStringLiteral("日志 - 指令与速度检测"));
    runtimeLogDialog->setModal(false);
    runtimeLogDialog->resize(980, 620);

    auto *layout = new QVBoxLayout(runtimeLogDialog);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    runtimeLogViewWidget = new QPlainTextEdit(runtimeLogDialog);
    runtimeLogViewWidget->setObjectName(QStringLiteral("MainRuntimeLogView"));
    runtimeLogViewWidget->setReadOnly(true);
    runtimeLogViewWidget->setLineWrapMode(QPlainTextEdit::NoWrap);
    runtimeLogViewWidget->setMaximumBlockCount(5000);
    runtimeLogViewWidget->setPlaceholderText(QStringLiteral("设备指令、源表日志和 EQE 步进速度检测会显示在这里。"));
    layout->addWidget(runtimeLogViewWidget);

    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *copyAll = new QPushButton(QStringLiteral("复制全部"), runtimeLogDialog);
    auto *clear = new QPushButton(QStringLiteral("清空"), runtimeLogDialog);
    auto *close = new QPushButton(QStringLiteral("关闭"), runtimeLogDialog);
    row->addWidget(copyAll);
    row->addWidget(clear);
    row->addWidget(close);
    layout->addLayout(row);
    connect(copyAll, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(runtimeLogViewWidget->toPlainText());
    });
    connect(clear, &QPushButton::clicked, runtimeLogViewWidget, &QPlainTextEdit::clear);
    connect(close, &QPushButton::clicked, runtimeLogDialog, &QDialog::hide);
}

void MainWindow::initMainLayout()
{
    // The runtime-log button sits in the button group at the right end of the
    // top tool area.
    auto *hostLayout = new QHBoxLayout(ui->RightButtonGroupHost);
    hostLayout->setContentsMargins(6, 2, 6, 2);
    hostLayout->setSpacing(6);
    hostLayout->addWidget(runtimeLogButton);
    ui->topToolsFrameLayout->setAlignment(ui->RightButtonGroupHost, Qt::AlignRight | Qt::AlignVCenter);

    initExperimentControls();
    initSettingsDialogs();
    initCalibrationInfoMenu();
    initToolBarIcons();
    initQuickSettingsBar();

    projectNameEdit = new QLineEdit(this);
    projectNameEdit->setObjectName(QStringLiteral("MainProjectName"));
    projectNameEdit->setText(experimentSettings.name);
    projectNameEdit->hide();
    projectPathLabel = new QLabel(this);
    projectPathLabel->setObjectName(QStringLiteral("MainProjectPath"));
    projectPathLabel->setText(experimentSettings.path);
    projectPathLabel->hide();

    ui->tabWidgetApplication->setAttribute(Qt::WA_StyledBackground, true);
    ui->tabWidgetApplication->setTabPosition(QTabWidget::West);
    ui->tabWidgetApplication->setTabsClosable(false);
    ui->tabWidgetApplication->hide();

    initNavigation();
    initStatusBar();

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
    actionCurrentPath->setEnabled(false);
    ui->toolButtonExperient->setMenu(experimentMenu);
    // Creating, opening and showing experiments arrive with the experiment
    // dialogs; until then the entries do nothing.

    acquisitionMenu = new QMenu(this);
    acquisitionMenu->setObjectName(QStringLiteral("MainAcquisitionMenu"));
    actionContinuous = acquisitionMenu->addAction(QStringLiteral("连续"));
    actionContinuous->setCheckable(true);
    actionContinuous->setChecked(true);
    actionSingle = acquisitionMenu->addAction(QStringLiteral("单次"));
    actionSingle->setCheckable(true);
    ui->toolButtonMeasure->setMenu(acquisitionMenu);

    ui->toolButtonMeasure->setText(QStringLiteral("开始"));
    ui->toolButtonMeasure->setProperty("state", QStringLiteral("start"));
    repolish(ui->toolButtonMeasure);
    setMeasureIdleIcon();
    selectedMode = SpectrumCommon::MM_CONTINUE;

    connect(actionContinuous, &QAction::triggered, this, [this] {
        actionContinuous->setChecked(true);
        actionSingle->setChecked(false);
        selectedMode = SpectrumCommon::MM_CONTINUE;
    });
    connect(actionSingle, &QAction::triggered, this, [this] {
        actionContinuous->setChecked(false);
        actionSingle->setChecked(true);
        selectedMode = SpectrumCommon::MM_SINGLE;
    });
}

void MainWindow::initSettingsDialogs()
{
    const Qt::WindowFlags flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint;

    globalOptionsDialog = new GlobalOptionsSettingsDialog(this);
    globalOptionsDialog->setObjectName(QStringLiteral("GlobalOptionsSettingsDialog"));
    globalOptionsDialog->setModal(false);
    globalOptionsDialog->setWindowTitle(QStringLiteral("系统设置"));
    globalOptionsDialog->setWindowFlags(flags);
    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::cycleSpanceTimeChanged, this,
            &MainWindow::onCycleIntervalChanged);
    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::cycleStopTimeChanged, this,
            &MainWindow::onCycleStopTimeChanged);

    electricDarkCorrection = orvantaSettings().value(kElectricDarkKey, false).toBool();

    displaySettingsDialog = new DisplaySettingsDialog(this);
    displaySettingsDialog->setObjectName(QStringLiteral("DisplaySettingsDialog"));
    displaySettingsDialog->setModal(false);
    displaySettingsDialog->setWindowFlags(flags);
}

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
    button->setProperty("mainToolbar", QStringLiteral("true"));
    button->setAutoRaise(true);
    button->setStyleSheet(QString::fromLatin1(kMainToolbarStyleSheet));
    repolish(button);
}

void MainWindow::initToolBarIcons()
{
    const QSize iconSize(26, 26);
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
    for (int column = 0; column <= 5; ++column)
        grid->setColumnStretch(column, 0);
    grid->setColumnStretch(5, 1);
    grid->setRowStretch(0, 0);
    content->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    grid->activate();
    content->setMinimumWidth(content->minimumSizeHint().width());

    ui->topToolsFrameLayout->removeWidget(content);
    topToolsScrollArea = new QScrollArea(ui->topToolsFrame);
    topToolsScrollArea->setObjectName(QStringLiteral("MainTopToolsScrollArea"));
    topToolsScrollArea->setFrameShape(QFrame::NoFrame);
    topToolsScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    topToolsScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    topToolsScrollArea->setWidgetResizable(true);
    topToolsScrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    topToolsScrollArea->setWidget(content);
    ui->topToolsFrameLayout->insertWidget(0, topToolsScrollArea, 1);
    ui->topToolsFrameLayout->setContentsMargins(8, 4, 0, 4);
    ui->topToolsFrameLayout->setSpacing(8);

    demoHintLabel = new QLabel(QStringLiteral("模拟光谱"), ui->topToolsFrame);
    demoHintLabel->setObjectName(QStringLiteral("DemoSpectrumHint"));
    demoHintLabel->setAlignment(Qt::AlignCenter);
    demoHintLabel->setFixedHeight(22);
    demoHintLabel->setStyleSheet(QString::fromLatin1(kDemoHintStyleSheet));
    demoHintLabel->hide();
    ui->topToolsFrameLayout->insertWidget(1, demoHintLabel);

    relayoutTopTools();
}

void MainWindow::initNavigation()
{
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
    navigationGroup->addButton(ui->toolButtonSpectrum, 0);
    navigationGroup->addButton(ui->toolButtonEQE, 1);
    navigationGroup->addButton(ui->toolButtonLEDLifeTest, 2);
    navigationGroup->addButton(ui->toolButtonTimeSeries, 3);
    navigationGroup->addButton(ui->toolButtonRadiometricCalibration, 4);
    navigationGroup->addButton(ui->toolButtonSourceMeter, 5);
    navigationGroup->addButton(ui->toolButtonDevice, 6);
    ui->toolButtonRadiometricCalibration->setCheckable(true);
    ui->toolButtonSpectrum->setChecked(true);

    viewModeMenu = new QMenu(this);
    actionPureMode = viewModeMenu->addAction(QIcon(QStringLiteral(":/images/pure_mode.svg")), QStringLiteral("纯净模式"));
    actionPureMode->setCheckable(true);
    actionPureMode->setEnabled(false);
    actionReadingMode = viewModeMenu->addAction(QIcon(QStringLiteral(":/images/book_mode.svg")),
                                                QStringLiteral("阅读模式"));
    actionReadingMode->setCheckable(true);
    ui->toolButtonAppTools->setMenu(viewModeMenu);
    connect(actionReadingMode, &QAction::toggled, actionReadingMode, [this](bool on) {
        setReadingMode(on);
        actionReadingMode->setText(on ? QStringLiteral("退出阅读模式") : QStringLiteral("阅读模式"));
        actionReadingMode->setIcon(QIcon(on ? QStringLiteral(":/images/normal_mode.svg")
                                            : QStringLiteral(":/images/book_mode.svg")));
    }, Qt::DirectConnection);

    ui->toolButtonAppTools->hide();
    ui->frameAppName->show();
    ui->checkBoxProgectSetting->hide();
    ui->checkBoxSMUSetting->hide();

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
    setStatusBar(statusBarWidget);   // replaces (and deletes) the form's status bar

    auto *group = new QWidget(statusBarWidget);
    group->setObjectName(QStringLiteral("HardwareStatusGroup"));
    auto *layout = new QHBoxLayout(group);
    layout->setContentsMargins(10, 2, 10, 2);
    layout->setSpacing(0);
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

    setStatusChip(spectrometerChip, QString(), kNoDevice, QString());
    setStatusChip(sourceMeterChip, QStringLiteral("源表"), kNoDevice, QString());
    setStatusChip(probeChip, QStringLiteral("探针台"), kNoDevice, QString());
    setStatusChip(tecChip, QStringLiteral("TEC制冷"), kNoDevice, QString());

    statusTimer = new QTimer(this);
    statusTimer->setInterval(1000);
    connect(statusTimer, &QTimer::timeout, this, &MainWindow::refreshTecStatus);

    auto *company = new QLabel(QCoreApplication::organizationName(), statusBarWidget);
    company->setObjectName(QStringLiteral("StatusCompanyName"));
    statusBarWidget->addPermanentWidget(company, 0);
}

void MainWindow::initSpectrumThreads()
{
    deviceManage = new SpectrumDeviceManage(nullptr);
    deviceThread = new QThread;
    deviceThread->setObjectName(QStringLiteral("SpectrumDeviceManage"));
    deviceManage->applyElectricDarkCorrection(electricDarkCorrection);
    connect(deviceThread, &QThread::finished, deviceManage, &QObject::deleteLater);
    connect(this, &MainWindow::startSpectrumDeviceThread, deviceManage, &SpectrumDeviceManage::run);
    connect(this, SIGNAL(activateDevice(QString)), deviceManage, SLOT(onActivateDevice(QString)));
    connect(this, &MainWindow::measureModeChanged, this, &MainWindow::onMeasureModeChanged, Qt::UniqueConnection);
    deviceManage->moveToThread(deviceThread);
    deviceThread->start(QThread::InheritPriority);

    spectrumWorker = new SpectrumWorker(nullptr);
    workerThread = new QThread;
    workerThread->setObjectName(QStringLiteral("SpectrumWorker"));
    connect(workerThread, &QThread::finished, spectrumWorker, &QObject::deleteLater);
    connect(this, &MainWindow::reqDataProcess, spectrumWorker, &SpectrumWorker::onReqDataProcess);
    connect(spectrumWorker, &SpectrumWorker::retDataprocess, this, &MainWindow::onRetDataprocess);
    spectrumWorker->moveToThread(workerThread);
    workerThread->start(QThread::InheritPriority);
}

void MainWindow::loadIntegrationRules()
{
    const QString userPath = appPaths().configFilePath(QStringLiteral("spectrometer_integration_rules.xml"));
    const QString shippedPath = QDir(QCoreApplication::applicationDirPath())
                                    .filePath(QStringLiteral("config/spectrometer_models.xml"));
    QString problems;
    integrationRules = loadIntegrationTimeRules(shippedPath, userPath, &problems);
    if (!problems.isEmpty())
        qWarning().noquote() << QStringLiteral("[PROFILE] 型号目录加载提示: %1").arg(problems);
}

void MainWindow::initProfileStore()
{
    profileStore = std::make_unique<DeviceProfileStore>();
    QString error;
    if (!profileStore->snapshotLegacyData(&error) && !error.isEmpty())
        qWarning().noquote() << QStringLiteral("[PROFILE] 旧数据快照失败: %1").arg(error);
}

// ---------------------------------------------------------------------------
// Destruction
// ---------------------------------------------------------------------------

MainWindow::~MainWindow()
{
    qDebug("~MainWindow");
    shutdownStarted = true;
    if (!shutdownDone) {
        // The close path did not run: switch the instruments off and stop the
        // threads without asking anyone.
        stopAllMeasurements();
        if (sourceMeterPanel)
            sourceMeterPanel->shutdownSourceMeter();
        if (probePanel)
            probePanel->shutdownProbe();
        shutdownDone = true;
    }
    stopWorkerThreads();
    delete probeDialog.data();
    delete probePanel;
    probePanel = nullptr;
    delete ui;
}

void MainWindow::stopWorkerThreads()
{
    if (threadsStopped)
        return;
    threadsStopped = true;
    if (deviceThread) {
        // The manager stops on its own thread once it has finished what it is
        // doing (a discovery included), then ends the thread. Its stop is
        // bounded, but a vendor library hung inside a discovery never lets
        // it run: the wait is bounded too, and such a thread is left behind
        // (never deleted while it runs) so that the program can still end.
        if (deviceManage && deviceThread->isRunning()) {
            SpectrumDeviceManage *manage = deviceManage;
            QMetaObject::invokeMethod(
                manage,
                [manage] {
                    manage->stop();
                    QThread::currentThread()->quit();
                },
                Qt::QueuedConnection);
        } else {
            deviceThread->quit();
        }
        if (deviceThread->wait(QDeadlineTimer(workerStopWaitMs))) {
            delete deviceThread;   // the manager went with the thread's finished signal
        } else {
            qWarning().noquote() << QStringLiteral(
                "[SPECTROMETER] acquisition manager thread did not end within %1 ms; leaving it behind")
                                        .arg(workerStopWaitMs);
        }
        deviceThread = nullptr;
        deviceManage = nullptr;
    }
    if (workerThread) {
        workerThread->quit();
        workerThread->wait();
        delete workerThread;
        workerThread = nullptr;
        spectrumWorker = nullptr;
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    shutdownStarted = true;
    // The full exit sequence (confirmation, source-meter and probe switch-off
    // with read-back, the collected safety warnings) belongs to the safe
    // shutdown; here the instruments are released and the threads stopped.
    if (!shutdownDone) {
        stopAllMeasurements();
        if (sourceMeterPanel)
            sourceMeterPanel->shutdownSourceMeter();
        if (probePanel)
            probePanel->shutdownProbe();
        stopWorkerThreads();
        shutdownDone = true;
    }
    event->accept();
}

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

void MainWindow::setStartupWaitTimes(int discoveryWait, int forcedShow)
{
    discoveryWaitMs = discoveryWait;
    forcedShowMs = forcedShow;
}

void MainWindow::initDevice(XProgressWait *wait, FramelessWindow *outer)
{
    Q_UNUSED(outer);
    connect(deviceManage, &SpectrumDeviceManage::devicesfound, this, &MainWindow::onDevicesFound);
    connect(deviceManage, &SpectrumDeviceManage::spectrumDataChanged, this, &MainWindow::onSpectrumDataChanged);
    connect(deviceManage, &SpectrumDeviceManage::spectrumDataError, this, &MainWindow::onSpectrumDataError);

    busyBox = wait;

    QTimer::singleShot(forcedShowMs, this, &MainWindow::onStartupGuardElapsed);

    QEventLoop loop;
    bool received = false;
    connect(deviceManage, &SpectrumDeviceManage::devicesfound, &loop, [&received, &loop] {
        received = true;
        loop.quit();
    });

    emit startSpectrumDeviceThread(nullptr, wait);

    QTimer::singleShot(discoveryWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!received && !shutdownStarted && !shutdownDone) {
        qWarning().noquote() << QStringLiteral("[STARTUP] 5秒内未收到设备发现结果，先显示主界面");
        closeBusyBox(false);
        showMainWindowNow();
    }
}

void MainWindow::onStartupGuardElapsed()
{
    // A window the operator already closed stays closed: showing it again
    // would keep the program running with its instruments released.
    if (shutdownStarted || shutdownDone)
        return;
    if (selectionDialogOpen || isVisible())
        return;
    if (outerWindow && outerWindow->isVisible())
        return;
    qWarning().noquote() << QStringLiteral("[STARTUP] 主界面在12秒内未显示，强制关闭等待框并显示主界面");
    closeBusyBox(false);
    showMainWindowNow();
}

void MainWindow::closeBusyBox(bool deleteLater)
{
    if (!busyBox)
        return;
    busyBox->close();
    if (deleteLater)
        busyBox->deleteLater();
}

void MainWindow::showMainWindowNow()
{
    // Nothing of the start-up shows a window that was closed meanwhile.
    if (shutdownStarted || shutdownDone)
        return;
    showWindowFittedToScreen(outerWindow ? outerWindow : this);
}

void MainWindow::startStatusTimer()
{
    if (statusTimer && !statusTimer->isActive())
        statusTimer->start();
}

void MainWindow::waitWithEvents(int ms)
{
    EventWait::waitMs(ms);
}

// ---------------------------------------------------------------------------
// Spectrometer bring-up
// ---------------------------------------------------------------------------

void MainWindow::onDevicesFound(QMap<QString, SpectrumCommon::device_info> devices_info,
                                FramelessWindow *main_window, XProgressWait *wait)
{
    Q_UNUSED(main_window);
    if (wait)
        busyBox = wait;
    if (threadsStopped) {
        // The window was closed before discovery answered: the manager is
        // gone, nothing is brought up and the closed window stays closed.
        closeBusyBox(true);
        return;
    }
    if (devices_info.isEmpty()) {
        enterDemoMode(wait);
        return;
    }

    qInfo("[STARTUP] onDevicesFound: %d device(s)", int(devices_info.size()));
    if (devices_info.size() > 1)
        selectSpectrometer(devices_info, wait);

    qInfo("[STARTUP] loadExperiment begin");
    loadExperiment();
    qInfo("[STARTUP] loadExperiment end");
    logRuntimeInfo(kSystemSource, QStringLiteral("实验工程配置文件已加载"));
    setCurrentProject(experimentSettings.name, experimentSettings.path);

    qInfo("[STARTUP] registerSpectrometers begin");
    registerSpectrometers(devices_info);
    qInfo("[STARTUP] registerSpectrometers end");

    demoMode = false;
    if (demoHintLabel)
        demoHintLabel->hide();

    loadColourTables();

    showTimeSeriesPage();
    showLedLifeTestPage();
    showEqePage();
    showSpectrumPage();
    qInfo("[STARTUP] app views created");
    ui->toolButtonSpectrum->setChecked(true);

    if (busyBox) {
        busyBox->setText(QStringLiteral("即将进入主界面\n请稍后..."));
        waitWithEvents(500);
        closeBusyBox(true);
    }

    showMainWindowNow();
    qInfo("[STARTUP] main window shown");
    startStatusTimer();

    QTimer::singleShot(300, this, &MainWindow::autoConnectDevices);
}

void MainWindow::selectSpectrometer(QMap<QString, SpectrumCommon::device_info> &devices, XProgressWait *wait)
{
    Q_UNUSED(wait);
    QList<SpectrometerChoice> candidates;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        candidates.append({it.value().vendor, it.value().model, it.key()});

    QSettings settings;
    const QString stored = settings.value(QStringLiteral("Devices/LastActiveSerial")).toString();

    closeBusyBox(false);
    selectionDialogOpen = true;
    bool accepted = false;
    const QString selected = runSpectrometerSelection(candidates, stored, &accepted);
    selectionDialogOpen = false;

    const QString chosen = DeviceRegistration::chooseSerial(devices.keys(), stored, accepted, selected);
    const SpectrumCommon::device_info record = devices.value(chosen);
    devices.clear();
    devices.insert(chosen, record);

    if (deviceManage)
        deviceManage->setActiveDevice(chosen);
    settings.setValue(QStringLiteral("Devices/LastActiveSerial"), chosen);
    qInfo("[SPECTROMETER] user selected serial=%s", qUtf8Printable(chosen));
}

QString MainWindow::runSpectrometerSelection(const QList<SpectrometerChoice> &candidates,
                                             const QString &preselectedSerial, bool *accepted)
{
    SpectrometerSelectionDialog dialog(candidates, preselectedSerial, nullptr);
    const bool ok = dialog.exec() == QDialog::Accepted;
    if (accepted)
        *accepted = ok;
    return ok ? dialog.selectedSerialNumber() : QString();
}

void MainWindow::registerSpectrometers(QMap<QString, SpectrumCommon::device_info> &devices)
{
    if (devices.isEmpty()) {
        deviceMap.clear();
        currentSerial.clear();
        refreshQuickSettingsBar();
        setStatusChip(spectrometerChip, QString(), kNoDevice, QString());
        return;
    }

    deviceMap.clear();
    const QString first = devices.firstKey();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        const QString serial = it.key();
        DeviceEntry entry;
        entry.info = it.value();
        entry.info.serial_number = serial;

        const IntegrationTimeLimits limits =
            DeviceRegistration::seedFromExperiment(entry.info, experimentSettings, integrationRules);
        qInfo().noquote() << QStringLiteral("[PROFILE] limit vendor=%1 serial=%2 min=%3 max=%4 source=%5")
                                 .arg(entry.info.vendor, serial, QString::number(limits.minMs, 'g', 10),
                                      QString::number(limits.maxMs, 'g', 10), limits.ruleLabel);
        entry.info.activated = serial == first;

        if (profileStore) {
            const SpectrometerDeviceInfo described = DeviceRegistration::describeForProfileStore(entry.info);
            DeviceProfile profile;
            QString error;
            if (profileStore->loadOrCreateDeviceProfile(described, &profile, &error)) {
                entry.profile = profile;
                DeviceRegistration::applyProfileSettings(entry.info, profile);
                entry.darkStatus = profile.hasDark ? CaptureStatus::captured() : CaptureStatus::notCaptured();
                entry.referenceStatus =
                    profile.hasReference ? CaptureStatus::captured() : CaptureStatus::notCaptured();
                qInfo().noquote()
                    << QStringLiteral("[PROFILE] loaded serial=%1 path=%2 dark=%3 reference=%4 calibration=%5 legacy=%6")
                           .arg(profile.serial, profile.profileDir)
                           .arg(profile.hasDark ? 1 : 0)
                           .arg(profile.hasReference ? 1 : 0)
                           .arg(profile.hasCalibration ? 1 : 0)
                           .arg(profile.legacyImportStatus);
            } else {
                qWarning().noquote() << QStringLiteral("[PROFILE] load failed serial=%1: %2").arg(serial, error);
            }
        }

        if (deviceManage) {
            // A stored value the device refuses is not recorded: every frame is
            // processed with the entry's settings, so it keeps what the device
            // really uses.
            const SpectrumDeviceMap known = deviceManage->devicesSnapshot();
            const auto inDevice = known.constFind(serial);
            const auto refused = [this, &serial](const QString &text) {
                qWarning().noquote() << QStringLiteral("[ACQUISITION] %1").arg(text);
                appendRuntimeLog(SpectrumCommon::LOG_WARN, serial, text);
            };
            QString error;
            if (!deviceManage->setDeviceAveraging(serial, entry.info.averaging, &error)
                && inDevice != known.constEnd()) {
                refused(AcquisitionRules::averagingRefusedText(serial, entry.info.averaging, inDevice->averaging, error));
                entry.info.averaging = inDevice->averaging;
            }
            error.clear();
            if (!deviceManage->setDeviceIntegrationTime(serial, entry.info.integration_time, &error)
                && inDevice != known.constEnd()) {
                refused(AcquisitionRules::integrationRefusedText(serial, entry.info.integration_time,
                                                                 inDevice->integration_time, error));
                entry.info.integration_time = inDevice->integration_time;
            }
        }
        deviceMap.insert(serial, entry);
    }

    currentSerial = first;
    emit activateDevice(first);
    if (profileStore)
        profileStore->setLastActiveSerial(first);

    probeTecCapabilities(first);
    applyDeviceProfile();

    connect(this, &MainWindow::measureDark, this, &MainWindow::onMeasuredDark, Qt::UniqueConnection);
    connect(this, &MainWindow::measureReference, this, &MainWindow::onMeasuredReference, Qt::UniqueConnection);

    setStatusChip(spectrometerChip, QString(), normalizeSerialKey(first),
                  QStringLiteral("序列号：%1\n全部：%2").arg(first, deviceMap.keys().join(QStringLiteral(", "))));
    refreshQuickSettingsBar();
}

void MainWindow::probeTecCapabilities(const QString &serial)
{
    if (!deviceMap.contains(serial) || !deviceManage)
        return;
    DeviceEntry &entry = deviceMap[serial];
    bool control = false;
    bool temperature = false;
    QString error;
    if (deviceManage->isTecSupported(serial, &control, &temperature, &error)) {
        entry.info.tec_control_supported = control;
        entry.info.tec_temperature_supported = temperature;
        entry.profile.tecControlSupported = control;
        entry.profile.tecTemperatureReadSupported = temperature;
        if (control && !entry.profile.tecHasSetpoint) {
            entry.profile.tecHasSetpoint = true;
            entry.profile.tecSetpointC = -10.0;
        }
        if (profileStore)
            profileStore->writeDeviceProfile(entry.profile, nullptr);
    } else if (!error.isEmpty()) {
        qWarning().noquote() << QStringLiteral("[PROFILE] TEC capability probe failed: %1").arg(error);
    }
}

void MainWindow::enterDemoMode(XProgressWait *wait)
{
    Q_UNUSED(wait);
    qInfo("[STARTUP] onDevicesFound: %d device(s)", 0);
    deviceMap.clear();
    currentSerial.clear();
    refreshQuickSettingsBar();
    setStatusChip(spectrometerChip, QString(), kNoDevice, QString());

    logRuntimeInfo(kSystemSource, QStringLiteral("未发现光谱仪设备"));
    QWidget *titled = outerWindow ? outerWindow : this;
    titled->setWindowTitle(titled->windowTitle() + QStringLiteral("-无设备"));

    closeBusyBox(true);
    showMainWindowNow();
    startStatusTimer();

    demoMode = true;
    showSpectrumPage();
    if (demoHintLabel)
        demoHintLabel->show();
    ui->toolButtonMeasure->setEnabled(true);
    ui->toolButtonMeasureSingle->setEnabled(true);

    windowIntegrationTimeMs = 10.0;
    windowAveraging = DeviceRegistration::clampAveraging(experimentSettings.averaging);
    refreshQuickSettingsBar();
    pushAcquisitionTiming();

    qInfo("[DEMO_MODE] 进入模拟光谱演示模式 integration=%0.2fms averaging=%d", windowIntegrationTimeMs,
          windowAveraging);
    waitWithEvents(100);

    QTimer::singleShot(400, this, [this] {
        showToast(QStringLiteral("未发现光谱仪"),
                  QStringLiteral("未检测到光谱仪设备，软件已打开并进入模拟光谱演示模式。开始/单次/暂停、设置参数、保存等功能均可用。"),
                  12000, false);
    });
}

void MainWindow::autoConnectDevices()
{
    // Connecting the TEC set-point, the probe station and the source meter
    // after bring-up arrives with the instrument wiring.
}

DeviceEntry &MainWindow::deviceMapEntry(const QString &serial)
{
    auto it = deviceMap.find(serial);
    if (it == deviceMap.end())
        it = deviceMap.insert(serial, DeviceEntry());
    return it.value();
}

SpectrumCommon::device_info *MainWindow::activeDeviceInfo()
{
    for (auto it = deviceMap.begin(); it != deviceMap.end(); ++it) {
        if (it.value().info.activated)
            return &it.value().info;
    }
    return nullptr;
}

void MainWindow::updateMeasureCount(SpectrumCommon::MEASURE_MODE mode)
{
    auto it = deviceMap.find(currentSerial);
    if (it == deviceMap.end())
        return;
    if (mode == SpectrumCommon::MM_SINGLE)
        it->measureCount = 1;
    else if (mode == SpectrumCommon::MM_CONTINUE)
        it->measureCount += 1;
    else
        return;
    measureCounter = it->measureCount;
    refreshQuickSettingsBar();
}

bool MainWindow::electricDarkCorrectionEnabled() const
{
    return electricDarkCorrection;
}

void MainWindow::setElectricDarkCorrection(bool on)
{
    if (on == electricDarkCorrection)
        return;
    electricDarkCorrection = on;
    if (deviceManage)
        deviceManage->applyElectricDarkCorrection(on);
    QSettings settings = orvantaSettings();
    settings.setValue(kElectricDarkKey, on);
    settings.sync();
    logRuntimeInfo(kSystemSource, on ? QStringLiteral("已启用光谱仪暗电流修正(光谱值不含基线),请重新采集暗背景")
                                     : QStringLiteral("已关闭光谱仪暗电流修正(光谱值含基线),请重新采集暗背景"));
    showToast(QStringLiteral("暗电流修正已切换"),
              on ? QStringLiteral("已启用光谱仪暗电流修正，光谱值将不含基线（推荐不勾选）。请重新采集暗背景后再测量。")
                 : QStringLiteral("已关闭光谱仪暗电流修正，光谱值恢复含基线的原始值。请重新采集暗背景后再测量。"),
              10000, true);
}

void MainWindow::storeCurrentProfile()
{
    currentProfile.updatedAtUtc = QDateTime::currentDateTimeUtc();
    if (SpectrumCommon::device_info *active = activeDeviceInfo())
        deviceMap[active->serial_number].profile = currentProfile;
    if (profileStore)
        profileStore->writeDeviceProfile(currentProfile, nullptr);
}

void MainWindow::storeElectricDarkInProfile(bool on)
{
    if (!currentProfile.electricDarkSupported)
        return;
    currentProfile.electricDarkEnabled = on;
    storeCurrentProfile();
}

void MainWindow::storeTecSetpointInProfile(double celsius)
{
    if (!std::isfinite(celsius))
        return;
    currentProfile.tecSetpointC = celsius;
    currentProfile.tecHasSetpoint = true;
    storeCurrentProfile();
}

void MainWindow::storeDisplayRangeInProfile(double startNm, double endNm)
{
    if (!(startNm > 0 && startNm < endNm))
        return;
    if (std::fabs(startNm - currentProfile.displayStartNm) < 1e-9
        && std::fabs(endNm - currentProfile.displayEndNm) < 1e-9)
        return;
    currentProfile.displayStartNm = startNm;
    currentProfile.displayEndNm = endNm;
    storeCurrentProfile();
}

// ---------------------------------------------------------------------------
// Runtime log and message routing
// ---------------------------------------------------------------------------

void MainWindow::showRuntimeLog()
{
    if (!runtimeLogDialog)
        return;
    QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        runtimeLogDialog->resize(RuntimeLog::windowSize(screen->availableGeometry()));
    runtimeLogDialog->show();
    runtimeLogDialog->raise();
    runtimeLogDialog->activateWindow();
}

void MainWindow::appendRuntimeLog(int level, const QString &source, const QString &text)
{
    if (!runtimeLogViewWidget)
        return;
    runtimeLogViewWidget->appendPlainText(RuntimeLog::formatWindowLine(level, source, text, QTime::currentTime()));
}

void MainWindow::logRuntimeInfo(const QString &source, const QString &text)
{
    appendRuntimeLog(SpectrumCommon::LOG_INFO, source, text);
}

void MainWindow::onLogMessage(SpectrumCommon::LOG_LEVEL level, QString serial_number, QString msg)
{
    const int value = static_cast<int>(level);
    if (RuntimeLog::raisesWarningBox(value, serial_number)) {
        if (isVisible()) {
            ModalUi::warning(nullptr, QStringLiteral("警告"),
                             QStringLiteral("[") + serial_number + QStringLiteral("]\n") + msg, QMessageBox::Yes,
                             QMessageBox::Yes);
        } else {
            qWarning().noquote()
                << QStringLiteral("[STARTUP] 已抑制启动阶段警告弹窗: [%1] %2").arg(serial_number, msg);
        }
    }
    writeSourceLogFile(serial_number, value, msg);
    appendRuntimeLog(value, serial_number, msg);
}

// ---------------------------------------------------------------------------
// Status bar and toast
// ---------------------------------------------------------------------------

void MainWindow::onSourceMeterIdentityChanged(bool connected, QString model, QString serial_number)
{
    if (connected) {
        const QString m = model.trimmed().isEmpty() ? kNoDevice : model.trimmed();
        const QString s = serial_number.trimmed().isEmpty() ? kNoDevice : serial_number.trimmed();
        const QString value = QStringLiteral("%1 / SN:%2").arg(m, s);
        setStatusChip(sourceMeterChip, QStringLiteral("源表"), value, value);
    } else {
        setStatusChip(sourceMeterChip, QStringLiteral("源表"), kNoDevice, QString());
    }
}

void MainWindow::onProbeConnectionChanged(bool connected, QString port_name)
{
    setStatusChip(probeChip, QStringLiteral("探针台"), connected ? port_name.trimmed() : kNoDevice, QString());
}

// ---------------------------------------------------------------------------
// Top tool area and screen
// ---------------------------------------------------------------------------

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (QWindow *handle = windowHandle()) {
        connect(handle, &QWindow::screenChanged, this, &MainWindow::trackWindowScreen, Qt::UniqueConnection);
        trackWindowScreen(handle->screen());
    }
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    relayoutTopTools();
}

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
    int oneRow = quickSettingsBar->sizeHint().expandedTo(quickSettingsBar->minimumSizeHint()).width();
    for (QWidget *group : {static_cast<QWidget *>(ui->groupBoxMeasure), static_cast<QWidget *>(ui->groupBoxOptions),
                           static_cast<QWidget *>(ui->groupBoxApplication),
                           static_cast<QWidget *>(ui->groupBoxProbeStation)})
        oneRow += group->sizeHint().width() + grid->horizontalSpacing();
    const bool below = oneRow > topToolsScrollArea->width();
    if (below == quickBarOnSecondRow())
        return;
    grid->removeWidget(quickSettingsBar);
    if (below)
        grid->addWidget(quickSettingsBar, 1, 0, 1, 5, Qt::AlignLeft);
    else
        grid->addWidget(quickSettingsBar, 0, 4);
}

void MainWindow::relayoutTopTools()
{
    if (!topToolsScrollArea || !ui->topToolsFrameLayout)
        return;
    placeQuickSettingsBar();
    if (QWidget *content = topToolsScrollArea->widget()) {
        if (content->layout())
            content->layout()->activate();
        content->updateGeometry();
        content->setMinimumWidth(content->minimumSizeHint().width());
        const int extent = topToolsScrollArea->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        topToolsScrollArea->setFixedHeight(extent + content->sizeHint().height() + 2);
    }
    topToolsScrollArea->updateGeometry();
    ui->topToolsFrameLayout->invalidate();
    ui->topToolsFrame->updateGeometry();
}

void MainWindow::setReadingMode(bool on)
{
    for (auto it = pageMap.begin(); it != pageMap.end(); ++it) {
        if (it->kind == PageEntry::LedLifeTest && it->ledLifeTestForm)
            it->ledLifeTestForm->setReadingMode(on);
    }
}

// ---------------------------------------------------------------------------
// Small handlers of the form
// ---------------------------------------------------------------------------

void MainWindow::on_toolButtonExperient_clicked()
{
    ui->toolButtonExperient->showMenu();
}

void MainWindow::on_toolButtonSettings_clicked()
{
    globalOptionsDialog->setAutoSavePath(currentExperimentPath() + QStringLiteral("/data/"));
    globalOptionsDialog->show();
    globalOptionsDialog->raise();
    globalOptionsDialog->activateWindow();
}

void MainWindow::on_toolButtonDisplay_clicked()
{
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (active && active->wavelengths.size() >= 2)
        displaySettingsDialog->setDeviceWavelengthRange(active->wavelengths.first(), active->wavelengths.last(), true);
    else
        displaySettingsDialog->setDeviceWavelengthRange(experimentSettings.minWavelengthRange,
                                                        experimentSettings.maxWavelengthRange, false);
    displaySettingsDialog->show();
    displaySettingsDialog->raise();
    displaySettingsDialog->activateWindow();
}

void MainWindow::on_toolButtonMeasureDark_clicked()
{
    for (auto it = deviceMap.cbegin(); it != deviceMap.cend(); ++it) {
        if (it->info.activated) {
            emit measureDark(it.key());
            return;
        }
    }
}

void MainWindow::on_toolButtonMeasureReference_clicked()
{
    for (auto it = deviceMap.cbegin(); it != deviceMap.cend(); ++it) {
        if (it->info.activated) {
            emit measureReference(it.key());
            return;
        }
    }
}

void MainWindow::onColorMeasurementWavelengthChanged(QString serial_number, int start_index, int end_index)
{
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active || active->serial_number != serial_number)
        return;
    active->start_index = start_index;
    active->end_index = end_index;
}

void MainWindow::onActiveSpectrometerChanged(QString serial_number)
{
    if (measureStatus == SpectrumCommon::MS_IDLE && serial_number != currentSerial) {
        auto found = deviceMap.find(serial_number);
        if (found != deviceMap.end() && found->connected) {
            for (auto it = deviceMap.begin(); it != deviceMap.end(); ++it)
                it->info.activated = it.key() == serial_number;
            currentSerial = serial_number;
            emit activateDevice(serial_number);
            setStatusChip(spectrometerChip, QString(), normalizeSerialKey(serial_number),
                          QStringLiteral("序列号：%1\n全部：%2")
                              .arg(serial_number, deviceMap.keys().join(QStringLiteral(", "))));
        }
    }
    refreshQuickSettingsBar();
}

void MainWindow::on_checkBoxProgectSetting_clicked(bool checked)
{
    Q_UNUSED(checked);
    ui->frameAppName->show();
}

void MainWindow::on_checkBoxSMUSetting_clicked(bool checked)
{
    setReadingMode(!checked);
}

void MainWindow::on_checkBoxProgectSetting_stateChanged(int state)
{
    Q_UNUSED(state);
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

QString MainWindow::currentExperimentPath() const
{
    return projectPathLabel ? projectPathLabel->text() : QString();
}

QStatusBar *MainWindow::mainStatusBar() const
{
    return statusBarWidget;
}

int MainWindow::acquisitionMode() const
{
    return selectedMode;
}

int MainWindow::isAcquisitionIdle() const
{
    return measureStatus;
}

void MainWindow::clickMeasureButton()
{
    emit ui->toolButtonMeasure->clicked(false);
}

void MainWindow::clickMeasureSingleButton()
{
    emit ui->toolButtonMeasureSingle->clicked(false);
}

void MainWindow::setMeasureButtonsEnabled(bool on)
{
    ui->toolButtonMeasureSingle->setEnabled(on);
    ui->toolButtonMeasure->setEnabled(on);
}

void MainWindow::selectAcquisitionMode(int mode)
{
    if (mode == SpectrumCommon::MM_CONTINUE)
        actionContinuous->trigger();
    else
        actionSingle->trigger();
}

SpectrumDeviceManage *MainWindow::spectrumDeviceManage() const
{
    return deviceManage;
}

SourceMeterForm *MainWindow::sourceMeterForm() const
{
    return sourceMeterPanel;
}

ProbeDeviceForm *MainWindow::probeDeviceForm() const
{
    return probePanel;
}

SpectrumEQEForm *MainWindow::eqeForm() const
{
    return eqePage;
}

bool MainWindow::requireRadiometricCalibration(QWidget *parent, const QString &operation)
{
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (active && !active->calibration_coefficients.isEmpty()
        && (active->wavelengths.isEmpty() || active->wavelengths.size() == active->calibration_coefficients.size()))
        return true;
    QString text = QStringLiteral("未成功加载辐射定标文件，无法进行光功率相关计算。\n请先加载与当前光谱仪匹配的 calibration.cal 文件。");
    if (!operation.trimmed().isEmpty())
        text = QStringLiteral("%1\n\n当前操作：%2").arg(text, operation.trimmed());
    ModalUi::Request request;
    request.kind = ModalUi::Kind::Custom;
    request.parent = parent ? parent : this;
    request.icon = QMessageBox::Warning;
    request.title = QStringLiteral("警告");
    request.text = text;
    request.buttonTexts = {QStringLiteral("确定")};
    ModalUi::exec(request);
    logRuntimeInfo(kSystemSource, QStringLiteral("未成功加载辐射定标文件，已阻止光功率相关计算"));
    return false;
}

// ---------------------------------------------------------------------------
// Tool pages
// ---------------------------------------------------------------------------

template <typename Page>
void MainWindow::hostLoopPage(Page *page, const QString &title, PageEntry entry)
{
    ui->stackedWidgetApp->addWidget(page);
    ui->stackedWidgetApp->setCurrentWidget(page);
    connect(page, &Page::dataProcessed, this, &MainWindow::onDataProcessed, Qt::QueuedConnection);
    connect(this, &MainWindow::updateData, page, &Page::onUpdateData);
    connect(page, &Page::logMessage, this, &MainWindow::onLogMessage);
    pageMap.insert(title, entry);
}

void MainWindow::showSpectrumPage()
{
    // The first showing of the spectrum page asks it, once per process, to
    // scale its y axis to the first frame.
    static bool firstScalingRequested = false;
    auto requestFirstScaling = [this] {
        if (!firstScalingRequested) {
            firstScalingRequested = true;
            spectrumPage->requestAutoScale();
        }
    };

    if (spectrumPage) {
        ui->stackedWidgetApp->setCurrentWidget(spectrumPage);
        requestFirstScaling();
        return;
    }

    SpectrumCommon::device_info *active = activeDeviceInfo();
    const QString serial = active ? active->serial_number : QStringLiteral("DEMO");
    const QList<double> wavelengths = active ? active->wavelengths : QList<double>();
    const QString title = QStringLiteral("光谱");
    spectrumPage = new SpectrumWidgetForm(this, serial, title, wavelengths, this);
    PageEntry entry;
    entry.kind = PageEntry::Spectrum;
    entry.spectrumForm = spectrumPage;
    hostLoopPage(spectrumPage, title, entry);
    requestFirstScaling();

    if (!active)
        spectrumPage->enterDemoMode();

    if (std::fabs(experimentSettings.minWavelengthRange) > 1e-12
        && std::fabs(experimentSettings.maxWavelengthRange) > 1e-12)
        spectrumPage->setWavelengthRange(experimentSettings.minWavelengthRange, experimentSettings.maxWavelengthRange);

    if (active && active->wavelengths.size() >= 2)
        displaySettingsDialog->setDeviceWavelengthRange(active->wavelengths.first(), active->wavelengths.last(), true);

    connect(displaySettingsDialog, &DisplaySettingsDialog::spectrumDisplayRangeApplied, spectrumPage,
            &SpectrumWidgetForm::setWavelengthRange, Qt::UniqueConnection);
    connect(displaySettingsDialog, &DisplaySettingsDialog::spectrumDisplayRangeApplied, this,
            [this](double startNm, double endNm) { storeDisplayRangeInProfile(startNm, endNm); });

    const DisplayPreferences::Settings preferences = displaySettingsDialog->currentPreferences();
    if (currentProfile.displayStartNm > 0 && currentProfile.displayStartNm < currentProfile.displayEndNm)
        spectrumPage->setWavelengthRange(currentProfile.displayStartNm, currentProfile.displayEndNm);
    else
        spectrumPage->setWavelengthRange(preferences.spectrumStartNm, preferences.spectrumEndNm);

    const ExperimentSettings &e = experimentSettings;
    spectrumPage->setMeasureModeRanges(e.minScopeRange, e.maxScopeRange, e.minScopeDarkRange, e.maxScopeDarkRange,
                                       e.minAbsorbanceRange, e.maxAbsorbanceRange, e.minTransmissionRange,
                                       e.maxTransmissionRange, e.minReflectionRange, e.maxReflectionRange,
                                       e.minPowerRange, e.maxPowerRange);

    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::wavelengthNumberPrecisionChanged, spectrumPage,
            &SpectrumWidgetForm::onWavelengthNumberPrecisionChanged);
    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::spectrumNumberPrecisionChanged, spectrumPage,
            &SpectrumWidgetForm::onSpectrumNumberPrecisionChanged);
    connect(globalOptionsDialog, &GlobalOptionsSettingsDialog::autoSaveSpectraPeriodicallyChanged, this,
            &MainWindow::onAutoSaveSpectraPeriodicallyChanged);
    connect(this, &MainWindow::autoSaveSpectraPeriodicallyChanged, spectrumPage,
            &SpectrumWidgetForm::onAutoSaveSpectraPeriodicallyChanged);
    // An auto-save that stopped by itself no longer shows as switched on.
    connect(spectrumPage, &SpectrumWidgetForm::autoSaveStopped, globalOptionsDialog,
            [this] { globalOptionsDialog->setAutoSaveChecked(false); });
    connect(spectrumPage, &SpectrumWidgetForm::saveWavelengthRangeChanged, this,
            &MainWindow::onSaveWavelengthRangeChanged);
    connect(spectrumPage, &SpectrumWidgetForm::saveMeasureModeRangeChanged, this,
            &MainWindow::onSaveMeasureModeRangeChanged);
}

void MainWindow::showTimeSeriesPage()
{
    if (timeSeriesPage) {
        ui->stackedWidgetApp->setCurrentWidget(timeSeriesPage);
        return;
    }
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active)
        return;   // the page needs a spectrometer
    const QString title = QStringLiteral("时序");
    timeSeriesPage = new TimeSeriesWidgetForm(this, active->serial_number, title, active->wavelengths, this);
    PageEntry entry;
    entry.kind = PageEntry::TimeSeries;
    entry.timeSeriesForm = timeSeriesPage;
    // The page follows the window's integration time and averaging itself.
    hostLoopPage(timeSeriesPage, title, entry);
}

void MainWindow::showEqePage()
{
    if (eqePage) {
        ui->stackedWidgetApp->setCurrentWidget(eqePage);
        return;
    }
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active)
        return;   // the page needs a spectrometer
    const QString title = QStringLiteral("EQE");
    eqePage = new SpectrumEQEForm(this, active->serial_number, title, this);
    eqePage->setOpticalCorrectionFactor(kOpticalCorrectionFactor);
    PageEntry entry;
    entry.kind = PageEntry::Eqe;
    entry.eqeForm = eqePage;
    hostLoopPage(eqePage, title, entry);
    connect(eqePage, &SpectrumEQEForm::colorMeasurementWavelengthChanged, this,
            &MainWindow::onColorMeasurementWavelengthChanged);
    eqePage->setEqeWavelengths(active->wavelengths);
    connect(displaySettingsDialog, &DisplaySettingsDialog::eqeCurveSelectionApplied, eqePage,
            &SpectrumEQEForm::applyEqeCurveSelection, Qt::UniqueConnection);
    const DisplayPreferences::Settings preferences = displaySettingsDialog->currentPreferences();
    if (preferences.eqeMetrics.size() >= 2)
        eqePage->applyEqeCurveSelection(preferences.eqeMetrics.at(0), preferences.eqeMetrics.at(1));
}

void MainWindow::showLedLifeTestPage()
{
    if (ledLifeTestPage) {
        ui->stackedWidgetApp->setCurrentWidget(ledLifeTestPage);
        return;
    }
    SpectrumCommon::device_info *active = activeDeviceInfo();
    if (!active)
        return;   // the page needs a spectrometer
    const QString title = QStringLiteral("LED寿命");
    ledLifeTestPage = new LEDLifeTestForm(this, active->serial_number, title, this);
    ledLifeTestPage->setOpticalCorrectionFactor(kOpticalCorrectionFactor);
    PageEntry entry;
    entry.kind = PageEntry::LedLifeTest;
    entry.ledLifeTestForm = ledLifeTestPage;
    hostLoopPage(ledLifeTestPage, title, entry);
    ledLifeTestPage->setWavelengthList(active->wavelengths);
}

void MainWindow::on_toolButtonDevice_clicked()
{
    // The device module panel arrives with the spectrum workspace.
}

void MainWindow::on_toolButtonSourceMeter_clicked()
{
    if (!sourceMeterPanel) {
        sourceMeterPanel = new SourceMeterForm(this);
        ui->stackedWidgetApp->addWidget(sourceMeterPanel);
        connect(sourceMeterPanel, &SourceMeterForm::logMessage, this, &MainWindow::onLogMessage);
        connect(sourceMeterPanel, &SourceMeterForm::sourceMeterIdentityChanged, this,
                &MainWindow::onSourceMeterIdentityChanged);
    }
    ui->stackedWidgetApp->setCurrentWidget(sourceMeterPanel);
}

void MainWindow::on_toolButtonProbeStation_clicked()
{
    if (!probeDialog) {
        probeDialog = new ProbeControlDialog(probePanel, this);
        probeDialog->setWindowTitle(QStringLiteral("探针台控制"));
    }
    probeDialog->show();
    probeDialog->raise();
    probeDialog->activateWindow();
}

void MainWindow::onSaveWavelengthRangeChanged(double min, double max)
{
    saveExperimentSetting(QStringLiteral("MinWavelengthRange"), QString::number(min, 'f', 3));
    saveExperimentSetting(QStringLiteral("MaxWavelengthRange"), QString::number(max, 'f', 3));
    if (min > 0 && min < max)
        storeDisplayRangeInProfile(min, max);
}

void MainWindow::onSaveMeasureModeRangeChanged(double minScopeRange, double maxScopeRange, double minScopeDarkRange,
                                               double maxScopeDarkRange, double minAbsorbanceRange,
                                               double maxAbsorbanceRange, double minTransmissionRange,
                                               double maxTransmissionRange, double minReflectionRange,
                                               double maxReflectionRange, double minPowerRange,
                                               double maxPowerRange)
{
    const QList<QPair<QString, double>> values = {
        {QStringLiteral("MinScopeRange"), minScopeRange},
        {QStringLiteral("MaxScopeRange"), maxScopeRange},
        {QStringLiteral("MinScopeDarkRange"), minScopeDarkRange},
        {QStringLiteral("MaxScopeDarkRange"), maxScopeDarkRange},
        {QStringLiteral("MinAbsorbanceRange"), minAbsorbanceRange},
        {QStringLiteral("MaxAbsorbanceRange"), maxAbsorbanceRange},
        {QStringLiteral("MinTransmissionRange"), minTransmissionRange},
        {QStringLiteral("MaxTransmissionRange"), maxTransmissionRange},
        {QStringLiteral("MinReflectionRange"), minReflectionRange},
        {QStringLiteral("MaxReflectionRange"), maxReflectionRange},
        {QStringLiteral("MinPowerRange"), minPowerRange},
        {QStringLiteral("MaxPowerRange"), maxPowerRange},
    };
    for (const auto &[key, value] : values)
        saveExperimentSetting(key, QString::number(value, 'f', 3));
}

void MainWindow::onAutoSaveSpectraPeriodicallyChanged(bool enable, int period, QString path)
{
    emit autoSaveSpectraPeriodicallyChanged(enable, period, path);
}

// ---------------------------------------------------------------------------
// Experiments (sys.conf): the main window's side arrives with the experiment
// handling; until then no experiment is current.
// ---------------------------------------------------------------------------

void MainWindow::loadExperiment()
{
}

void MainWindow::setCurrentProject(const QString &name, const QString &path)
{
    if (projectNameEdit)
        projectNameEdit->setText(name);
    if (projectPathLabel)
        projectPathLabel->setText(path);
}

void MainWindow::saveExperimentSetting(const QString &key, const QString &value)
{
    Q_UNUSED(key);
    Q_UNUSED(value);
}

// ---------------------------------------------------------------------------
// Stopping every measurement and demo timing. The acquisition loop and its
// parameters are in MainWindowAcquisition.cpp; dark, white reference and
// calibration in MainWindowDeviceData.cpp.
// ---------------------------------------------------------------------------

void MainWindow::stopAllMeasurements()
{
    for (auto it = pageMap.begin(); it != pageMap.end(); ++it) {
        if (it->kind == PageEntry::Spectrum && it->spectrumForm)
            it->spectrumForm->stopAutoSave();
        else if (it->kind == PageEntry::TimeSeries && it->timeSeriesForm)
            it->timeSeriesForm->stopSampling();
        else if (it->kind == PageEntry::Eqe && it->eqeForm)
            it->eqeForm->stopEqeMeasurement();
        else if (it->kind == PageEntry::LedLifeTest && it->ledLifeTestForm)
            it->ledLifeTestForm->shutdownLifeTest();
    }
    // The acquisition loop: one last frame carrying "stop", nothing queued
    // left, idle.
    emit measureModeChanged(SpectrumCommon::MM_STOP);
    commandPackets.clear();
    selectedMode = SpectrumCommon::MM_STOP;
    measureStatus = SpectrumCommon::MS_IDLE;
    refreshQuickSettingsBar();
}

void MainWindow::pushAcquisitionTiming()
{
    if (!spectrumPage)
        return;
    spectrumPage->setDemoIntegrationTime(windowIntegrationTimeMs);
    spectrumPage->setDemoRefreshInterval(static_cast<int>(windowAveraging * windowIntegrationTimeMs));
}

void MainWindow::onRadiometricCalibrationChanged(QString serial_number, QMap<double, double> data)
{
    qDebug() << "辐射校准数据已生成";
    if (serial_number != currentSerial)
        return;
    calibrationData->setCoefficients(data);
    auto it = deviceMap.find(serial_number);
    if (it != deviceMap.end())
        it->info.calibration_coefficients = data.values();
    currentProfile.hasCalibration = !data.isEmpty();
    currentProfile.calibrationUpdatedAtUtc = QDateTime::currentDateTimeUtc();
    currentProfile.updatedAtUtc = currentProfile.calibrationUpdatedAtUtc;
    if (it != deviceMap.end())
        it->profile = currentProfile;
    if (profileStore)
        profileStore->writeDeviceProfile(currentProfile, nullptr);
}

void MainWindow::onProbeSelfTestRequested()
{
    // The self-test with the source meter's output locked arrives with the
    // instrument wiring.
}

void MainWindow::onReqTurnOnOff(QString serial_number, bool onOff)
{
    Q_UNUSED(serial_number);
    Q_UNUSED(onOff);
}

void MainWindow::showDeviceProfileDialog()
{
    // The device profile dialog arrives with its own part.
}
