#pragma once

#include <QString>

// The main window's copy of one experiment's section of sys.conf, filled
// once at start-up when the experiment is loaded. Until then it holds these
// values: no experiment (empty name and folder), the device's own
// integration time (0 means "not given"), no averaging, no smoothing, no
// wavelength range and the default y bounds of the six display types.
struct ExperimentSettings {
    QString name;
    QString path;
    double integrationTime = 0;   // ms; 0 or less: the device's own
    int averaging = 1;
    int smoothing = 0;
    double minWavelengthRange = 0;
    double maxWavelengthRange = 0;
    double minScopeRange = -3000;
    double maxScopeRange = 200000;
    double minScopeDarkRange = -3000;
    double maxScopeDarkRange = 200000;
    double minAbsorbanceRange = -0.1;
    double maxAbsorbanceRange = 3;
    double minTransmissionRange = -10;
    double maxTransmissionRange = 120;
    double minReflectionRange = -10;
    double maxReflectionRange = 120;
    double minPowerRange = -10;
    double maxPowerRange = 120;
};
