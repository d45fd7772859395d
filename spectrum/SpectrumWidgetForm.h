#pragma once

#include "common/SpectrumCommon.h"
#include "spectrum/SpectrumCurveData.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>

class LabeledStraightLine;
class MainWindowServices;
class OrvantaPlot;
class QAction;
class QButtonGroup;
class QCPGraph;
class QCPItemText;
class QLabel;
class QMenu;
class QMouseEvent;
class QTimer;
class QToolButton;

namespace Ui {
class SpectrumWidgetForm;
}

// The live spectrum page ("光谱"): one plot with the active spectrometer's
// latest frame as the live curve, in one of six display types, beside
// curves reopened from files. Every processed frame arrives at onUpdateData
// and is answered with dataProcessed, which the acquisition loop waits for.
// Without a spectrometer ("DEMO") the page shows synthetic spectra.
// GUI thread only.
class SpectrumWidgetForm : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int measureType READ measureType)
    Q_PROPERTY(QString serialNumber READ serialNumber)

public:
    // main may be null (no calibration check then). The main window passes
    // the active device's serial and wavelengths, or "DEMO" and no
    // wavelengths, and "光谱" as the app name.
    SpectrumWidgetForm(MainWindowServices *main, QString serialNumber, QString appName, QList<double> wavelengths,
                       QWidget *parent = nullptr);
    ~SpectrumWidgetForm() override;

    int measureType() const;
    QString serialNumber() const { return m_serialNumber; }
    QString appName() const { return m_appName; }
    // The file suffix of the shown type; empty for an unknown type.
    QString modeFileExtension() const;

    // The record's list for the type the page shows.
    QList<double> valuesForPageType(const SpectrumCurveData &curve) const;
    static QString cursorValueText(double x, double y);

    // Registers one curve reopened from a file: its graph is added (name
    // displayName, object name curveKey, its colour, width and visibility)
    // and drawn with the page type's list over its own wavelengths; its key
    // joins the cursor selector. A curve with the same key is replaced.
    QCPGraph *addHistoryCurve(SpectrumCurveData curve);

    // What the page holds, for the main window and tests.
    const SpectrumCurveData &liveCurveData() const { return liveCurve; }
    const QMap<QString, SpectrumCurveData> &historyCurveData() const { return historyCurves; }
    QPair<double, double> storedMeasureTypeRange(int type) const;
    QPair<double, double> storedWavelengthRange() const { return {wavelengthRangeStart, wavelengthRangeEnd}; }
    bool isAutoScalePending() const { return autoScalePending; }
    int wavelengthNumberPrecision() const { return wavelengthPrecision; }
    int spectrumNumberPrecision() const { return spectrumPrecision; }
    double demoIntegrationTime() const { return demoIntegrationTimeMs; }
    // The demo refresh interval in ms; -1 before demo mode.
    int demoRefreshInterval() const;
    OrvantaPlot *plot() const;
    QCPGraph *liveGraph() const { return liveCurve.graph; }
    LabeledStraightLine *baseLineItem() const { return baseLine; }
    LabeledStraightLine *cursorLineItem() const { return cursorLine; }
    QCPItemText *cursorTextItem() const { return cursorText; }
    QCPGraph *cursorCurve() const { return cursorGraph; }
    int cursorPointIndex() const { return cursorIndex; }
    double cursorLineKey() const { return cursorKey; }
    bool isDraggingCursorLine() const { return draggingCursorLine; }
    bool isDraggingBaseLine() const { return draggingBaseLine; }

    // The marker menu a right click on the plot opens at plot x: "取消",
    // "寻峰", "寻谷", "半高峰宽", "清除所有". The caller owns it.
    QMenu *createMarkerMenu(double x);

    // Demo spectra.
    void enterDemoMode();
    void generateDemoSpectrum();
    void startDemoRefresh();
    void stopDemoRefresh();
    bool isDemoRefreshActive() const;
    void setDemoIntegrationTime(double ms);
    void setDemoRefreshInterval(int ms);

    // The look every tool-bar button of the page gets.
    static void styleToolBarButton(QToolButton *button);

    // Spectrum files, auto-save and history curves (SpectrumWidgetFormFiles.cpp).
    // The clock of file names and time stamps: the local time unless set.
    void setFileClock(std::function<QDateTime()> clock);
    bool isAutoSaveActive() const;
    QString autoSaveFolder() const { return autoSavePath; }

