// The main window's status chips (the source meter's, the probe station's
// and the TEC chip with its polling) and the toast.

#include "mainwindow/MainWindow.h"

#include "spectrometer/SpectrumDeviceManage.h"
#include "mainwindow/StatusChips.h"
#include "mainwindow/ToastNotice.h"

#include <QDateTime>
#include <QLabel>
#include <QtDebug>


void MainWindow::setStatusChip(QLabel *chip, const QString &caption, const QString &value, const QString &detail)
{
    StatusChips::setChip(chip, caption, value, detail);
}

void MainWindow::onSourceMeterIdentityChanged(bool connected, QString model, QString serial_number)
{
    if (connected) {
        const QString m = model.trimmed().isEmpty() ? StatusChips::noDevice() : model.trimmed();
        const QString s = serial_number.trimmed().isEmpty() ? StatusChips::noDevice() : serial_number.trimmed();
        const QString value = QStringLiteral("%1 / SN:%2").arg(m, s);
        setStatusChip(sourceMeterChip, QStringLiteral("源表"), value, value);
    } else {
        setStatusChip(sourceMeterChip, QStringLiteral("源表"), StatusChips::noDevice(), QString());
    }
}

void MainWindow::onProbeConnectionChanged(bool connected, QString port_name)
{
    setStatusChip(probeChip, QStringLiteral("探针台"), connected ? port_name.trimmed() : StatusChips::noDevice(), QString());
}

void MainWindow::showToast(const QString &title, const QString &text, int timeoutMs, bool topRight)
{
    if (!toast)
        toast = new ToastNotice(this);
    toast->show(title, text, timeoutMs, topRight);
}

void MainWindow::placeToast()
{
    if (toast)
        toast->place();
}

void MainWindow::refreshTecStatus()
{
    // Not while a frame is being read (a capture's, or one still out after a
    // run): the library serves one call at a time, and the window would stand
    // still until the whole frame is in. The chip keeps its text meanwhile.
    if (!tecChip || !acquisitionLoop->isIdle() || acquisitionLoop->frameInFlight())
        return;
    const QString tecCaption = QStringLiteral("TEC制冷");
    SpectrumCommon::device_info *active = activeDeviceInfo();
    const auto entry = active ? deviceMap.constFind(active->serial_number) : deviceMap.constEnd();
    if (!active || entry == deviceMap.constEnd() || !entry->connected || !deviceManage) {
        tecProbe.reset();
        setStatusChip(tecChip, tecCaption, StatusChips::noDevice(), QString());
        return;
    }
    const QString serial = active->serial_number;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (tecProbe.needsProbe(serial, now)) {
        bool control = false;
        bool temperature = false;
        QString error;
        const bool ok = deviceManage->isTecSupported(serial, &control, &temperature, &error);
        tecProbe.record(serial, now, ok, control, temperature);
        qInfo("[TEC_STATUS] serial=%s control=%d temperature=%d probe_ok=%d", qUtf8Printable(serial), control ? 1 : 0,
              temperature ? 1 : 0, ok ? 1 : 0);
    }
    bool readOk = false;
    double celsius = 0;
    QString readError;
    if (tecProbe.control() && tecProbe.temperatureRead())
        readOk = deviceManage->readTemperatureC(serial, &celsius, &readError);
    const StatusChips::TecChipState state =
        StatusChips::tecChipState(tecProbe.control(), tecProbe.temperatureRead(), readOk, celsius, readError);
    setStatusChip(tecChip, tecCaption, state.value, state.detail);
}
