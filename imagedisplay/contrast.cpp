// Automatic contrast. Placeholder until the histograms land: the bounds stay.
#include "imagedisplay/contrast.h"

void auto_contrast(image_record *, int, float, int) {}
