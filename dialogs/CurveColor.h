#pragma once

// The fixed colours of plot curves: slots 0 to 129 hold colours (CSS named
// colours in a fixed order, slot 105 a purple of its own), slot 130 and every
// other index, negative ones included, give black. Callers reduce their
// running number modulo 131 and choose the alpha themselves.
struct CurveRgb
{
    int red = 0;
    int green = 0;
    int blue = 0;

    bool operator==(const CurveRgb &o) const { return red == o.red && green == o.green && blue == o.blue; }
};

inline constexpr int CurveColorSlots = 131;

CurveRgb getCurveColor(int index);
