#include "probe/ProbeDeviceForm.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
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
    m_channels = new QComboBox(this);
    m_channels->setObjectName(QStringLiteral("comboBoxProbeChannels"));
    m_channels->addItems({QStringLiteral("8"), QStringLiteral("16")});
    layout->addWidget(m_channels);
    QMetaObject::connectSlotsByName(this);
}

void ProbeDeviceForm::on_comboBoxProbeChannels_currentTextChanged(const QString &text)
{
    int count = text.toInt();
    if (count != 8 && count != 16) {
        count = 8;
        const QSignalBlocker blocker(m_channels);
        m_channels->setCurrentText(QStringLiteral("8"));
    }
    m_channelCount = count;
    emit channelsChanged(count);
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
