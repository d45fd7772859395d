#include "sourcemeter/SourceMeterForm.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtDebug>

namespace {
const QString kNotConnected = QStringLiteral("源表未连接");
}

SourceMeterForm::SourceMeterForm(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SourceMeterForm"));
    auto *layout = new QVBoxLayout(this);
    m_status = new QLabel(QStringLiteral("源表：未连接"), this);
    m_status->setObjectName(QStringLiteral("labelSourceMeterStatus"));
    m_status->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_status);
}

SourceMeterForm::~SourceMeterForm() = default;

void SourceMeterForm::notifyIdentityChanged()
{
    qInfo("[DEVICE_MODULE] notifyIdentityChanged: connected=%d model=%s serial=%s", 0, "", "");
    emit sourceMeterIdentityChanged(false, QString(), QString());
}

bool SourceMeterForm::isSourceMeterConnected() const
{
    return false;
}

bool SourceMeterForm::isCurrentSourceMode() const
{
    return false;
}

bool SourceMeterForm::autoConnect2450()
{
    return false;
}

bool SourceMeterForm::ensureConnected(bool quiet)
{
    Q_UNUSED(quiet);
    return false;
}

SourceMeterOutputStateResult SourceMeterForm::queryOutputState()
{
    SourceMeterOutputStateResult result;
    result.state = SourceMeterOutputStateResult::OutputStateUnknown;
    result.message = kNotConnected;
    return result;
}

void SourceMeterForm::setOutputLocked(bool locked, const QString &reason)
{
    m_outputLocked = locked;
    m_lockReason = locked ? reason : QString();
}

SourceMeterOutputOffResult SourceMeterForm::confirmOutputOff()
{
    SourceMeterOutputOffResult result;
    result.state = SourceMeterOutputOffResult::OutputOffUnreachable;
    result.message = kNotConnected;
    return result;
}

bool SourceMeterForm::shutdownSourceMeter()
{
    m_closing = true;
    // Nothing is connected, so nothing is held; the output is unreachable,
    // which is not reported as confirmed off.
    return confirmOutputOff().state != SourceMeterOutputOffResult::OutputOffUnconfirmed;
}

void SourceMeterForm::onFindResource()
{
}

bool SourceMeterForm::setParams(measurement_params params)
{
    Q_UNUSED(params);
    return false;   // nothing is connected
}
