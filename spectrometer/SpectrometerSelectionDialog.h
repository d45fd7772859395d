#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QTableWidget;

// One row of the selection dialog.
struct SpectrometerChoice {
    QString vendor;       // backend id: "oceandirect", "veltrix", ...
    QString model;
    QString serialNumber; // the device key
};

// The text of the vendor column for a backend id.
QString spectrometerVendorDisplayName(const QString &vendor);

// The small modal dialog in which the operator picks the one spectrometer to
// work with when more than one was found. It only returns the chosen key; it
// never opens, closes or queries a device.
class SpectrometerSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    SpectrometerSelectionDialog(const QList<SpectrometerChoice> &devices, const QString &preselectedSerialNumber,
                                QWidget *parent = nullptr);
    ~SpectrometerSelectionDialog() override;

    // The key of the accepted row; empty unless a row was accepted.
    QString selectedSerialNumber() const;

private:
    void acceptSelection();

    QTableWidget *m_table = nullptr;
    QString m_selectedSerialNumber;
};
