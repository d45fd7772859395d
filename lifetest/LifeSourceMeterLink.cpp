/*
 * Adapts the source-meter panel to what a life-test run needs of it. Output settings, output on
 * and reading requests go to the panel as service commands, and the panel's read-finished signal
 * comes back as readingFinished with the voltage and current only. m_panel is a QPointer, so every
 * call returns false, or an empty result, once the panel is gone.
 */
#include "lifetest/LifeSourceMeterLink.h"

#include "sourcemeter/SourceMeterForm.h"
#include "sourcemeter/SourceMeterRecords.h"

namespace {

// The panel's own output settings of a module, where the panel offers them
// (mode, level and limit in one step).
template <typename Panel>
concept HasModuleOutputSettings = requires(Panel &p, QString *e) {
    { p.applyModuleOutputSettings(0, 0.0, 0.0, QString(), e) } -> std::convertible_to<bool>;
};

// Picked at compile time: a panel with applyModuleOutputSettings takes mode, level and limit in
// one call. Otherwise only the level command is sent. Example: mode 1, level 0.02 sends MF_WR_CURR
// with "2.000000000e-02".
template <typename Panel>
bool applyThroughPanel(Panel *panel, int sourceMode, double level, double limit, QString *error)
{
    if constexpr (HasModuleOutputSettings<Panel>) {
        return panel->applyModuleOutputSettings(sourceMode, level, limit, QStringLiteral("寿命"), error);
    } else {
        // Without it the level command sets the source function and the
        // level; the limit stays as the panel has it.
        Q_UNUSED(limit);
        measurement_params p;
        p.type = sourceMode == 1 ? MF_WR_CURR : MF_WR_VOLT;
        p.value = QString::number(level, 'e', 9);
        return panel->setParams(p);
    }
}

} // namespace

SourceMeterFormLink::SourceMeterFormLink(SourceMeterForm *panel, QObject *parent)
    : LifeSourceMeterLink(parent)
    , m_panel(panel)
{
    // A null panel is not connected, so no reading ever arrives.
    if (panel)
        connect(panel, &SourceMeterForm::sourceMeterReadFinished, this, &SourceMeterFormLink::onReadFinished,
                Qt::UniqueConnection);
}

bool SourceMeterFormLink::isConnected() const
{
    return m_panel && m_panel->isSourceMeterConnected();
}

bool SourceMeterFormLink::applyOutputSettings(int sourceMode, double level, double limit, QString *error)
{
    if (!m_panel)
        return false;
    return applyThroughPanel(m_panel.data(), sourceMode, level, limit, error);
}

bool SourceMeterFormLink::switchOutputOn(QString *error)
{
    if (!m_panel)
        return false;
    measurement_params p;
    p.type = MF_ENABLE;
    p.value = QString();
    const bool ok = m_panel->setParams(p);
    if (!ok && error)
        *error = QStringLiteral("源表拒绝开启输出");
    return ok;
}

bool SourceMeterFormLink::requestReading(quint64 requestId)
{
    if (!m_panel)
        return false;
    measurement_params p;
    p.type = MF_READ;
    // The id goes along with the request, so the read-finished answer can be matched to it.
    p.value = QVariant::fromValue<qulonglong>(requestId);
    return m_panel->setParams(p);
}

SourceMeterOutputOffResult SourceMeterFormLink::confirmOutputOff()
{
    // A default result when the panel is gone.
    if (!m_panel)
        return {};
    return m_panel->confirmOutputOff();
}

void SourceMeterFormLink::onReadFinished(qulonglong requestId, bool success, const SourceMeterReading &reading,
                                         const QString &errorMessage)
{
    // Only the voltage and the current of the reading go out.
    emit readingFinished(requestId, success, reading.voltage, reading.current, errorMessage);
}