signals:
    void dataProcessed(QString appName, SpectrumCommon::MEASURE_MODE mode);
    void logMessage(SpectrumCommon::LOG_LEVEL level, QString serialNumber, QString msg);
    void saveWavelengthRangeChanged(double min, double max);
    void saveMeasureModeRangeChanged(double minScopeRange, double maxScopeRange, double minScopeDarkRange,
                                     double maxScopeDarkRange, double minAbsorbanceRange, double maxAbsorbanceRange,
                                     double minTransmissionRange, double maxTransmissionRange,
                                     double minReflectionRange, double maxReflectionRange, double minPowerRange,
                                     double maxPowerRange);
    // Auto-save stopped by itself because a file could not be written.
    void autoSaveStopped();

public slots:
    void onUpdateData(SpectrumCommon::device_info info);
    void onWavelengthNumberPrecisionChanged(int value);
    void onSpectrumNumberPrecisionChanged(int value);
    void switchMeasureMode(int type);
    void setMeasureModeRanges(double minScope, double maxScope, double minScopeDark, double maxScopeDark,
                              double minAbsorbance, double maxAbsorbance, double minTransmission,
                              double maxTransmission, double minReflection, double maxReflection, double minPower,
                              double maxPower);
    void setWavelengthRange(double startNm, double endNm);
    void requestAutoScale();
    void stopAutoSave();

    // Scale tools.
    void applyDefaultScale();
    void applyCustomScale();
    void openPresetScaleDialog();
    void openChartSettings();
    // The y axis to the visible curves' points within the x range.
    void autoScaleY();
    void refreshCurves();
    void updatePeakSummary();
    void resetPeakSummary();
    void updateTracerMonitor();

    // Peak, valley and FWHM markers on a visible curve near plot x; with
    // several visible curves the operator picks one first.
    void chooseCurveForPeak(double x);
    void chooseCurveForValley(double x);
    void chooseCurveForFwhm(double x);
    void markPeak(int graphIndex, double x);
    void markValley(int graphIndex, double x);
    void markFwhm(int graphIndex, double x);
    void clearMarkers();

    // Cursor, base line and scale tools on the plot.
    void onPlotMousePress(QMouseEvent *event);
    void onPlotMouseMove(QMouseEvent *event);
    void onPlotMouseRelease(QMouseEvent *event);
    void onPlotSelectionChanged();
    void onScalePeakClicked();

    // Spectrum files, auto-save and history curves.
    void onAutoSaveSpectraPeriodicallyChanged(bool enable, int period, QString path);
    void onAutoSave();
    void addHistorySpectrumFiles(QMap<QString, QMap<double, double>> files);
    void saveCurrentSpectrum(QString experimentPath, QString suffix, QString fileName);
    void requestExportAllSpectra(QString suffix);
    void exportAllSpectra(QString experimentPath, QString suffix, QString fileName);
    void saveAsFile();
    bool writeSpectrumTextFile(QString fileName);
    // Write on the application's thread pool; the page keeps taking frames
    // while it waits.
    bool writeSpectrumSheetFile(QString fileName);
    void exportExcelFile();
    bool exportAllSpectraSheet(QString fileName);

