#pragma once

#include "common/SpectrumCommon.h"
#include "smu/SmuPanelValues.h"
#include "sourcemeter/SourceMeterRecords.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class CommPortBase;
class QComboBox;
class SourceMaster;

namespace Ui {
class SMUDeviceForm;
}

// The second, self-contained source-meter panel: the operator picks a model
// (2400 or M518QTRPlus on a COM port, 2450 over a VISA USB resource),
// connects it, and edits output and measurement settings that the panel
// turns into queued records for a SourceMaster command thread, which drives
// the worker of the model. No page of the program opens it; its messages
// leave it only through logMessage (level 1, source "源表").
//
// Before the output is switched on every value it pushes is checked (limits,
// the fixed source range, the model's smallest limit); one refused value
// keeps the output off and names the field. Every setting sent is followed
// by a look at the instrument's error queue: a setting the instrument
// refuses switches the output off, and the panel names the field with the
// instrument's error. After every reset the instrument gets the general
// settings the panel shows again. The output state shown follows what the
// instrument reads back after each switch (the M518QTRPlus cannot say, nor
// has it an error queue: there a failed write is reported). The settings
// file "setting_smu.ini" keeps the controls' texts from one use to the next.
class SMUDeviceForm : public QWidget
{
    Q_OBJECT

public:
    explicit SMUDeviceForm(QWidget *parent = nullptr);
    ~SMUDeviceForm() override;

    // Shows the controls of a model (0 "2400", 1 "2450", 2 "M518QTRPlus").
    void updateUiForModel(int index);

    // A connection is open (port and command thread both exist).
    bool isConnected() const { return port && master; }
    // The command thread of the open connection, or null.
    SourceMaster *commandThread() const { return master; }
    // Closes an open connection as its close button does: the output off
    // and read back, then the link closed. False when the instrument did not
    // confirm the output off (the panel has said so); true otherwise, also
    // when nothing was connected or a close is already under way (which
    // reports its own outcome).
    bool closeInstrument();

    // Handlers of two controls whose Qt 6 signals carry other names (the
    // current text of the current-range-mode box, the text the operator
    // picked in the baud-rate box); connected in the constructor.
    void on_comboBoxOutputCurrentRangeMode_currentIndexChanged(const QString &text);
    void on_comboBoxSerialBaudRate_activated(const QString &text);

signals:
    void retVoltageAndCurrent(double volt, double curr);
    void retSourceMeterReading(SourceMeterReading reading);
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString model, QString msg);

public slots:
    void onRetVoltageAndCurrent(double volt, double curr);
    void onRetSourceMeterReading(SourceMeterReading reading);
    // The outcome of an output switch (SMUPortWorkerBase::retOutputState).
    void onRetOutputState(bool requested_on, int state, bool verified);
    // A setting the instrument refused (SMUPortWorkerBase::retSettingRefused).
    void onRetSettingRefused(QString field, QStringList errors, int state);

private slots:
    void on_toolButtonSerialOpen_clicked();
    void on_toolButtonSerialClose_clicked();
    void on_toolButtonUSBOpen_clicked();
    void on_toolButtonUSBClose_clicked();

    void on_comboBoxOutputPanel_currentTextChanged(const QString &text);
    void on_comboBoxOutputWiring_currentTextChanged(const QString &text);
    void on_comboBoxOutputZeroing_currentTextChanged(const QString &text);
    void on_comboBoxOutputFiltering_currentTextChanged(const QString &text);
    void on_comboBoxOutputSpeed_currentTextChanged(const QString &text);
    void on_toolButtonOutputSetSpeed_clicked();
    void on_toolButtonOutputSetFilterCount_clicked();
    void on_comboBoxOutputMeasurementSetting_currentTextChanged(const QString &text);
    void on_comboBoxOutputVoltageRangeMode_currentTextChanged(const QString &text);
    void on_toolButtonOutputSetOutputVoltageRange_clicked();
    void on_comboBoxVoltRange2400_currentTextChanged(const QString &text);
    void on_comboBoxVoltRange2450_currentTextChanged(const QString &text);
    void on_comboBoxVoltRangeM518QTRPlus_currentTextChanged(const QString &text);
    void on_comboBoxCurrRange2400_currentTextChanged(const QString &text);
    void on_comboBoxCurrRange2450_currentTextChanged(const QString &text);
    void on_toolButtonOutputSetOutputVoltage_clicked();
    void on_toolButtonOutputSetCurrentClamp_clicked();
    void on_toolButtonOutputSetOutputCurrentRange_clicked();
    void on_toolButtonOutputSetOutputCurrent_clicked();
    void on_toolButtonOutputSetVoltageClamp_clicked();
    void on_toolButtonOutputEnable_clicked();
    void on_comboBoxSMUModel_currentTextChanged(const QString &text);

