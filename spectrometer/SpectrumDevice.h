#pragma once

#include "common/SpectrumCommon.h"

#include <QObject>
#include <QString>

class ISpectrometerBackend;

// The acquisition worker: lives on the acquisition thread and reads one
// spectrum through the backend per request, in arrival order.
class SpectrumDevice : public QObject
{
    Q_OBJECT
public:
    explicit SpectrumDevice(ISpectrometerBackend *backend, QObject *parent = nullptr);
    ~SpectrumDevice() override;

signals:
    void resSpectrumFormat(QString serial_number, SpectrumCommon::device_info info);
    void deviceStatusError(QString serial_number);

public slots:
    void onSpectrumFormat(QString serial_number, SpectrumCommon::device_info info);

private:
    ISpectrometerBackend *backend = nullptr; // not owned
};
