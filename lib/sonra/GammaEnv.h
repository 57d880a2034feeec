#pragma once

#include <bristo/Vec2d.h>

#include <cmath>

namespace sonra
{

/** Envelope follower state: an attack and a release network of cascaded one-pole low-pass
    stages, one lane per channel.

    Each network has four sets of four identical stages in series plus one extra stage; the
    sets feed each other with one sample of delay and their outputs are summed to a
    gamma-shaped impulse response with unit gain at DC. The release network filters the attack
    network's output and takes over whenever that output falls below the previous output.

    The multipliers are written by GammaEnvSettings; process() runs on the audio thread once
    per (oversampled) sample. The lanes never interact.
*/
template <class Vec>
struct alignas (64) GammaEnv
{
    /** attackStages[k][j] is stage k of set j. */
    Vec attackStages[4][4];
    Vec attackMults[4];
    Vec releaseMults[4];
    /** releaseStages[k][j] is stage k of set j. */
    Vec releaseStages[4][4];
    Vec attackExtra;
    Vec attackExtraMult;
    Vec releaseExtraMult;
    Vec releaseExtra;
    /** The output of the previous sample. */
    Vec output;
    /** Per lane 1.0 for RMS (the detector squares its input), 0.0 for peak. */
    Vec metric;

    /** Selects the RMS or the peak metric for one lane; other channels are ignored.

        A change carries the lane's state into the new domain (power is amplitude squared), so
        that the detected level goes on from where it was instead of jumping: each network is
        scaled as a whole by the factor that takes its output into the new domain. Scaling
        keeps the network's internal shape, so that the next samples continue smoothly too,
        which squaring each stage on its own would not.
    */
    void setMetric (int channel, bool rms) noexcept
    {
        if (channel < 0 || channel >= Vec::size())
            return;

        const double value = rms ? 1.0 : 0.0;
        if (metric[channel] == value)
            return;

        metric.set (channel, value);
        convertNetwork (attackStages, attackExtra, channel, rms);
        convertNetwork (releaseStages, releaseExtra, channel, rms);
        output.set (channel, convertLevel (output[channel], rms));
    }

    /** Zeroes every filter state and the output; multipliers and metric are kept. */
    void reset() noexcept
    {
        for (int k = 0; k < 4; ++k)
        {
            for (int j = 0; j < 4; ++j)
            {
                attackStages[k][j] = Vec (0.0);
                releaseStages[k][j] = Vec (0.0);
            }
        }
        attackExtra = Vec (0.0);
        releaseExtra = Vec (0.0);
        output = Vec (0.0);
    }

    /** One sample step. Returns the new output in linear units of the detector: amplitude for
        peak lanes, power for RMS lanes. The same as release (attack (x)).
    */
    Vec process (Vec x) noexcept { return release (attack (x)); }

    /** First half of a sample step: applies the metric to x and runs the attack network;
        returns its output. A loop may run it over many samples before their release() calls,
        since the attack network never depends on the release network.
    */
    Vec attack (Vec x) noexcept
    {
        const auto d = select (metric != Vec (0.0), x * x, abs (x));
        return runNetwork (attackStages, attackExtra, attackMults, attackExtraMult, d);
    }

    /** Second half of a sample step: runs the release network on the attack network's output
        a, applies the hold switch and returns the new output.
    */
    Vec release (Vec a) noexcept
    {
        const Vec released = runNetwork (releaseStages, releaseExtra, releaseMults, releaseExtraMult, a);

        // While the attack output is at or above the previous output the release network is
        // held at it, so that it starts from the last attack output when the level falls.
        const auto hold = a >= output;
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
                releaseStages[k][j] = select (hold, a, releaseStages[k][j]);
        releaseExtra = select (hold, a, releaseExtra);

        output = select (hold, a, released);
        return output;
    }

private:
    // One network: stage k of set j in s[k][j], extra stage in p. Within a set the stages run
    // in series in the same sample; what a set takes from another set or from the extra stage
    // is that value from the previous sample.
    static Vec runNetwork (Vec (&s)[4][4], Vec& p, const Vec (&mults)[4], Vec extraMult, Vec in) noexcept
    {
        const Vec oldP = p;
        const Vec oldSet0 = s[3][0];
        const Vec oldSet1 = s[3][1];

        p = onePole (p, oldSet0, extraMult);

        const Vec setInputs[4] = { in, oldP, oldSet1, oldSet0 };
        for (int j = 0; j < 4; ++j)
        {
            const Vec m = mults[j];
            Vec y = onePole (s[0][j], setInputs[j], m);
            s[0][j] = y;
            for (int k = 1; k < 4; ++k)
            {
                y = onePole (s[k][j], y, m);
                s[k][j] = y;
            }
        }

        // 1 + 1 + 1 - 1 - 1: unit gain at DC.
        return s[3][0] + s[3][1] + s[3][2] - s[3][3] - p;
    }

