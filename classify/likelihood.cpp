/*
 * Bayes-style combination of two likelihoods and the plug-in weighting of a rule, computed in
 * double.
 */
#include "classify/likelihood.h"

#include <cmath>

float CombineLikelihoods(double p, double q)
{
    const double pq = p * q;
    const double denominator = pq + (1.0 - p) * (1.0 - q);
    if (denominator == 0.0)
        return static_cast<float>(q);
    return static_cast<float>(pq / denominator);
}

float PluginRuleWeight(double w, double r)
{
    // Only an answer inside 0..1 keeps to the plug-in contract.
    if (!(r > 0.0 && r < 1.0))
        return static_cast<float>(w);
    const double denominator = (1.0 - r) * (1.0 - w) + r * w;
    // With w 0.8 and r 0.9: 0.72 / 0.74 ≈ 0.973, so the weight is ≈ 0.778.
    const double weight = w * (r * w / denominator);
    if (!std::isfinite(weight))
        return static_cast<float>(w);
    return static_cast<float>(weight);
}
