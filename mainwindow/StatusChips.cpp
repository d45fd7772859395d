/*
 * Builds the status bar's hardware chips. chipText derives every string a chip shows, as a pure
 * function. setChip applies those strings to a label and re-polishes it so style sheets follow its
 * "connected" property. tecChipState picks the TEC chip's value and detail from the probed
 * capabilities and one reading. TecProbeCache tells the caller when the capability probe must run
 * again.
 */
#include "mainwindow/StatusChips.h"

#include <QFont>
#include <QLabel>
#include <QStyle>

#include <cmath>

namespace StatusChips {

ChipText chipText(const QString &caption, const QString &value, const QString &detail)
{
    ChipText chip;
    chip.value = value.trimmed();
    // A blank value such as "  " becomes "无". A value that is literally "无" also counts as not
    // connected.
    if (chip.value.isEmpty())
        chip.value = noDevice();
    chip.connected = chip.value != noDevice();
    const QString colour = chip.connected ? QStringLiteral("#2563A6") : QStringLiteral("#98A2B3");
    const QString trimmedCaption = caption.trimmed();
    if (!trimmedCaption.isEmpty()) {
        chip.html = QStringLiteral("<span style=\"font-family:'Microsoft YaHei UI';font-size:12px;color:#475467;"
                                   "font-weight:400;\">%1</span><span style=\"font-size:12px;color:#CBD5E1;\">"
                                   "&nbsp;</span>")
                        .arg(caption.toHtmlEscaped());
    }
    // The value is HTML-escaped, so a "<" in a serial shows as text. It is blue when connected and
    // grey otherwise.
    chip.html += QStringLiteral("<span style=\"font-family:'Microsoft YaHei UI';font-size:12px;color:%2;"
                                "font-weight:600;\">%1</span>")
                     .arg(chip.value.toHtmlEscaped(), colour);
    // Caption "TEC" and value "-20.0 ℃" give the plain text "TEC：-20.0 ℃" and the accessible name
    // "TEC状态".
    chip.plain = trimmedCaption.isEmpty() ? chip.value : QStringLiteral("%1：%2").arg(caption, chip.value);
    chip.toolTip = detail.trimmed().isEmpty() ? chip.plain : detail;
    chip.accessibleName = trimmedCaption.isEmpty() ? QStringLiteral("序列号") : QStringLiteral("%1状态").arg(caption);
    return chip;
}

QLabel *createChip(QWidget *parent, const QString &objectName)
{
    auto *chip = new QLabel(parent);
    chip->setObjectName(objectName);
    chip->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPixelSize(12);
    chip->setFont(font);
    chip->setTextFormat(Qt::RichText);
    chip->setWordWrap(false);
    chip->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return chip;
}

void setChip(QLabel *chip, const QString &caption, const QString &value, const QString &detail)
{
    if (!chip)
        return;
    const ChipText text = chipText(caption, value, detail);
    chip->setText(text.html);
    chip->setToolTip(text.toolTip);
    chip->setAccessibleName(text.accessibleName);
    chip->setAccessibleDescription(text.plain);
    // Qt style sheets do not re-evaluate property selectors by themselves. Without unpolish and
    // polish, a [connected="true"] rule would keep the old look.
    chip->setProperty("connected", text.connected);
    chip->style()->unpolish(chip);
    chip->style()->polish(chip);
    chip->update();
}

QLabel *makeStatusSeparator(QWidget *parent)
{
    auto *separator = new QLabel(parent);
    separator->setObjectName(QStringLiteral("HardwareStatusSeparator"));
    separator->setText(QStringLiteral("|"));
    separator->setAlignment(Qt::AlignCenter);
    separator->setFixedWidth(16);
    separator->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    separator->setAccessibleName(QStringLiteral("设备状态分隔符"));
    return separator;
}

TecChipState tecChipState(bool control, bool temperatureRead, bool readOk, double celsius, const QString &readError)
{
    // Without control, the chip shows "无" even if the temperature could be read.
    if (!control)
        return {noDevice(), QStringLiteral("当前光谱仪不支持TEC制冷控制")};
    if (!temperatureRead)
        return {noDevice(), QStringLiteral("当前光谱仪不支持TEC温度读取")};
    // NaN or infinity counts as a failed read. A finite reading of -20.04 is shown as "-20.0 ℃"
    // with an empty detail.
    if (readOk && std::isfinite(celsius))
        return {QStringLiteral("%1 ℃").arg(QString::number(celsius, 'f', 1)), QString()};
    // The read error becomes the tool tip, because chipText uses a non-blank detail in place of
    // the plain text.
    return {QStringLiteral("--"), readError};
}

bool TecProbeCache::needsProbe(const QString &serial, qint64 nowMs) const
{
    // Any change of serial probes at once, even a change back to an earlier one.
    if (serial != m_serial)
        return true;
    // A probe that failed at 1000 ms is not retried at 5999 ms; it is retried at 6000 ms.
    return !m_ok && nowMs - m_probeMs >= kRetryMs;
}

void TecProbeCache::record(const QString &serial, qint64 nowMs, bool ok, bool control, bool temperatureRead)
{
    m_serial = serial;
    m_probeMs = nowMs;
    m_ok = ok;
    // A failed probe records both capabilities as absent, whatever was passed in.
    m_control = ok && control;
    m_temperature = ok && temperatureRead;
}

void TecProbeCache::reset()
{
    // After a reset, any non-empty serial probes at once.
    m_serial.clear();
    m_probeMs = 0;
    m_ok = false;
    m_control = false;
    m_temperature = false;
}

} // namespace StatusChips
