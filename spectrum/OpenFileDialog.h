#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class MainWindowServices;
class QButtonGroup;

namespace Ui {
class OpenFileDialog;
}

// Picks saved single-type spectrum files of the spectrum page's display
// type from a folder (the experiment's data folder at first), previews one
// of them (serial number, time stamp and curve) and hands the points of the
// chosen files to the page through openedFile. It only reads files.
class OpenFileDialog : public QDialog
{
    Q_OBJECT
public:
    // mainWindow may be null (the folder field then starts empty); the
    // display type decides the file filter.
    OpenFileDialog(MainWindowServices *mainWindow, int measureType, QWidget *parent = nullptr);
    ~OpenFileDialog() override;

    // Names (without folder) of the folder's entries matching the type's
    // filter, letter case ignored, in name order; the count label follows.
    // An empty folder text lists the working directory.
    QStringList listSpectrumFiles(const QString &folder);
    // Replaces the table's rows by one row per name.
    void showFileList(const QStringList &names);
    // The folder field's text.
    QString folder() const;

    // "*.sc" .. "*.pow" by display type; empty for another type.
    static QString nameFilter(int measureType);
    // "Scope", "ScopeDark", "Absorbance", "Transmission", "Reflectance",
    // "Power" by display type.
    static QString typeText(int measureType);

signals:
    // File name (as listed) to the file's points, wavelength to value.
    void openedFile(QMap<QString, QMap<double, double>> datas);

public slots:
    void on_buttonBox_accepted();
    void on_pushButtonFilePathBrowse_clicked();
    void previewFile(int row, int column);
    void showPreview(QList<double> x, QList<double> y);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void listFolder();

    Ui::OpenFileDialog *ui;
    MainWindowServices *mainWindow = nullptr;
    int measureType = 0;
    QButtonGroup *typeButtons = nullptr;
};
