#include "probe/ProbeDeviceForm.h"

#include <QLabel>
#include <QVBoxLayout>

ProbeDeviceForm::ProbeDeviceForm(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ProbeDeviceForm"));
    auto *layout = new QVBoxLayout(this);
    m_status = new QLabel(QStringLiteral("未连接"), this);
    m_status->setObjectName(QStringLiteral("labelProbeStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_status);
}

ProbeDeviceForm::~ProbeDeviceForm() = default;

bool ProbeDeviceForm::autoConnectProbe()
{
    return false;
}

QString ProbeDeviceForm::currentPortName() const
{
    return QString();
}

void ProbeDeviceForm::startSelfTest(bool sourceOutputSwitchedOff)
{
    Q_UNUSED(sourceOutputSwitchedOff);
    emit logMessage(SpectrumCommon::LOG_WARN, sourceName(), QStringLiteral("探针台未连接，无法自检"));
}

bool ProbeDeviceForm::shutdownProbe()
{
    // No port is open and no command thread runs.
    return true;
}
