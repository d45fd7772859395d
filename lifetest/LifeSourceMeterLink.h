#pragma once

#include "sourcemeter/SourceMeterOutputControl.h"

#include <QObject>
#include <QPointer>
#include <QString>

class SourceMeterForm;
struct SourceMeterReading;

// What a life-test run needs of the source meter, and nothing more. The
// page talks to the source-meter panel through `SourceMeterFormLink`; tests
// drive a run through their own link.
class LifeSourceMeterLink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~LifeSourceMeterLink() override = default;

    virtual bool isConnected() const = 0;
    // Source mode 0 voltage, 1 current; level and limit in V or A.
    virtual bool applyOutputSettings(int sourceMode, double level, double limit, QString *error) = 0;
    // Output on; false with the failure text when the output did not come on.
    virtual bool switchOutputOn(QString *error) = 0;
    // Asks for one reading; readingFinished with the same id answers it,
    // possibly before this returns. False when the request was refused.
    virtual bool requestReading(quint64 requestId) = 0;
    // Output off, read back.
    virtual SourceMeterOutputOffResult confirmOutputOff() = 0;

signals:
    void readingFinished(quint64 requestId, bool success, double voltage, double current, QString error);
};

// The link through the source-meter panel: levels and the output through
// its service commands, readings by request id.
class SourceMeterFormLink : public LifeSourceMeterLink
{
    Q_OBJECT
public:
    explicit SourceMeterFormLink(SourceMeterForm *panel, QObject *parent = nullptr);

    bool isConnected() const override;
    bool applyOutputSettings(int sourceMode, double level, double limit, QString *error) override;
    bool switchOutputOn(QString *error) override;
    bool requestReading(quint64 requestId) override;
    SourceMeterOutputOffResult confirmOutputOff() override;

private:
    void onReadFinished(qulonglong requestId, bool success, const SourceMeterReading &reading,
                        const QString &errorMessage);
    QPointer<SourceMeterForm> m_panel;
};
