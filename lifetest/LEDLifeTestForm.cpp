#include "lifetest/LEDLifeTestForm.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

LEDLifeTestForm::LEDLifeTestForm(MainWindowServices *mainWindow, QString serialNumber, QString appName,
                                 QWidget *parent)
    : QWidget(parent)
    , m_mainWindow(mainWindow)
    , m_serialNumber(std::move(serialNumber))
    , m_appName(std::move(appName))
{
    setObjectName(QStringLiteral("LEDLifeTestForm"));
    auto *layout = new QVBoxLayout(this);
    m_sourceControl = new QFrame(this);
    m_sourceControl->setObjectName(QStringLiteral("frameSourceControl"));
    auto *sourceLayout = new QVBoxLayout(m_sourceControl);
    auto *sourceHint = new QLabel(QStringLiteral("源表控制：未连接"), m_sourceControl);
    sourceHint->setAlignment(Qt::AlignCenter);
    sourceLayout->addWidget(sourceHint);
    layout->addWidget(m_sourceControl);
    auto *hint = new QLabel(QStringLiteral("LED 寿命测试\n\n需连接源表后使用，本版本尚未提供。"), this);
    hint->setObjectName(QStringLiteral("labelLifeTestHint"));
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint, 1);
}

LEDLifeTestForm::~LEDLifeTestForm() = default;

void LEDLifeTestForm::setOpticalCorrectionFactor(double factor)
{
    if (std::isfinite(factor) && factor > 0)
        m_opticalCorrectionFactor = factor;
}

void LEDLifeTestForm::setWavelengthList(QList<double> wavelengths)
{
    m_wavelengths = std::move(wavelengths);
}

void LEDLifeTestForm::setReadingMode(bool on)
{
    m_sourceControl->setVisible(!on);
}

void LEDLifeTestForm::shutdownLifeTest()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
}

void LEDLifeTestForm::onUpdateData(SpectrumCommon::device_info info)
{
    // Every frame is answered once, whatever the page makes of it.
    emit dataProcessed(m_appName, info.measure_mode);
}
