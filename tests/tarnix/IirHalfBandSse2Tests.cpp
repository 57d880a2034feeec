// The half-band stage tests once more, built without the AVX kernel, so that the SSE2 path run
// by processors without AVX is checked against the reference on every machine.
#define TARNIX_IIR_SSE2_ONLY
#include "IirHalfBandTests.cpp"
