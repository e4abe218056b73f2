// Volume/fade codes and fade curves as the card applies them. A code's bits 15..2 are the gain
// as a signed fraction, -v for a normal-phase volume v and +v for an inverted one (-32768 is
// unity); the curve number is split over the low bits (begin code bit 0 = curve bit 2, end code
// bits 1..0 = curve bits 1..0). The gain follows the curve from the begin gain to the end gain
// over the run, interpolating between the curve's 16 points as the host does when it cuts a
// segment, so that the pieces it cuts join where the card puts them.
//
// The curves are those the host uploads (set item 11); a curve it has not sent has the
// built-in shape of the same number, computed as the host computes its table.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "runaudio.h"

namespace qvemu {

namespace {

constexpr double kOne = 8388608.0; // 2^23: a curve's full way, and unity of a 24-bit fraction

double Shape(int curve, double x) {
    auto logCurve = [](double k, double v) { return std::log(1 + k * v) / std::log(1 + k); };
    static const double kLogK[] = {4, 16, 128};
    switch (curve) {
    case 0:
        return x;
    case 1:
        return (1 - std::cos(std::numbers::pi * x)) / 2;
    default: {
        double k = kLogK[(curve - 2) / 2];
        return curve % 2 == 0 ? logCurve(k, x) : 1 - logCurve(k, 1 - x);
    }
    }
}

void BuiltInCurve(int curve, int32_t *points) {
    for (int k = 1; k <= 16; ++k)
        points[k - 1] = static_cast<int32_t>(std::trunc(kOne * Shape(curve, k / 16.0)));
    // Exact where the shapes are exact but their evaluation is not.
    points[15] = static_cast<int32_t>(kOne);
    if (curve == 1)
        points[7] = static_cast<int32_t>(kOne / 2);
}

double GainOfCode(uint16_t code) { return -static_cast<int16_t>(code & 0xFFFC) / 32768.0; }

} // namespace

RunGain GainOfCodes(const Settings &set, uint16_t begvfc, uint16_t endvfc) {
    RunGain g;
    g.beg = GainOfCode(begvfc);
    g.end = GainOfCode(endvfc);
    int curve = ((begvfc & 1) << 2) | (endvfc & 3);
    if (set.fadeCurveSent[curve])
        for (size_t k = 0; k < 16; ++k)
            g.points[k] = std::abs(set.fadeCurves[curve][k]);
    else
        BuiltInCurve(curve, g.points);
    return g;
}

double RunGain::At(int64_t offset, int64_t len) const {
    if (beg == end || offset <= 0)
        return beg;
    if (offset >= len)
        return end;
    double d = 16.0 * static_cast<double>(offset) / static_cast<double>(len);
    auto i = static_cast<int>(d);
    double r = d - i;
    double next = points[i], prev = i > 0 ? points[i - 1] : 0.0;
    return beg + (prev + (next - prev) * r) / kOne * (end - beg);
}

int16_t Saturate16(double v) { return static_cast<int16_t>(std::clamp(std::floor(v), -32768.0, 32767.0)); }

} // namespace qvemu
