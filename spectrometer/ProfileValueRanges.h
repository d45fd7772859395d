#pragma once

#include "spectrometer/SpectrometerDeviceInfo.h"

#include <QString>

// Where each stored acquisition, display and TEC setting of a device profile
// must lie. The profile load gives a value outside these the device's own,
// and the import of the previous version's settings takes none of them, so
// whatever a first load stores reads back unchanged at the next.
namespace ProfileValueRanges {

// Above 0 and no longer than any spectrometer interface takes (2^32 - 1 us).
// One merely outside a device's limits is brought within them when the
// device registers.
bool integrationTimeAccepted(double ms);
// The device's averaging range, within the main window's 1..255.
bool averagingAccepted(qint32 scans, const SpectrometerDeviceInfo &device);
// The main window's 0..200.
bool smoothingAccepted(qint32 width);
// A range may reach far past the device's wavelengths (a zoomed-out view),
// but not past any wavelength a spectrometer measures (100 um). A range not
// set (start not above 0) or reversed passes: the load puts it right.
bool displayRangeAccepted(double startNm, double endNm, const SpectrometerDeviceInfo &device);
// The set-points the operator can enter, -20..80 degrees Celsius.
bool tecSetpointAccepted(double celsius);

// "key=value", as the refusal lines name a refused value; real numbers with
// 17 significant digits.
QString refusedEntry(const QString &key, double value);
QString refusedEntry(const QString &key, qint32 value);

} // namespace ProfileValueRanges