    static Vec onePole (Vec state, Vec in, Vec m) noexcept { return state + m * (in - state); }

    // A level in the other domain: power from amplitude, or amplitude from power. Below zero
    // a level means silence; NaN stays NaN.
    static double convertLevel (double level, bool toPower) noexcept
    {
        if (!(level >= 0.0))
            return level != level ? level : 0.0;
        return toPower ? level * level : std::sqrt (level);
    }

    // Scales one lane of a network so that its output, as runNetwork() sums it, moves into the
    // other domain.
    static void convertNetwork (Vec (&s)[4][4], Vec& p, int lane, bool toPower) noexcept
    {
        const double level = s[3][0][lane] + s[3][1][lane] + s[3][2][lane] - s[3][3][lane] - p[lane];
        double factor = 0.0;
        if (level > 0.0)
            factor = toPower ? level : 1.0 / std::sqrt (level);
        else if (level != level)
            factor = level;

        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
                s[k][j].set (lane, s[k][j][lane] * factor);
        p.set (lane, p[lane] * factor);
    }
};

/** The envelope follower's settings per channel, and the design formula that turns a
    frequency and a delay amount into the one-pole multipliers of a network.

    Lives in the processor; update() runs on the audio thread once per block per channel and
    writes the multipliers of that channel into the lane of the envelope it is bound to.
*/
template <class Vec>
struct GammaEnvSettings
{
    /** The five divisors of the design formula: sets 0 to 3 (e, f, g, d) and the extra stage (p). */
    struct Divisors
    {
        double e, f, g, d, p;
    };

    /** Settings and multipliers of one channel. */
    struct ChannelSettings
    {
        /** Angular frequencies in radians per processed sample. */
        double attackFrequency = 0.0;
        double releaseFrequency = 0.0;
        /** Delay amounts, 0 to 0.25. */
        double attackDelay = 0.0;
        double releaseDelay = 0.0;
        double attackMults[4] = {};
        double releaseMults[4] = {};
        double attackExtraMult = 0.0;
        double releaseExtraMult = 0.0;

        /** The divisors of the fitted design formula for a delay amount (0 to 0.25). */
        [[nodiscard]] static Divisors calcDivisors (double delay) noexcept
        {
            const double b = delay;
            const double c = b * b;

            double d;
            if (b <= 0.074)
            {
                const double u = 90.2666 * b;
                d = 0.0092077 * std::cos (u) + 0.44548 - 3.18551 * b - 0.132021 * std::cos (377.561 * c) - u * c * std::cos (u);
            }
            else if (b <= 0.139)
            {
                d = 3.07059 * b + 0.00814353 + 0.00356226 * std::cos (879.555 * c);
            }
            else if (b <= 0.18)
            {
                d = 0.70159 + (824.473 * b * c - 11.8404) * c;
            }
            else
            {
                d = (84.0061 * c - 10.8637) * b + 1.86814 - 0.0122863 / c;
            }

            const double e = ((78.0614 - 213.13 * b) * b + 12.2872 * d - 9.82962) * b + 0.901351
                             + (0.024808 * std::exp (7.29048 * d) - 5.4571 * d) * d;

            const double h = std::exp (1.31354 * d + 0.181498 * b);
            const double f = 0.821369 * h + ((2.75054 * b - 1.0) * e - 0.611813 * d * h) * d - 0.845698;

            const double g = ((1.94324 - 1.95438 * b) * e + 1.20652 * d) * b + ((1.17208 - 0.579576 * e) * d + 0.860352)
                             - 1.08482 * e - 2.1467 * f;

            const double p = b >= 0.075
                                 ? 0.00118
                                 : e * (2.68318 - 2.0872 * b) + 0.485294 * std::log (d) + 3.5805e-10 * std::exp (27.0504 * e)
                                       - 0.851199 - 1.24658 * d - 0.885938 * std::log (e);

            return { e, f, g, d, p };
        }

