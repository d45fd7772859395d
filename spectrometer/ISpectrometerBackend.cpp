#include "ISpectrometerBackend.h"

ISpectrometerBackend::~ISpectrometerBackend() = default;
