// The main window's status chips, the TEC chip's polling and the toast.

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
    if (!tecChip || measureStatus != SpectrumCommon::MS_IDLE || lastRequestTime > 0)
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
