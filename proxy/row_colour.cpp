#include "proxy/row_colour.h"

float SpamValue(const VTMessageData& row)
{
    if (row.UserDecision == 0 || row.UserDecision == 1)
        return static_cast<float>(row.UserDecision);
    return row.Likelihood;
}

RowBand SpamBand(float value, float threshold)
{
    // The edges in double: a float likelihood of 0.7 must stay on the edge
    // of a 0.5 threshold, not slip past it by rounding.
    const double v = value;
    const double t = threshold;
    if (v > t + 0.4 * (1.0 - t))
        return RowBand::Spam;
    if (v < t - 0.4 * t)
        return RowBand::Mail;
    return RowBand::Doubtful;
}

RowRgb BandRgb(RowBand band)
{
    switch (band) {
    case RowBand::Spam: return kSpamRowRgb;
    case RowBand::Mail: return kMailRowRgb;
    default: return kDoubtfulRowRgb;
    }
}

RowRgb MessageRowRgb(const VTMessageData& row, float threshold)
{
    return BandRgb(SpamBand(SpamValue(row), threshold));
}

bool DecisionDisagrees(const VTMessageData& row, float threshold)
{
    return (row.Likelihood > threshold && row.UserDecision == 0)
        || (row.Likelihood < threshold && row.UserDecision == 1);
}
