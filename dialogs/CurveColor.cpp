#include "dialogs/CurveColor.h"

namespace {
// Slot order matters: pages pick colours by curve count.
constexpr CurveRgb kCurveColors[CurveColorSlots] = {
    {255, 192, 203}, // 0 pink
    {220, 20, 60}, // 1 crimson
    {219, 112, 147}, // 2 palevioletred
    {255, 105, 180}, // 3 hotpink
    {199, 21, 133}, // 4 mediumvioletred
    {218, 112, 214}, // 5 orchid
    {216, 191, 216}, // 6 thistle
    {221, 160, 221}, // 7 plum
    {238, 130, 238}, // 8 violet
    {255, 0, 255}, // 9 magenta
    {255, 0, 255}, // 10 fuchsia
    {139, 0, 139}, // 11 darkmagenta
    {128, 0, 128}, // 12 purple
    {186, 85, 211}, // 13 mediumorchid
    {148, 0, 211}, // 14 darkviolet
    {75, 0, 130}, // 15 indigo
    {138, 43, 226}, // 16 blueviolet
    {147, 112, 219}, // 17 mediumpurple
    {123, 104, 238}, // 18 mediumslateblue
    {106, 90, 205}, // 19 slateblue
    {72, 61, 139}, // 20 darkslateblue
    {230, 230, 250}, // 21 lavender
    {248, 248, 255}, // 22 ghostwhite
    {0, 0, 255}, // 23 blue
    {0, 0, 205}, // 24 mediumblue
    {25, 25, 112}, // 25 midnightblue
    {0, 0, 139}, // 26 darkblue
    {0, 0, 128}, // 27 navy
    {65, 105, 225}, // 28 royalblue
    {100, 149, 237}, // 29 cornflowerblue
    {176, 196, 222}, // 30 lightsteelblue
    {119, 136, 153}, // 31 lightslategray
    {112, 128, 144}, // 32 slategray
    {30, 144, 255}, // 33 dodgerblue
    {240, 248, 255}, // 34 aliceblue
    {70, 130, 180}, // 35 steelblue
    {135, 206, 250}, // 36 lightskyblue
    {135, 206, 235}, // 37 skyblue
    {0, 191, 255}, // 38 deepskyblue
    {173, 216, 230}, // 39 lightblue
    {176, 224, 230}, // 40 powderblue
    {95, 158, 160}, // 41 cadetblue
    {240, 255, 255}, // 42 azure
    {224, 255, 255}, // 43 lightcyan
    {175, 238, 238}, // 44 paleturquoise
    {0, 255, 255}, // 45 cyan
    {0, 255, 255}, // 46 aqua
    {0, 206, 209}, // 47 darkturquoise
    {47, 79, 79}, // 48 darkslategray
    {0, 139, 139}, // 49 darkcyan
    {0, 128, 128}, // 50 teal
    {72, 209, 204}, // 51 mediumturquoise
    {32, 178, 170}, // 52 lightseagreen
    {64, 224, 208}, // 53 turquoise
    {127, 255, 212}, // 54 aquamarine
    {102, 205, 170}, // 55 mediumaquamarine
    {0, 250, 154}, // 56 mediumspringgreen
    {245, 255, 250}, // 57 mintcream
    {0, 255, 127}, // 58 springgreen
    {60, 179, 113}, // 59 mediumseagreen
    {46, 139, 87}, // 60 seagreen
    {240, 255, 240}, // 61 honeydew
    {144, 238, 144}, // 62 lightgreen
    {152, 251, 152}, // 63 palegreen
    {143, 188, 143}, // 64 darkseagreen
    {50, 205, 50}, // 65 limegreen
    {0, 255, 0}, // 66 lime
    {34, 139, 34}, // 67 forestgreen
    {127, 255, 0}, // 68 chartreuse
    {124, 252, 0}, // 69 lawngreen
    {173, 255, 47}, // 70 greenyellow
    {85, 107, 47}, // 71 darkolivegreen
    {154, 205, 50}, // 72 yellowgreen
    {107, 142, 35}, // 73 olivedrab
    {245, 245, 220}, // 74 beige
    {250, 250, 210}, // 75 lightgoldenrodyellow
    {255, 255, 240}, // 76 ivory
    {255, 255, 224}, // 77 lightyellow
    {255, 255, 0}, // 78 yellow
    {128, 128, 0}, // 79 olive
    {189, 183, 107}, // 80 darkkhaki
    {255, 250, 205}, // 81 lemonchiffon
    {238, 232, 170}, // 82 palegoldenrod
    {240, 230, 140}, // 83 khaki
    {255, 215, 0}, // 84 gold
    {255, 248, 220}, // 85 cornsilk
    {218, 165, 32}, // 86 goldenrod
    {184, 134, 11}, // 87 darkgoldenrod
    {255, 250, 240}, // 88 floralwhite
    {253, 245, 230}, // 89 oldlace
    {245, 222, 179}, // 90 wheat
    {255, 228, 181}, // 91 moccasin
    {255, 165, 0}, // 92 orange
    {255, 239, 213}, // 93 papayawhip
    {255, 235, 205}, // 94 blanchedalmond
    {255, 222, 173}, // 95 navajowhite
    {250, 235, 215}, // 96 antiquewhite
    {210, 180, 140}, // 97 tan
    {222, 184, 135}, // 98 burlywood
    {255, 228, 196}, // 99 bisque
    {255, 140, 0}, // 100 darkorange
    {250, 240, 230}, // 101 linen
    {205, 133, 63}, // 102 peru
    {244, 164, 96}, // 103 sandybrown
    {210, 105, 30}, // 104 chocolate
    {192, 14, 235}, // 105 (no named colour)
    {255, 245, 238}, // 106 seashell
    {160, 82, 45}, // 107 sienna
    {255, 160, 122}, // 108 lightsalmon
    {255, 127, 80}, // 109 coral
    {255, 69, 0}, // 110 orangered
    {255, 99, 71}, // 111 tomato
    {255, 228, 225}, // 112 mistyrose
    {250, 128, 114}, // 113 salmon
    {255, 250, 250}, // 114 snow
    {240, 128, 128}, // 115 lightcoral
    {188, 143, 143}, // 116 rosybrown
    {205, 92, 92}, // 117 indianred
    {255, 0, 0}, // 118 red
    {165, 42, 42}, // 119 brown
    {178, 34, 34}, // 120 firebrick
    {139, 0, 0}, // 121 darkred
    {128, 0, 0}, // 122 maroon
    {255, 255, 255}, // 123 white
    {245, 245, 245}, // 124 whitesmoke
    {220, 220, 220}, // 125 gainsboro
    {211, 211, 211}, // 126 lightgray
    {192, 192, 192}, // 127 silver
    {169, 169, 169}, // 128 darkgray
    {105, 105, 105}, // 129 dimgray
    {0, 0, 0}, // 130 black
};
} // namespace

CurveRgb getCurveColor(int index)
{
    if (index < 0 || index >= CurveColorSlots)
        return {};
    return kCurveColors[index];
}
