#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class MainWindowServices;
class QButtonGroup;
class QCPItemText;

namespace SpectrumFiles {
struct FileRead;
}

namespace Ui {
class OpenFileDialog;
}

// Picks saved single-type spectrum files of the spectrum page's display
// type from a folder (the experiment's data folder at first), previews one
// of them (serial number, time stamp and curve) and hands the points of the
// chosen files to the page through openedFile. It only reads files.
//
// Files are read on a pool thread, the preview's and the chosen ones, so a
// file of hundreds of MB never stops the window: a file beyond the bounds of
// SpectrumFiles::readPointsFile is refused unread, and one with more points
// than the page's spectrometer has wavelengths is refused as soon as the
// reader gets there. Each refusal is told through fileRefused. An accepted
// dialog set to be deleted on close stays until its files are read and
// openedFile has been emitted.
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

    // The page's number of wavelengths: a chosen file with more points is
    // refused without reading further. 0 (the default): the reader's own
    // bound.
    void setExpectedPointCount(int points);
    // A read of chosen files or of the preview is under way.
    bool isReading() const;

    // "*.sc" .. "*.pow" by display type; empty for another type.
    static QString nameFilter(int measureType);
    // "Scope", "ScopeDark", "Absorbance", "Transmission", "Reflectance",
    // "Power" by display type.
    static QString typeText(int measureType);

signals:
    // File name (as listed) to the file's points, wavelength to value.
    void openedFile(QMap<QString, QMap<double, double>> datas);
    // A chosen or previewed file that was not read, with the reason in the
    // operator's words.
    void fileRefused(QString name, QString reason);
    // The preview of a clicked file is on screen (or was refused).
    void previewDone(QString name);

public slots:
    void done(int result) override;
    void on_buttonBox_accepted();
    void on_pushButtonFilePathBrowse_clicked();
    void previewFile(int row, int column);
    void showPreview(QList<double> x, QList<double> y);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void listFolder();
    QString refusalText(const SpectrumFiles::FileRead &read, int maximumPoints) const;
    void showPreviewNote(const QString &text);
    // Deletes a dialog that was accepted once nothing is read any more.
    void finishIfDone();

    Ui::OpenFileDialog *ui;
    MainWindowServices *mainWindow = nullptr;
    int measureType = 0;
    QButtonGroup *typeButtons = nullptr;
    QCPItemText *previewNote = nullptr;
    int expectedPoints = 0;
    int pendingReads = 0;
    quint64 previewRequest = 0;
    bool deleteWhenRead = false;
    // Set when the dialog goes: reads still under way stop early.
    std::shared_ptr<std::atomic_bool> cancelReads = std::make_shared<std::atomic_bool>(false);
    // Set when a later click replaces the preview being read.
    std::shared_ptr<std::atomic_bool> cancelPreview;
};
