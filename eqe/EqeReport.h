#pragma once

#include "common/SpectrumCommon.h"
#include "eqe/EqeResultsTable.h"

#include <QDateTime>
#include <QImage>
#include <QString>

class QPaintDevice;

// The PDF experiment record of an EQE run ("实验操作记录报告"): a title,
// eight lines about the experiment and the spectrometer, the picture of the
// plot area and the results table as a grid, on A4 at 300 dpi with 30 mm
// margins. Rows that do not fit continue on further pages under a repeated
// header row.

struct EqeReportContent {
    QDateTime exportTime;          // the experiment number
    bool hasSpectrometer = false;
    QString serialNumber;
    double integrationTimeMs = 0.0;
    int averaging = 0;
    int smoothing = 0;
    QString operatorName;
    QString startTime;             // "yyyy-MM-dd hh:mm:ss" of the first row; empty when unknown
    QString endTime;               // of the last row
    QImage plotImage;              // the plot area at screen resolution
    EqeTableSnapshot table;
};

// The content of a report: the spectrometer lines from `active` (may be
// null), start and end from the time column of the first and last rows that
// carry a time.
EqeReportContent makeEqeReportContent(const SpectrumCommon::device_info *active, const QString &operatorName,
                                      const QImage &plotImage, const EqeTableSnapshot &table,
                                      const QDateTime &exportTime);

// The name printed as the operator: the log-in name of the user.
QString eqeReportOperatorName();

// <folder>/<serial>-yyyyMMddHHmmss, the file name proposed for an export.
QString eqeReportSuggestedPath(const QString &folder, const QString &serialNumber, const QDateTime &now);

// Paints the report on `device`. A paged device (the PDF writer) gets as
// many pages as the rows need; any other device gets the first page only.
// Returns the number of pages painted (0 when the painter could not start).
int paintEqeReport(QPaintDevice *device, const EqeReportContent &content);

// Writes the report as PDF through a temporary file renamed over `path`.
// False with an English text in *error (cleared on entry) when the file
// could not be opened, painted or committed.
bool writeEqeReportPdf(const QString &path, const EqeReportContent &content, QString *error = nullptr);
