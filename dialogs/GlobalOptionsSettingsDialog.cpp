/*
 * A column of navigation buttons switches the pages of a stacked widget, and each remaining
 * control sends its value through a signal once the operator is done with it. The navigation
 * buttons form one exclusive button group. The idClicked handler, mousePressEvent and showEvent
 * keep the group's down state in step with its checked button. The two setters fill fields without
 * emitting, and the dialog keeps no copy of any value.
 */
#include "dialogs/GlobalOptionsSettingsDialog.h"

#include "ui_GlobalOptionsSettingsDialog.h"

#include "widgets/ModalUi.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QShowEvent>

namespace {
const char kDialogStyle[] =
    "QDialog#GlobalOptionsSettingsDialog { background: #F3F5F7; }"
    "QFrame#frameItems { background: #FFFFFF; border: 1px solid #D8E0E8; border-radius: 8px; }"
    "QFrame#frameItems QToolButton { background: transparent; border: none; border-radius: 6px; color: #2C4A6B;"
    " font-size: 13px; text-align: left; padding: 0 14px; margin: 3px 8px; min-height: 34px; }"
    "QFrame#frameItems QToolButton:hover { background: #EFF6FB; }"
    "QFrame#frameItems QToolButton:checked, QFrame#frameItems QToolButton:down { background: #2F74AD;"
    " color: #FFFFFF; font-weight: 600; }"
    "QFrame#frameDocs { background: #FFFFFF; border: 1px solid #D8E0E8; border-radius: 8px; }"
    "QFrame#frameDocs QGroupBox { border: 1px solid #E3E9EF; border-radius: 6px; margin-top: 12px;"
    " padding: 12px 14px 14px 14px; color: #1F2937; font-size: 13px; font-weight: 600; }"
    "QFrame#frameDocs QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; }"
    "QFrame#frameDocs QLabel { color: #34495A; font-size: 13px; }"
    "QFrame#frameDocs QCheckBox { color: #2C4A6B; font-size: 13px; }"
    "QFrame#frameDocs QLineEdit { background: #FFFFFF; border: 1px solid #C3D3E2; border-radius: 4px;"
    " min-height: 26px; padding: 0 6px; color: #1F2937; }"
    "QFrame#frameDocs QLineEdit:focus { border-color: #4D8FC4; }"
    "QFrame#frameDocs QPushButton, QFrame#frameDocs QToolButton { background: #FFFFFF; border: 1px solid #C3D3E2;"
    " border-radius: 4px; color: #2C4A6B; padding: 0 10px; min-height: 26px; }"
    "QFrame#frameDocs QPushButton:hover, QFrame#frameDocs QToolButton:hover { background: #EFF6FB;"
    " border-color: #7FAED1; }"
    "QSpinBox { background: #FFFFFF; border: 1px solid #C3D3E2; border-radius: 4px; min-height: 26px;"
    " min-width: 90px; padding: 0 4px; color: #1F2937; }"
    "QSpinBox:focus { border-color: #4D8FC4; }"
    "QSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 16px;"
    " background: #F6F8FA; border-left: 1px solid #E3E9EF; border-top-right-radius: 3px; }"
    "QSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right; width: 16px;"
    " background: #F6F8FA; border-left: 1px solid #E3E9EF; border-bottom-right-radius: 3px; }"
    "QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: #EAF2F8; }"
    "QSpinBox::up-arrow { width: 7px; height: 7px; }"
    "QSpinBox::down-arrow { width: 7px; height: 7px; }"
    "QFrame#frameFunc { background: transparent; border: none; }"
    "QToolButton#toolButtonClose { background: #2F74AD; border: 1px solid #2F74AD; border-radius: 4px;"
    " color: #FFFFFF; font-size: 13px; min-width: 84px; min-height: 30px; padding: 0 16px; }"
    "QToolButton#toolButtonClose:hover { background: #357CB9; border-color: #27669B; }"
    "QToolButton#toolButtonClose:pressed { background: #27669B; border-color: #1F5680; }";

// Indexes of the stacked widget's pages; the navigation buttons get the same numbers as group ids.
enum Page { PageSave = 0, PageExport = 1, PagePeriodic = 2, PageMeasure = 3, PageSystem = 4 };
} // namespace

GlobalOptionsSettingsDialog::GlobalOptionsSettingsDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::GlobalOptionsSettingsDialog)
{
    ui->setupUi(this);
    // Opens on the export page; showEvent does the same again on every showing.
    ui->stackedWidget->setCurrentIndex(PageExport);

    // Set on the dialog itself so the rules reach every child by object name and class.
    setStyleSheet(QString::fromUtf8(kDialogStyle));
    ui->frameItems->setFixedWidth(116);

    // Order matters: each button's position becomes its group id and matches the Page enum, so
    // Save is 0 and System is 4.
    QToolButton *const buttons[] = {ui->toolButtonGlobalSave, ui->toolButtonGlobalExport,
                                    ui->toolButtonSaveSpectraPeriodically, ui->toolButtonGlobalMeasure,
                                    ui->toolButtonGlobalSystem};
    navigationGroup = new QButtonGroup(this);
    int id = 0;
    for (QToolButton *button : buttons) {
        button->setCheckable(true);
        button->setAutoExclusive(true);
        navigationGroup->addButton(button, id++);
    }
    navigationGroup->setExclusive(true);
    // The stylesheet gives :down the same look as :checked, so holding the clicked button down and
    // releasing the rest leaves one highlighted entry after the mouse is let go.
    connect(navigationGroup, &QButtonGroup::idClicked, this, [this](int clicked) {
        for (QAbstractButton *button : navigationGroup->buttons())
            button->setDown(navigationGroup->id(button) == clicked);
    });

    ui->groupBoxSaveOption->setAlignment(Qt::AlignLeft);
    ui->groupBoxAutoNameOptions->setAlignment(Qt::AlignLeft);
    ui->groupBoxAutoNameOptions->setCheckable(true);
    // A checkable group box that starts unchecked disables the widgets inside it until its title
    // is ticked.
    ui->groupBoxAutoNameOptions->setChecked(false);

    // Hiding takes the entries out of view only; the buttons stay in the group and their slots
    // stay connected.
    ui->toolButtonGlobalSave->hide();
    ui->toolButtonGlobalSystem->hide();

    const QList<QScreen *> screens = QGuiApplication::screens();
    if (!screens.isEmpty()) {
        const QRect screen = screens.first()->geometry();
        // Centres on the first screen using the size set up so far: a 600x400 dialog on a
        // 1920x1080 screen moves to (660, 340). With no screen reported, the default position
        // stays.
        move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
    }
}

