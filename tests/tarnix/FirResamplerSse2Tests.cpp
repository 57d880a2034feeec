// The resampler tests once more, built without the AVX2 kernels, so that the SSE2 path run
// by processors without AVX2 is checked on every machine.
#define TARNIX_FIR_SSE2_ONLY
#include "FirResamplerTests.cpp"
