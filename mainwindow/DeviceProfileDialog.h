#pragma once

#include "common/DeviceProfile.h"
#include "spectrometer/IntegrationTimeLimits.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class DeviceDataHost;
class QFormLayout;

// The device profile dialog: what the system keeps about the active
// spectrometer (identity, profile folder, times, old-data import, dark,
// white reference, calibration, integration-time range), with buttons to
// open the profile folder and to import the old QE experiment data again.

// Local time "yyyy-MM-dd HH:mm:ss" of a UTC time; "--" for an invalid one.
QString formatProfileTime(const QDateTime &time);

// "%1 ~ %2 ms（%3）": minimum, maximum ("不限" without one) and rule label.
QString integrationRangeText(const IntegrationTimeLimits &limits);

// The dialog's rows (label, value), in order; values may be empty.
QList<QPair<QString, QString>> deviceProfileRows(const DeviceProfile &profile, const IntegrationTimeLimits &limits);

// A value label (word wrap, selectable) in the form; an empty value as "--".
void addProfileRow(QFormLayout *form, const QString &label, const QString &value);

// Old QE experiment data can be imported: an OceanDirect spectrometer
// (backend id, any letter case) whose serial, trimmed and upper-cased,
// begins with "QE".
bool legacyImportAllowed(const QString &backendId, const QString &serialNumber);

class DeviceProfileDialog : public QDialog
{
    Q_OBJECT
public:
    // `profileFolder`: opened by "打开档案目录" when not empty.
    DeviceProfileDialog(const QList<QPair<QString, QString>> &rows, bool reimportEnabled,
                        const QString &profileFolder, QWidget *parent = nullptr);

    // The dialog was left through "重新导入旧实验".
    bool reimportChosen() const { return m_reimportChosen; }

private:
    bool m_reimportChosen = false;
};

// Imports the old QE experiment data into the active spectrometer's profile
// again, after a backup and the operator's yes: the steps, boxes and toast of
// "重新导入旧实验". `applyProfile` applies the imported profile. Boxes have
// `parent`. True when the profile was imported.
bool reimportLegacyExperiment(DeviceDataHost &host, QWidget *parent, const std::function<void()> &applyProfile);
