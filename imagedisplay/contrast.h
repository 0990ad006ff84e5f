// Automatic contrast.
#pragma once

struct image_record;

// Sets contrast_min and contrast_max for a freshly loaded image.
void auto_contrast(image_record *image, int max_value, float mean, int force);