private slots:
    void on_toolButtonOpen_clicked();
    void on_toolButtonSave_clicked();
    void on_toolButtonSaveAs_clicked();
    void on_toolButtonConvertedSave_clicked();
    void on_toolsCursorComboBox_currentTextChanged(const QString &text);
    void on_toolButtonTracerMonitor_clicked();
    void on_toolButtonScaleYAuto_clicked();
    void on_toolButtonExportFile_clicked();
    void on_toolButtonLegend_clicked();
    void on_toolButtonScaleDefault_clicked();
    void on_toolButtonScaleCustom_clicked();
    void on_checkBoxGrid_clicked(bool checked);
    void on_checkBoxLegend_clicked(bool checked);
    void on_checkBoxBaseLine_clicked(bool checked);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void initWidgets();
    void fitPeakLabel(QLabel *label);
    void initPeakSummary();
    void initScaleMenu();
    void initFile();
    void initPlot();
    void setTypeButtonsDown(int type);
    void drawLiveCurve();
    void replot();
    void onDemoTick();
    // The live curve when key is its curveKey, else the first history curve
    // with that key; null when none.
    SpectrumCurveData *curveByKey(const QString &key);

    // Spectrum files.
    QDateTime fileTime() const;
    QString experimentPath() const;
    // Asks for a file name behind the serial; `write` gets the experiment
    // path read now, the suffix and the confirmed name.
    void askFileName(const QString &suffix, void (SpectrumWidgetForm::*write)(QString, QString, QString));
    // The path of `name` in the experiment's data folder (made when
    // missing); empty, and the operator told, when the name would leave the
    // folder or there is no experiment or data folder.
    QString dataFilePath(const QString &experimentPath, const QString &name);
    // Writes the file through a temporary one; "保存文件错误" when it fails.
    bool writeOrReport(const QString &path, const QByteArray &bytes);
    void showStatus(const QString &text, int timeoutMs);
    void warn(const QString &text);
    // A history file not shown: the files refused while one open is handled
    // are told together, in one warning and in the status bar.
    void refuseHistoryFile(const QString &text);

    // The tool strips' fit to the window and the plot tools
    // (SpectrumWidgetFormTools.cpp).
    void fitToolStrips();
    void initPlotTools();
    using MarkTool = void (SpectrumWidgetForm::*)(int, double);
    void chooseCurveFor(MarkTool tool, double x);
    int markerCount() const;
    LabeledStraightLine *addMarkerLine(const QString &prefix, double key, const QString &label);
    void hideCursor();
    void placeCursor(double key);
    void placeBaseLine(double y);
    // The plot's cursor text: the selector's text, "=>" and the cursor
    // curve's value at its own point nearest to `cursorKey`.
    QString cursorReadout() const;
    double cursorCurveValueAt(double key) const;

    Ui::SpectrumWidgetForm *ui;
    MainWindowServices *mainWindow = nullptr;
    QString m_serialNumber;
    QString m_appName;
    QButtonGroup *measureTypeButtons = nullptr;
    SpectrumCurveData liveCurve;
    QMap<QString, SpectrumCurveData> historyCurves;
    QStringList refusedHistoryFiles;   // not yet told

    // Cursor and base-line items and their dragging state.
    QCPGraph *cursorGraph = nullptr;
    int cursorIndex = -1;
    double cursorKey = 0.0;
    LabeledStraightLine *cursorLine = nullptr;
    QCPItemText *cursorText = nullptr;
    LabeledStraightLine *baseLine = nullptr;
    bool draggingCursorLine = false;
    bool draggingBaseLine = false;

    int wavelengthPrecision = 3;
    int spectrumPrecision = 3;
    QTimer *autoSaveTimer = nullptr;
    QString autoSavePath;
    std::function<QDateTime()> fileClock;
    QTimer *demoTimer = nullptr;
    double demoIntegrationTimeMs = 10.0;
    QList<double> demoGrid;   // the demo tick's own copy of the grid
    bool autoScalePending = false;

    QMenu *scaleMenu = nullptr;
    QAction *editScaleAction = nullptr;
    QAction *saveScaleAction = nullptr;
    QMenu *exportMenu = nullptr;

    double wavelengthRangeStart = 350.0;
    double wavelengthRangeEnd = 1100.0;
    std::array<QPair<double, double>, 6> measureTypeRanges{};

    QToolButton *toolButtonScalePeak = nullptr;
    QLabel *peakValueLabel = nullptr;
    QLabel *peakWavelengthLabel = nullptr;
};
