#pragma once

#include "eqe/SpectrumEQEForm.h"
#include "tests/eqe/EqeFakeMainWindow.h"
#include "tests/eqe/EqeSyntheticRun.h"

#include <QTimer>

#include <functional>

// The main window as far as a run needs it: an active spectrometer, an open
// experiment, and frames delivered a few ms after each request, carrying its id.
class FrameWindow : public EqeFakeMainWindow
{
public:
    SpectrumEQEForm *page = nullptr;
    int frameDelayMs = 2;
    int silentFromRequest = -1;     // requests from this one (1-based) get no frame
    int refusedFromRequest = -1;    // requests from this one (1-based) are refused (id 0)
    bool saturate = false;
    int requestsSeen = 0;
    std::function<double()> volts = [] { return 3.0; };
    // Changes the frame answering a request (1-based) before it is delivered.
    std::function<void(int request, SpectrumCommon::device_info &)> alterFrame;

    FrameWindow()
    {
        hasActiveDevice = true;
        active.serial_number = QStringLiteral("VX1");
        active.integration_time = 1.0;
        active.averaging = 1;
        active.wavelengths = EqeSynthetic::wavelengths();
    }
    quint64 requestSpectrumAcquisition(SpectrumCommon::MEASURE_MODE mode) override
    {
        requests.append(mode);
        const quint64 id = 5000 + quint64(++requestsSeen);
        if (refusedFromRequest > 0 && requestsSeen >= refusedFromRequest)
            return 0;
        if (silentFromRequest > 0 && requestsSeen >= silentFromRequest)
            return id;
        const int request = requestsSeen;
        QTimer::singleShot(frameDelayMs, this, [this, id, request] {
            SpectrumCommon::device_info info = EqeSynthetic::frame(volts(), id);
            info.spectrum_data = QList<double>(info.wavelengths.size(), saturate ? 70000.0 : 1200.0);
            if (alterFrame)
                alterFrame(request, info);
            if (page)
                page->onUpdateData(info);
        });
        return id;
    }
};

