#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QCPGraph;

// One plotted spectrum curve: the live curve of a spectrum page, a curve
// reopened from a file, or a watched wavelength of the time-series page.
// Copied by value; the lists are implicitly shared. A watched wavelength's
// samples are kept by the time-series page (TimeSeriesRecord).
struct SpectrumCurveData
{
    QString displayName;       // legend name: "实时数据", or the file's base name
    QString curveKey;          // graph object name and identity (the serial for the live curve)
    bool visible = false;
    QCPGraph *graph = nullptr; // owned by the plot
    QList<double> wavelengths; // x values, nm
    QList<double> darkData;
    QList<double> referenceData;
    int measureType = 0;       // the live curve's type is the page's type
    int previousMeasureType = 0;
    QList<double> calibrationCoefficients;
    QList<double> scopeData;
    QList<double> scopeDarkData;
    QList<double> absorbanceData;
    QList<double> transmissionData;
    QList<double> reflectionData;
    QList<double> powerData;
    QColor color;
    int width = 0;
    int pixelIndex = 0;        // time series only: index of the watched wavelength

    // The list of the record's own type; empty outside 0..5.
    QList<double> currentValues() const { return valuesOf(measureType); }
    // The list of `type`, in MeasureType order; empty outside 0..5.
    QList<double> valuesOf(int type) const;
    QList<double> wavelengthList() const { return wavelengths; }
};
