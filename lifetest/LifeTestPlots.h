#pragma once

#include "lifetest/LifeTestModel.h"

#include <qcustomplot.h>

#include <QMap>
#include <QObject>
#include <QTimer>

#include <array>

// The five stacked plots of a life test in one QCustomPlot: current,
// luminance, total power, EQE and peak intensity against the sample index.
// The key axes move together; with value auto-scale off a pan of one value
// axis carries the others along; a drag holds the key window for 5000 ms.
//
// Auto-scale looks only at the points inside the key window (found by
// bisection in the sorted data), so a tick costs the same after 100 hours
// as after one minute.
class LifePlots : public QObject
{
    Q_OBJECT
public:
    static constexpr int kWindow = 30;
    static constexpr int kHoldMs = 5000;

    explicit LifePlots(QCustomPlot *plot, QObject *parent = nullptr);

    QCustomPlot *plot() const { return m_plot; }
    // By LifeQuantity.
    QCPAxisRect *rect(int quantity) const { return m_rects[quantity]; }
    QCPGraph *peakGraph() const { return m_peakGraph; }
    QCPGraph *currentGraph() const { return m_currentGraph; }

    struct MonitorGraphs {
        QCPGraph *luminance = nullptr;
        QCPGraph *power = nullptr;
        QCPGraph *eqe = nullptr;
        std::array<QCPItemTracer *, 3> tracers {};
        std::array<QCPItemText *, 3> texts {};
    };
    // Creates the monitor's graphs when missing; empties the data of all.
    void prepareMonitor(const QString &name, const QString &label);
    MonitorGraphs monitorGraphs(const QString &name) const { return m_monitors.value(name); }

    // The points of one tick: key = sample index.
    void addSample(int key, double currentMa, const LifeMonitorMap &monitors);
    // The plot step of a tick: auto-scale (over the previous key window),
    // then the key window follows unless a drag holds it; one replot.
    void update(int n, bool autoScale, bool realtime);
    void autoScale(int quantity);
    static QCPRange keyWindow(int n, bool realtime);

    // Checked boxes by layout row: current, luminance, power, EQE, peak.
    // When none is checked the current box is checked again; the result is
    // what was applied.
    std::array<bool, 5> applyCurveVisibility(std::array<bool, 5> checked);

    void setValueLinksEnabled(bool on) { m_valueLinks = on; }   // true while Y auto-scale is off
    bool holdActive() const { return m_holdTimer.isActive(); }

    // The drag hold (the plot's mouse signals call these).
    void mousePressed(Qt::MouseButton button);
    void mouseMoved();
    void mouseReleased(Qt::MouseButton button);

private:
    void onValueRangeChanged(int source, const QCPRange &newRange, const QCPRange &oldRange);
    // After each layout: titles that fit their plot in one line, or in two;
    // a plot whose size changed gets one more pass, so its ticks are spaced
    // for the size it has.
    void fitAxesToLayout();
    QCustomPlot *m_plot;
    QCPMarginGroup *m_leftMargins = nullptr;
    std::array<QRect, 5> m_laidOut {};   // outer rect of each plot at the last layout
    std::array<QCPAxisRect *, 5> m_rects {};
    QCPGraph *m_peakGraph = nullptr;
    QCPGraph *m_currentGraph = nullptr;
    QMap<QString, MonitorGraphs> m_monitors;
    std::array<bool, 5> m_visible {true, true, true, true, true};
    QTimer m_holdTimer;
    bool m_pressed = false;
    bool m_dragged = false;
    bool m_valueLinks = false;
};
