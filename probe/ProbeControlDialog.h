#pragma once

#include <QDialog>

class ProbeDeviceForm;

// A non-modal window that hosts the probe panel and closes when the panel
// asks for it. The panel stays owned by the main window: closing or
// destroying the dialog hands it back without a parent.
class ProbeControlDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProbeControlDialog(ProbeDeviceForm *form, QWidget *parent = nullptr);
    ~ProbeControlDialog() override;

    ProbeDeviceForm *form() const { return m_form; }

private:
    ProbeDeviceForm *m_form = nullptr;
};
