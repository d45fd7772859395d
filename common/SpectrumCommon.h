#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <limits>

// Scope of the records and enumerations that travel with every spectrometer
// frame. Never instantiated: it only carries the meta-object of the enums.
class SpectrumCommon : public QObject
{
    Q_OBJECT
public:
    enum MEASURE_MODE {
        MM_SINGLE = 0,
        MM_CONTINUE = 1,
        MM_STOP = 2,
        MM_IDLE = 3,
    };
    Q_ENUM(MEASURE_MODE)

    enum MEASURE_STATUS {
        MS_RUNNING = 0,
        MS_IDLE = 1,
    };
    Q_ENUM(MEASURE_STATUS)

    // Level of every logMessage signal. Deliberately not in the meta-object.
    typedef enum tagLogLevel {
        LOG_INFO = 0,
        LOG_WARN = 1,
        LOG_ERROR = 2,
        LOG_FATAL = 3,
    } LOG_LEVEL;

    // One spectrometer frame and its state. Plain value type: every list is an
    // implicitly shared Qt container, so copies are cheap and independent.
    struct device_info {
        QString serial_number;
        QString model;
        QString vendor;
        bool tec_control_supported = false;
        bool tec_temperature_supported = false;
        bool electric_dark_supported = false;
        double full_scale_counts = 65535.0;
        bool activated = false;
        int averaging = 1;
        int smoothing = 0;
        double integration_time = 0;
        double dark_integration_time = 0;
        double reference_integration_time = 0;
        double min_integration_time = 0;
        double min_averaging_integration_time = 0;
        double max_integration_time = 0;
        double integration_time_increment = 0;
        MEASURE_MODE measure_mode = MM_IDLE;
        quint64 request_id = 0;
        qint64 request_time = 0;
        qint64 acquire_start_time = 0;
        qint64 acquire_end_time = 0;
        qint64 process_time = 0;
        QList<double> wavelengths;
        QList<double> dark_data;
        QList<double> reference_data;
        QList<double> calibration_coefficients;
        QList<double> luminous_efficiency;
        QList<double> observer_x;
        QList<double> observer_y;
        QList<double> observer_z;
        // The colour window, inclusive pixel indexes; -1 until a page sets
        // it (a frame without a window gets no colour).
        int start_index = -1;
        int end_index = -1;
        double chromaticity_x = 0;
        double chromaticity_y = 0;
        double chromaticity_z = 0;
        double slope_xy = 0;
        double slope_yx = 0;
        double dominant_wavelength = std::numeric_limits<double>::quiet_NaN();
        QMap<double, double> slope_xy_table;
        QMap<double, double> slope_xy_table_380_477;
        QMap<double, double> slope_xy_table_569_579;
        QMap<double, double> slope_xy_table_other;
        QMap<double, double> slope_yx_table;
        QMap<double, double> slope_yx_table_476_494;
        QMap<double, double> slope_yx_table_578_699;
        QMap<double, double> slope_yx_table_other;
        QList<double> spectrum_data;
        QList<double> scope_dark_data;
        QList<double> scope_data;
        QList<double> absorbance_data;
        QList<double> transmission_data;
        QList<double> reflection_data;
        QList<double> power_data;
        int process_flags = 0;
        QString process_errors;
    };

    SpectrumCommon() = delete;
};

Q_DECLARE_METATYPE(SpectrumCommon::device_info)
Q_DECLARE_METATYPE(SpectrumCommon::LOG_LEVEL)

using SpectrumDeviceMap = QMap<QString, SpectrumCommon::device_info>;

// Registers the records and enums under the names used in queued and
// string-based connections. Safe to call any number of times.
void registerSpectrumMetaTypes();

// Index of the value nearest to x, comparing positions truncated to
// `decimals` decimal places; the earliest of equally near values wins.
// 0 for an empty list.
int nearestIndex(QList<double> values, double x, int decimals);

// Opaque window handle that only appears in signatures; always null.
class FramelessWindow;
Q_DECLARE_OPAQUE_POINTER(FramelessWindow *)
