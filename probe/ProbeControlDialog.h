#pragma once

#include <QDialog>

class ProbeDeviceForm;

// The tool window "探针台控制" that hosts the probe panel. It closes only
// when the panel's safe-disconnect check has switched every relay off and
// read it back (the port stays open); otherwise it stays open and the panel
// says why. The panel stays owned by the main window: destroying the dialog
// hands it back without a parent.
class ProbeControlDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProbeControlDialog(ProbeDeviceForm *form, QWidget *parent = nullptr);
    ~ProbeControlDialog() override;

    ProbeDeviceForm *form() const { return m_form; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ProbeDeviceForm *m_form = nullptr;
};
