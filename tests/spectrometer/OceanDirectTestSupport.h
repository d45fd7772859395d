#pragma once

#include "OceanDirectScript.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <string>

// Shared by the OceanDirect tests: scripted devices and a log recorder.
namespace OceanDirectTest {

// A scripted Ocean device with `pixels` pixels from 400 nm in 0.5 nm steps
// and a frame of 1000, 1010, 1020, ...
inline oceandirect::layer::Device makeDevice(int32_t id, const std::string &serial,
                                             const std::string &model = "QE-PRO", int pixels = 4)
{
    oceandirect::layer::Device d;
    d.id = id;
    d.serial = serial;
    d.model = model;
    for (int i = 0; i < pixels; ++i) {
        d.wavelengths.push_back(400.0 + 0.5 * i);
        d.frame.push_back(1000.0 + 10.0 * i);
    }
    d.integrationMicros = 100000;
    d.minimumMicros = 8000;
    d.minimumAveragingMicros = 9500;
    d.maximumMicros = 60000000;
    d.incrementMicros = 1500;
    d.scansToAverage = 3;
    return d;
}

// Records every Qt message while it lives (from any thread).
class LogRecorder
{
public:
    LogRecorder()
    {
        QMutexLocker lock(&mutex());
        s_current = this;
        m_previous = qInstallMessageHandler(&LogRecorder::handle);
    }
    ~LogRecorder()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    QStringList lines(QtMsgType type) const
    {
        QMutexLocker lock(&mutex());
        QStringList out;
        for (const auto &entry : m_entries) {
            if (entry.first == type)
                out << entry.second;
        }
        return out;
    }
    QStringList warnings() const { return lines(QtWarningMsg); }
    QStringList infos() const { return lines(QtInfoMsg); }
    void clear()
    {
        QMutexLocker lock(&mutex());
        m_entries.clear();
    }

private:
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker lock(&mutex());
        if (s_current)
            s_current->m_entries.append({type, message});
    }

    inline static LogRecorder *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QList<QPair<QtMsgType, QString>> m_entries;
};

} // namespace OceanDirectTest
