#pragma once

/**
    The engine's and the block pipeline's conversions between dB and linear values, and the
    levels the meters start from. Natural logarithms and exponentials throughout: the vector
    exp and log have no base-10 forms.
*/

/** ln 10 / 20: exp (gainDb * dbToGain) is the linear factor of a gain in dB. */
inline constexpr double dbToGain = 0.11512925464970229;

/** 10 / ln 10: powerToDb * ln (power) is the level of a power (an RMS envelope) in dB. */
inline constexpr double powerToDb = 4.3429448190325175;

/** 20 / ln 10: amplitudeToDb * ln (amplitude) is the level of an amplitude (a peak envelope) in dB. */
inline constexpr double amplitudeToDb = 8.685889638065035;

/** Added to an envelope before its logarithm, so that silence has a finite level: the smallest
    normal float, about -758.6 dB as a peak level and -379.3 dB as an RMS level. */
inline constexpr double logFloor = 1.1754943508222875e-38;

/** What the processor's published level meters read until its first block. */
inline constexpr float initialLevelMeterDb = -500.0f;

/** Where the engine's smoothed level meter starts after every reset; the first block's meter
    rises from here towards the detected level. */
inline constexpr double resetLevelMeterDb = -200.0;
