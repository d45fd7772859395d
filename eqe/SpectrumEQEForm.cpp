#include "eqe/SpectrumEQEForm.h"

#include "eqe/EqeEvaluation.h"
#include "eqe/EqeSettingsFile.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>

SpectrumEQEForm::SpectrumEQEForm(MainWindowServices *mainWindow, QString serialNumber, QString appName,
                                 QWidget *parent)
    : QWidget(parent)
    , m_mainWindow(mainWindow)
    , m_serialNumber(std::move(serialNumber))
    , m_appName(std::move(appName))
{
    setObjectName(QStringLiteral("SpectrumEQEForm"));
    auto *layout = new QVBoxLayout(this);
    m_hint = new QLabel(QStringLiteral("EQE 测量\n\n需连接源表后使用，本版本尚未提供。"), this);
    m_hint->setObjectName(QStringLiteral("labelEqeHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_hint);
}

SpectrumEQEForm::~SpectrumEQEForm() = default;

void SpectrumEQEForm::setOpticalCorrectionFactor(double factor)
{
    if (std::isfinite(factor) && factor > 0)
        m_opticalCorrectionFactor = factor;
}

void SpectrumEQEForm::setEqeWavelengths(QList<double> wavelengths)
{
    m_wavelengths = std::move(wavelengths);
    // The colour window follows the evaluation window, and it is set before
    // the first frame is asked for; a window the spectrometer cannot cover
    // leaves it unset, so frames carry no colour rather than a wrong one.
    const EqeSettingsFields defaults;
    const EqeWavelengthWindow window =
        checkEqeWavelengthWindow(defaults.startWavelength, defaults.endWavelength, m_wavelengths);
    if (!window.valid || m_wavelengths.isEmpty())
        return;
    const EqeWindowIndexes indexes = eqeWindowIndexes(m_wavelengths, window.startNm, window.endNm);
    emit colorMeasurementWavelengthChanged(m_serialNumber, indexes.start, indexes.end);
}

bool SpectrumEQEForm::startEqePeakCompareAutoTest(int fixedSettleMs)
{
    Q_UNUSED(fixedSettleMs);
    const QString reason = QStringLiteral("EQE measurement is not available in this build");
    qWarning().noquote() << QStringLiteral("[EQE_AUTO_TEST] start_failed message=%1").arg(reason);
    emit eqePeakCompareAutoTestFinished(false, QString(), QString(), reason);
    return false;
}

void SpectrumEQEForm::stopEqeMeasurement()
{
}

void SpectrumEQEForm::onUpdateData(SpectrumCommon::device_info info)
{
    // Every frame is answered once, whatever the page makes of it.
    emit dataProcessed(m_appName, info.measure_mode);
}

void SpectrumEQEForm::applyEqeCurveSelection(DisplayPreferences::EqeMetric metricA,
                                             DisplayPreferences::EqeMetric metricB)
{
    m_metricA = metricA;
    m_metricB = metricB;
}
