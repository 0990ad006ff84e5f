// Smoothing and block background. Placeholder until the smoothing lands: the
// blocks stay marked as not computed.
#include "imagedisplay/smoothing.h"

float block_sigmas[256];
float block_means[256];

void block_background(const int32_t *, int, int, float *sigmas, float *)
{
    if (sigmas) sigmas[136] = 0.0f;
}
