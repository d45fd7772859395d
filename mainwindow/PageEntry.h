#pragma once

class LEDLifeTestForm;
class SpectrumEQEForm;
class SpectrumWidgetForm;
class TimeSeriesWidgetForm;

// One open tool page of the page map, keyed by its title.
struct PageEntry {
    enum Kind {
        Spectrum = 0,
        TimeSeries = 1,
        Eqe = 2,
        LedLifeTest = 3,
    };
    int kind = Spectrum;
    bool processed = false;   // the page has answered the current frame
    SpectrumWidgetForm *spectrumForm = nullptr;
    TimeSeriesWidgetForm *timeSeriesForm = nullptr;
    SpectrumEQEForm *eqeForm = nullptr;
    LEDLifeTestForm *ledLifeTestForm = nullptr;
};