        /** Multiplier of the one-pole low-pass y <- y + m (x - y) whose -3 dB point lies at the
            angular frequency w; w at or above pi (or not a number) gives the value at pi.
        */
        [[nodiscard]] static double calcOnePoleMult (double w) noexcept
        {
            constexpr double pi = 3.141592653589793;
            if (w < pi)
            {
                const double t = 2.0 - std::cos (w);
                return 1.0 - (t - std::sqrt (t * t - 1.0));
            }
            return 0.8284271247461903;
        }

        /** Design formula: the four set multipliers and the extra-stage multiplier of a network
            tuned by an angular frequency (radians per sample) and a delay amount (0 to 0.25).
        */
        static void calcMults (double frequency, double delay, double* mults, double& extraMult) noexcept
        {
            const auto v = calcDivisors (delay);
            mults[0] = calcOnePoleMult (frequency / v.e);
            mults[1] = calcOnePoleMult (frequency / v.f);
            mults[2] = calcOnePoleMult (frequency / v.g);
            mults[3] = calcOnePoleMult (frequency / v.d);
            extraMult = calcOnePoleMult (frequency / v.p);
        }
    };

    /** Binds the settings to an envelope and writes the multipliers of the zero settings
        (all 0) to every lane of it. The envelope must outlive the settings; it may be null.
    */
    explicit GammaEnvSettings (GammaEnv<Vec>* envelope_) noexcept
        : envelope (envelope_)
    {
        for (int channel = 0; channel < Vec::size(); ++channel)
            recalculate (channel);
    }

    /** Sets one channel's frequencies (radians per processed sample) and delay amounts and,
        if any of them changed, redesigns both networks of that channel and writes their
        multipliers into the envelope. The attack network always gets the lower frequency.
        Other channels are ignored.
    */
    void update (int channel, double attackFrequency, double releaseFrequency, double attackDelay, double releaseDelay) noexcept
    {
        if (channel < 0 || channel >= Vec::size())
            return;

        auto& settings = channels[channel];
        bool changed = false;
        const auto store = [&changed] (double& field, double value)
        {
            if (field != value)
            {
                field = value;
                changed = true;
            }
        };
        store (settings.attackFrequency, attackFrequency);
        store (settings.releaseFrequency, releaseFrequency);
        store (settings.attackDelay, attackDelay);
        store (settings.releaseDelay, releaseDelay);

        if (changed)
            recalculate (channel);
    }

    ChannelSettings channels[Vec::size()];
    /** The envelope whose multipliers these settings write; not owned. */
    GammaEnv<Vec>* envelope = nullptr;

private:
    void recalculate (int channel) noexcept
    {
        auto& s = channels[channel];

        // The network fed by the detector is designed from the lower of the two frequencies;
        // on a tie it takes the release pair.
        const bool releaseIsHigher = s.releaseFrequency > s.attackFrequency;
        const double attackNetworkFrequency = releaseIsHigher ? s.attackFrequency : s.releaseFrequency;
        const double attackNetworkDelay = releaseIsHigher ? s.attackDelay : s.releaseDelay;
        const double releaseNetworkFrequency = releaseIsHigher ? s.releaseFrequency : s.attackFrequency;
        const double releaseNetworkDelay = releaseIsHigher ? s.releaseDelay : s.attackDelay;

        ChannelSettings::calcMults (attackNetworkFrequency, attackNetworkDelay, s.attackMults, s.attackExtraMult);
        ChannelSettings::calcMults (releaseNetworkFrequency, releaseNetworkDelay, s.releaseMults, s.releaseExtraMult);

        if (envelope == nullptr)
            return;

        for (int j = 0; j < 4; ++j)
        {
            envelope->attackMults[j].set (channel, s.attackMults[j]);
            envelope->releaseMults[j].set (channel, s.releaseMults[j]);
        }
        envelope->attackExtraMult.set (channel, s.attackExtraMult);
        envelope->releaseExtraMult.set (channel, s.releaseExtraMult);
    }
};

} // namespace sonra
