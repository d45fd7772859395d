/*
 * Formats the stored device profile into label and value rows and shows them in a read-only form
 * dialog. The dialog has a button that opens the profile folder and one that closes the dialog
 * with an accepted result after setting a reimport flag. A caller builds the rows with
 * deviceProfileRows, runs the dialog and checks reimportChosen, then may call
 * reimportLegacyExperiment. That function confirms with the operator, backs up the profile,
 * imports the old QE data into a copy and, on success, writes the copy to the host, the entry and
 * the store.
 */
#include "mainwindow/DeviceProfileDialog.h"

#include "mainwindow/DeviceDataHost.h"
#include "mainwindow/DeviceRegistration.h"
#include "spectrometer/DeviceProfileStore.h"
#include "widgets/ModalUi.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

QString formatProfileTime(const QDateTime &time)
{
    // Invalid times, such as never-set capture times, show "--" rather than a date.
    if (!time.isValid())
        return QStringLiteral("--");
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString integrationRangeText(const IntegrationTimeLimits &limits)
{
    // A maximum of zero or less means no upper bound. Example: minMs 1, maxMs 0 and label L give
    // "1 ~ 不限 ms（L）".
    const QString maximum = limits.maxMs > 0 ? QString::number(limits.maxMs, 'g', 10) : QStringLiteral("不限");
    return QStringLiteral("%1 ~ %2 ms（%3）").arg(QString::number(limits.minMs, 'g', 10), maximum, limits.ruleLabel);
}

QList<QPair<QString, QString>> deviceProfileRows(const DeviceProfile &profile, const IntegrationTimeLimits &limits)
{
    QString legacy;
    // The two known status values get readable text; any other status is shown as stored, and an
    // empty one becomes "--" in the form.
    if (profile.legacyImportStatus == QLatin1String("imported"))
        legacy = QStringLiteral("已导入 %1（来源 %2）")
                     .arg(formatProfileTime(profile.legacyImportedAtUtc), profile.legacySourceExperiment);
    else if (profile.legacyImportStatus == QLatin1String("not_applicable"))
        legacy = QStringLiteral("不适用（非 QE/无旧数据）");
    else
        legacy = profile.legacyImportStatus;

    // Gives "yes / time" when the item exists and only the no text otherwise, so no time appears
    // for an item never captured.
    auto captured = [](bool has, const QString &yes, const QDateTime &time, const QString &no) {
        return has ? QStringLiteral("%1 / %2").arg(yes, formatProfileTime(time)) : no;
    };

    QList<QPair<QString, QString>> rows = {
        {QStringLiteral("厂商"), profile.vendorName},
        {QStringLiteral("型号"), profile.model},
        {QStringLiteral("序列号"), profile.serial},
        {QStringLiteral("档案目录"), QDir::toNativeSeparators(profile.profileDir)},
        {QStringLiteral("创建时间"), formatProfileTime(profile.createdAtUtc)},
        {QStringLiteral("更新时间"), formatProfileTime(profile.updatedAtUtc)},
        {QStringLiteral("最后加载"), formatProfileTime(profile.lastLoadedAtUtc)},
        {QStringLiteral("旧实验导入"), legacy},
    };
    // This row appears only with a valid source time, so the dialog has 12 or 13 rows.
    if (profile.legacySourceModifiedAtUtc.isValid())
        rows.append({QStringLiteral("旧实验时间"), formatProfileTime(profile.legacySourceModifiedAtUtc)});
    rows.append({QStringLiteral("暗背景"), captured(profile.hasDark, QStringLiteral("已采集"), profile.darkCapturedAtUtc,
                                                    QStringLiteral("未采集"))});
    rows.append({QStringLiteral("白参考"), captured(profile.hasReference, QStringLiteral("已采集"),
                                                    profile.referenceCapturedAtUtc, QStringLiteral("未采集"))});
    rows.append({QStringLiteral("辐射定标"), captured(profile.hasCalibration, QStringLiteral("已加载"),
                                                      profile.calibrationUpdatedAtUtc, QStringLiteral("未加载"))});
    rows.append({QStringLiteral("积分时间范围"), integrationRangeText(limits)});
    return rows;
}

void addProfileRow(QFormLayout *form, const QString &label, const QString &value)
{
    // Empty values show "--". The text can be selected with the mouse for copying but not edited.
    auto *valueLabel = new QLabel(value.isEmpty() ? QStringLiteral("--") : value);
    valueLabel->setWordWrap(true);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(label, valueLabel);
}

bool legacyImportAllowed(const QString &backendId, const QString &serialNumber)
{
    // Both must hold. The backend id is compared ignoring case, and the serial is trimmed and
    // upper-cased, so " qe123" passes.
    return backendId.compare(QLatin1String("oceandirect"), Qt::CaseInsensitive) == 0
        && serialNumber.trimmed().toUpper().startsWith(QLatin1String("QE"));
}

DeviceProfileDialog::DeviceProfileDialog(const QList<QPair<QString, QString>> &rows, bool reimportEnabled,
                                         const QString &profileFolder, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设备档案"));
    setMinimumWidth(560);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (const auto &[label, value] : rows)
        addProfileRow(form, label, value);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    QPushButton *openFolder = buttons->addButton(QStringLiteral("打开档案目录"), QDialogButtonBox::ActionRole);
    QPushButton *reimport = buttons->addButton(QStringLiteral("重新导入旧实验"), QDialogButtonBox::ActionRole);
    reimport->setEnabled(reimportEnabled);
    layout->addWidget(buttons);

    // Close goes to reject, so reimportChosen stays false; only the reimport button sets it before
    // accepting.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The folder is captured by value when the dialog is built. An empty folder makes the button
    // do nothing.
    connect(openFolder, &QPushButton::clicked, this, [profileFolder] {
        if (!profileFolder.isEmpty())
            ModalUi::openUrl(QUrl::fromLocalFile(profileFolder));
    });
    connect(reimport, &QPushButton::clicked, this, [this] {
        m_reimportChosen = true;
        accept();
    });
}

bool reimportLegacyExperiment(DeviceDataHost &host, QWidget *parent, const std::function<void()> &applyProfile)
{
    const QString title = QStringLiteral("导入旧实验");
    DeviceEntry *active = host.activeEntry();
    DeviceProfileStore *store = host.profileStore();
    // Needs both an active entry and a store, because the import writes through the store.
    if (!active || !store) {
        ModalUi::information(parent, title, QStringLiteral("当前没有可用的光谱仪。"));
        return false;
    }
    const SpectrumCommon::device_info &info = active->info;
    if (!legacyImportAllowed(info.vendor, info.serial_number)) {
        ModalUi::information(parent, title, QStringLiteral("当前版本只支持把旧数据导入 QE 设备档案。"));
        return false;
    }
    // No is the default button; anything but Yes cancels before any backup or change.
    if (ModalUi::question(parent, QStringLiteral("重新导入旧实验"),
                          QStringLiteral("将备份当前设备档案，并用旧版 QE 实验/定标/暗背景/参考重新导入。\n是否继续？"),
                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return false;

    const SpectrometerDeviceInfo device = DeviceRegistration::describeForProfileStore(info);
    // The import works on a copy, so a failed import leaves the host's profile and the entry
    // untouched. The backup is still taken first.
    DeviceProfile copy = host.currentProfile();
    store->backupDeviceProfile(copy, nullptr);
    QString error;
    if (!store->importLegacyQeData(&copy, device, &error)) {
        ModalUi::warning(parent, title, QStringLiteral("没有可导入的兼容旧数据。\n%1").arg(error));
        return false;
    }
    // On success the copy goes to the host, the entry and the store, in that order. applyProfile
    // runs only after these, and only when given.
    host.currentProfile() = copy;
    active->profile = copy;
    store->writeDeviceProfile(copy, nullptr);
    if (applyProfile)
        applyProfile();
    host.showToast(QStringLiteral("设备档案"), QStringLiteral("旧实验参数已导入设备档案。"), 8000, false);
    return true;
}