private:
    enum class Link { Serial, Usb };

    void initWidgetStates();
    void applyStyleSheets();
    void fillSerialPorts();
    void loadSettings();
    void saveSettings();

    void message(const QString &text);
    // Queues a record in the sequence being built (if any); nothing once a
    // close has begun.
    void enqueue(int code, const QVariant &argument = {});
    // Queues a look at the instrument's error queue for the setting `field`.
    void enqueueCheck(const QString &field);
    // Records queued while one lives belong to one sequence (the outermost
    // one when they nest): a refused setting drops the rest of it.
    class Sequence
    {
    public:
        explicit Sequence(SMUDeviceForm *form);
        ~Sequence();
        Sequence(const Sequence &) = delete;
        Sequence &operator=(const Sequence &) = delete;

    private:
        SMUDeviceForm *m_form;
        bool m_outer;
    };
    // After a reset: the general settings the panel shows, checked as one
    // group, and the voltage range of the voltage mode.
    void enqueueShownChoices(bool voltageMode);
    // The init of an output mode (a reset), then the shown settings and the
    // output read back off.
    void enqueueModeInit(bool voltageMode);
    // The output read back off after a reset; `note` is said once the
    // instrument confirms it, when the panel showed the output on.
    void confirmOutputOffAfterReset(const QString &note);
    // The start of a connected session: the error queue emptied, the mode
    // init and the shown settings.
    void beginSession();
    // The fixed source range an output level goes into ("" for none).
    QString fixedVoltageRange() const;
    QString fixedCurrentRange() const;
    // The remembered-choice boxes: without a connection the box goes back
    // to its remembered item (also while the settings file is read, a
    // stored item is taken as remembered); true when the choice stands.
    bool takeRememberedChoice(QComboBox *box, int slot, const QString &text);
    void setSpeedBoxEditable(bool editable);
    void showOutputState(bool on);

    // One checked value of the panel; an empty argument when refused (the
    // refusal has been reported).
    QString checkedValue(SmuPanelValues::Field field);
    bool pushValue(SmuPanelValues::Field field, int code);
    // The current range of the current mode; true when it began with a reset
    // (the automatic range), after which the shown settings follow.
    bool enqueueCurrentRange();
    void voltageRangeBoxChanged(QComboBox *box, const QString &text, bool enqueues);

    // Switches the output off through the queue, waits for the queue in
    // slices of `sliceMs`, stops the thread, closes and deletes the port and
    // says when the instrument did not confirm the output off.
    bool closeConnection(int sliceMs);
    void resetLinkControls(Link link);
    void releaseLease();
    void connectWorker();

    Ui::SMUDeviceForm *ui = nullptr;
    QString title;
    int modelIndex = 0;
    CommPortBase *port = nullptr;
    SourceMaster *master = nullptr;

    Link m_link = Link::Serial;
    bool m_holdsLease = false;
    bool m_loadingSettings = false;
    bool m_closing = false;
    int m_sequence = 0;       // of the records being queued, 0: none
    int m_lastSequence = 0;
    QString m_resetNote;      // said when a reset's output read-back says off
};
