// Vector exp and log against two scalar libm calls per lane pair.
//
// vectorExp/scalarExp and vectorLog/scalarLog time each form alone; items are lane pairs.
// ExpSpeedup and LogSpeedup run both forms alternately over the same arguments and report
// ns per lane pair for each and the speed-up of the vector form, so that changing machine
// load affects both sides alike.

#include <bristo/Vec2d.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{

constexpr int numPairs = 4096;

// Varied arguments, so neither form profits from a repeated value or a single binade.
std::vector<double> uniformArguments (double lo, double hi)
{
    std::mt19937_64 rng (12345);
    std::uniform_real_distribution<double> dist (lo, hi);
    std::vector<double> v (2 * numPairs);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// exp arguments over most of the finite range.
const std::vector<double>& expArguments()
{
    static const auto v = uniformArguments (-700.0, 700.0);
    return v;
}

// log arguments spread over the binades from 1e-304 to 1e304.
const std::vector<double>& logArguments()
{
    static const auto v = []
    {
        auto a = uniformArguments (-700.0, 700.0);
        for (auto& x : a)
            x = std::exp (x);
        return a;
    }();
    return v;
}

template <typename Fn>
void vectorPass (const std::vector<double>& args, Fn&& fn)
{
    const double* in = args.data();
    for (int i = 0; i < numPairs; ++i)
    {
        Vec2d y = fn (Vec2d::load (in + 2 * i));
        benchmark::DoNotOptimize (y);
    }
}

template <typename Fn>
void scalarPass (const std::vector<double>& args, Fn&& fn)
{
    const double* in = args.data();
    for (int i = 0; i < numPairs; ++i)
    {
        double y0 = fn (in[2 * i]);
        double y1 = fn (in[2 * i + 1]);
        benchmark::DoNotOptimize (y0);
        benchmark::DoNotOptimize (y1);
    }
}

const auto vectorExpFn = [] (Vec2d x)
{ return exp (x); };
const auto vectorLogFn = [] (Vec2d x)
{ return log (x); };
const auto scalarExpFn = [] (double x)
{ return std::exp (x); };
const auto scalarLogFn = [] (double x)
{ return std::log (x); };

template <typename VectorFn, typename ScalarFn>
void compare (benchmark::State& state, const std::vector<double>& args, VectorFn&& vectorFn, ScalarFn&& scalarFn)
{
    using Clock = std::chrono::steady_clock;
    double vectorNs = 0.0;
    double scalarNs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        vectorPass (args, vectorFn);
        const auto t1 = Clock::now();
        scalarPass (args, scalarFn);
        const auto t2 = Clock::now();
        vectorNs += std::chrono::duration<double, std::nano> (t1 - t0).count();
        scalarNs += std::chrono::duration<double, std::nano> (t2 - t1).count();
    }
    const double pairs = static_cast<double> (state.iterations()) * numPairs;
    state.counters["vector_ns_per_pair"] = vectorNs / pairs;
    state.counters["libm_ns_per_pair"] = scalarNs / pairs;
    state.counters["speedup"] = scalarNs / vectorNs;
}

void vectorExp (benchmark::State& state)
{
    for (auto _ : state)
        vectorPass (expArguments(), vectorExpFn);
    state.SetItemsProcessed (state.iterations() * numPairs);
}

void scalarExp (benchmark::State& state)
{
    for (auto _ : state)
        scalarPass (expArguments(), scalarExpFn);
    state.SetItemsProcessed (state.iterations() * numPairs);
}

void vectorLog (benchmark::State& state)
{
    for (auto _ : state)
        vectorPass (logArguments(), vectorLogFn);
    state.SetItemsProcessed (state.iterations() * numPairs);
}

void scalarLog (benchmark::State& state)
{
    for (auto _ : state)
        scalarPass (logArguments(), scalarLogFn);
    state.SetItemsProcessed (state.iterations() * numPairs);
}

void ExpSpeedup (benchmark::State& state) { compare (state, expArguments(), vectorExpFn, scalarExpFn); }
void LogSpeedup (benchmark::State& state) { compare (state, logArguments(), vectorLogFn, scalarLogFn); }

} // namespace

BENCHMARK (vectorExp);
BENCHMARK (scalarExp);
BENCHMARK (vectorLog);
BENCHMARK (scalarLog);
BENCHMARK (ExpSpeedup);
BENCHMARK (LogSpeedup);
