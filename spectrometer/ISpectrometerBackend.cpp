/*
 * Defines the backend interface's virtual destructor, defaulted, outside the class.
 */
#include "spectrometer/ISpectrometerBackend.h"

// Being virtual, it lets deleting through an interface pointer run the derived destructor.
ISpectrometerBackend::~ISpectrometerBackend() = default;
