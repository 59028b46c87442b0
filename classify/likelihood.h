#pragma once
// Combination of two spam likelihoods, and the weights of rules. Values are
// computed in double and rounded to float where a result is stored.

// p·q / (p·q + (1 − p)·(1 − q)); when the denominator is 0 (one value 0, the
// other 1) the result is q: in such a conflict the later value wins.
float CombineLikelihoods(double p, double q);

// The weight of a fired validates/invalidates rule of likelihood w (0..1)
// whose plug-in answered r: w · (r·w / ((1 − r)·(1 − w) + r·w)). An answer
// outside 0..1 (which can zero the denominator) or not a number gives the
// weight w, as an answer of 0 or 1 does; so does a weight without a finite
// value (a likelihood beyond 100 from a damaged file).
float PluginRuleWeight(double w, double r);
