// Statistics, spot strength and geometry. Placeholders until the analysis core lands.
#include "common/globals.h"
#include "common/helpers.h"

#include <cmath>

double deg_to_rad(double degrees) { return degrees * 3.14159265358979323846 / 180.0; }
double vec_length(double a, double b) { return std::sqrt(a * a + b * b); }
double resolution_at(double, double) { return 0.0; }
