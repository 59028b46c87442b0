#pragma once
// Colour arithmetic of the activity panel: hue, saturation and value to RGB
// and back, and the stepping of the two active colours.
#include <cstdint>

// h in degrees, s and v in 0..1; r, g, b in 0..255 (each truncated).
void HsvToRgb(double h, double s, double v, int& r, int& g, int& b);
// r, g, b in 0..255; h in degrees 0..360, s and v in 0..1.
void RgbToHsv(int r, int g, int b, double& h, double& s, double& v);

// A colour value: red in the low byte, green in the second, blue in the third.
constexpr std::uint32_t PackRgb(int r, int g, int b)
{
    return static_cast<std::uint32_t>(r & 0xFF) | (static_cast<std::uint32_t>(g & 0xFF) << 8)
        | (static_cast<std::uint32_t>(b & 0xFF) << 16);
}
constexpr int RedOf(std::uint32_t c) { return static_cast<int>(c & 0xFF); }
constexpr int GreenOf(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int BlueOf(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }

struct ActiveColorState {
    std::uint32_t colors[2] = {PackRgb(0, 0, 255), PackRgb(255, 0, 0)};
    int hues[2] = {0, 180};
};

// Steps both hues by 10 degrees and sets the colours to full saturation and
// value at those hues.
void CycleActiveColors(ActiveColorState& state);

// Colour of band i (0..bands-1) of the activity indicator between the two
// active colours: RGB interpolation when rgb is true, else through HSV.
std::uint32_t ActivityBandColor(const ActiveColorState& state, int i, int bands, bool rgb);
