#include "proxy/color_cycle.h"

#include <algorithm>
#include <cmath>

void HsvToRgb(double h, double s, double v, int& r, int& g, int& b)
{
    if (s == 0.0) {
        r = g = b = static_cast<int>(v * 255);
        return;
    }
    if (h == 360.0)
        h = 0.0;
    const double sector = h / 60.0;
    const int i = static_cast<int>(std::floor(sector));
    const double f = sector - i;
    const double p = (1 - s) * v;
    const double q = (1 - s * f) * v;
    const double t = (1 - s * (1 - f)) * v;
    double rr = 0, gg = 0, bb = 0;
    switch (i) {
    case 0: rr = v; gg = t; bb = p; break;
    case 1: rr = q; gg = v; bb = p; break;
    case 2: rr = p; gg = v; bb = t; break;
    case 3: rr = p; gg = q; bb = v; break;
    case 4: rr = t; gg = p; bb = v; break;
    case 5: rr = v; gg = p; bb = q; break;
    default: break;  // outside the circle: black
    }
    r = static_cast<int>(rr * 255);
    g = static_cast<int>(gg * 255);
    b = static_cast<int>(bb * 255);
}

void RgbToHsv(int r, int g, int b, double& h, double& s, double& v)
{
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    v = mx / 255.0;
    s = mx == 0 ? 0.0 : double(mx - mn) / mx;
    if (s == 0.0) {
        h = 0.0;
        return;
    }
    const double d = mx - mn;
    const double rc = (mx - r) / d;
    const double gc = (mx - g) / d;
    const double bc = (mx - b) / d;
    // Later tests win, as in the classic form.
    if (r == mx)
        h = bc - gc;
    if (g == mx)
        h = 2 + rc - bc;
    if (b == mx)
        h = 4 + gc - rc;
    h *= 60;
    if (h < 0)
        h += 360;
}

void CycleActiveColors(ActiveColorState& state)
{
    for (int k = 0; k < 2; ++k) {
        state.hues[k] += 10;
        if (state.hues[k] >= 360)
            state.hues[k] -= 360;
        int r, g, b;
        HsvToRgb(state.hues[k], 1.0, 1.0, r, g, b);
        state.colors[k] = PackRgb(r, g, b);
    }
}

std::uint32_t ActivityBandColor(const ActiveColorState& state, int i, int bands, bool rgb)
{
    const std::uint32_t c0 = state.colors[0], c1 = state.colors[1];
    const int last = bands > 1 ? bands - 1 : 1;
    if (rgb) {
        auto mix = [&](int a, int z) { return a + static_cast<int>(std::trunc(double(z - a) * i / last)); };
        return PackRgb(mix(RedOf(c0), RedOf(c1)), mix(GreenOf(c0), GreenOf(c1)),
                       mix(BlueOf(c0), BlueOf(c1)));
    }
    double h0, s0, v0, h1, s1, v1;
    RgbToHsv(RedOf(c0), GreenOf(c0), BlueOf(c0), h0, s0, v0);
    RgbToHsv(RedOf(c1), GreenOf(c1), BlueOf(c1), h1, s1, v1);
    double h = h0 + std::fabs(h1 - h0) * i / last;
    const double s = s0 + (s1 - s0) * i / last;
    const double v = v0 + (v1 - v0) * i / last;
    if (h >= 360)
        h -= 360;
    else if (h < 0)
        h += 360;
    int r, g, b;
    HsvToRgb(h, s, v, r, g, b);
    return PackRgb(r, g, b);
}
