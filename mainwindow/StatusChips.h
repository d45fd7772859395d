#pragma once

#include <QString>

class QLabel;
class QWidget;

// The hardware chips of the status bar (spectrometer, source meter, probe
// station, TEC): small rich-text labels that always show an instrument's
// state, and the separators between them.
namespace StatusChips {

// The value shown when an instrument is absent.
inline QString noDevice() { return QStringLiteral("无"); }

// Everything one chip shows for a caption, a value and a detail text.
struct ChipText {
    QString value;            // the trimmed value, "无" when empty
    bool connected = false;   // the value differs from "无"
    QString html;             // the label's rich text
    QString plain;            // value, or "caption：value"
    QString toolTip;          // the detail when given, else the plain text
    QString accessibleName;   // "序列号" without caption, else "caption状态"
};

ChipText chipText(const QString &caption, const QString &value, const QString &detail);

// A chip label as the status bar holds it (font, rich text, no wrap,
// selectable), with the given object name.
QLabel *createChip(QWidget *parent, const QString &objectName);
// Sets a chip; a null chip is ignored. The dynamic property "connected"
// follows, and the chip is re-polished so style sheets can select on it.
void setChip(QLabel *chip, const QString &caption, const QString &value, const QString &detail);
// One "|" separator of the chip row.
QLabel *makeStatusSeparator(QWidget *parent);

// What the TEC chip shows, from the cached capability probe and, with both
// capabilities, one temperature read.
struct TecChipState {
    QString value;
    QString detail;
};
TecChipState tecChipState(bool control, bool temperatureRead, bool readOk, double celsius, const QString &readError);

// The cache of the TEC capability probe: a successful probe of a serial is
// never repeated; a failed one is retried after 5000 ms at the earliest.
class TecProbeCache
{
public:
    static constexpr qint64 kRetryMs = 5000;
    bool needsProbe(const QString &serial, qint64 nowMs) const;
    void record(const QString &serial, qint64 nowMs, bool ok, bool control, bool temperatureRead);
    void reset();
    QString serial() const { return m_serial; }
    bool probeOk() const { return m_ok; }
    bool control() const { return m_control; }
    bool temperatureRead() const { return m_temperature; }
    qint64 probeMs() const { return m_probeMs; }

private:
    QString m_serial;
    qint64 m_probeMs = 0;
    bool m_ok = false;
    bool m_control = false;
    bool m_temperature = false;
};

} // namespace StatusChips