GlobalOptionsSettingsDialog::~GlobalOptionsSettingsDialog()
{
    delete ui;
}

void GlobalOptionsSettingsDialog::setAutoSavePath(const QString &path)
{
    ui->lineEditSaveSpectraPeriodicallySavePath->setText(path);
}

void GlobalOptionsSettingsDialog::setAutoSaveChecked(bool on)
{
    ui->checkBoxSaveSpectraPeriodicallyAutoSave->setChecked(on);
}

void GlobalOptionsSettingsDialog::mousePressEvent(QMouseEvent *event)
{
    // A press elsewhere must not leave a navigation button looking pressed.
    const int checked = navigationGroup->checkedId();
    // checkedId() is -1 when no button is checked, and then every button is released.
    for (QAbstractButton *button : navigationGroup->buttons())
        button->setDown(navigationGroup->id(button) == checked);
    QWidget::mousePressEvent(event);
}

void GlobalOptionsSettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Every showing opens on the export page.
    for (QAbstractButton *button : navigationGroup->buttons())
        button->setDown(button == ui->toolButtonGlobalExport);
    // setChecked emits no clicked, so the page is set directly below; auto-exclusivity unchecks
    // the entry chosen before.
    ui->toolButtonGlobalExport->setChecked(true);
    ui->stackedWidget->setCurrentIndex(PageExport);
}

void GlobalOptionsSettingsDialog::on_toolButtonGlobalSave_clicked()
{
    ui->stackedWidget->setCurrentIndex(PageSave);
}

void GlobalOptionsSettingsDialog::on_toolButtonGlobalExport_clicked()
{
    ui->stackedWidget->setCurrentIndex(PageExport);
}

void GlobalOptionsSettingsDialog::on_toolButtonSaveSpectraPeriodically_clicked()
{
    ui->stackedWidget->setCurrentIndex(PagePeriodic);
}

void GlobalOptionsSettingsDialog::on_toolButtonClose_clicked()
{
    // Closing only accepts; every value has already left through its own signal.
    accept();
}

void GlobalOptionsSettingsDialog::on_toolButtonGlobalMeasure_clicked()
{
    ui->stackedWidget->setCurrentIndex(PageMeasure);
}

void GlobalOptionsSettingsDialog::on_spinBoxCycleTime_editingFinished()
{
    // editingFinished fires on Enter or when the box loses focus, so the value is sent even when
    // it did not change.
    emit cycleSpanceTimeChanged(ui->spinBoxCycleTime->value());
}

void GlobalOptionsSettingsDialog::on_spinBoxTargetCycleTime_editingFinished()
{
    emit cycleStopTimeChanged(ui->spinBoxTargetCycleTime->value());
}

void GlobalOptionsSettingsDialog::on_spinBoxExportWavelengthDecimals_editingFinished()
{
    emit wavelengthNumberPrecisionChanged(ui->spinBoxExportWavelengthDecimals->value());
}

void GlobalOptionsSettingsDialog::on_spinBoxExportMeasurementDecimals_editingFinished()
{
    emit spectrumNumberPrecisionChanged(ui->spinBoxExportMeasurementDecimals->value());
}

void GlobalOptionsSettingsDialog::on_checkBoxSaveSpectraPeriodicallyAutoSave_clicked(bool checked)
{
    // This click is the one place the signal is sent, together with the current period and folder.
    // Editing those two later sends nothing until the box is clicked again. setAutoSaveChecked
    // does not trigger clicked, so filling the dialog stays silent.
    emit autoSaveSpectraPeriodicallyChanged(checked, ui->spinBoxSaveSpectraPeriodicallyAutoSavePeriod->value(),
                                            ui->lineEditSaveSpectraPeriodicallySavePath->text());
}

void GlobalOptionsSettingsDialog::on_toolButtonGlobalSystem_clicked()
{
    ui->stackedWidget->setCurrentIndex(PageSystem);
}

void GlobalOptionsSettingsDialog::on_checkBoxSystemSleep_clicked(bool checked)
{
    Q_UNUSED(checked)
}

void GlobalOptionsSettingsDialog::on_toolButtonSaveSpectraPeriodicallyBrowsePath_clicked()
{
    // The chooser starts from the folder currently in the field.
    const QString path = ModalUi::getExistingDirectory(this, QStringLiteral("选择文件夹"),
                                                       ui->lineEditSaveSpectraPeriodicallySavePath->text());
    // An empty result leaves the field as it was.
    if (!path.isEmpty())
        ui->lineEditSaveSpectraPeriodicallySavePath->setText(path);
}
