// Sorting. Placeholder over the C library until the analysis core lands.
#include "common/helpers.h"

#include <cstdlib>

void sort_elements(void *array, size_t count, size_t element_size,
                   int (*compare)(const void *, const void *))
{
    if (array && count > 1) qsort(array, count, element_size, compare);
}
