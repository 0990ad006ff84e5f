// In-place sorting: a general quicksort for fixed-size elements, its int
// specialisation, and a counting sort for int arrays with a small value range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/helpers.h"  // sort_elements

typedef int (*compare_function)(const void *, const void *);

// How swap_elements exchanges two elements.
enum swap_kind {
    SWAP_ONE_WORD = 0,  // element of exactly 8 bytes, aligned: one 8-byte word
    SWAP_WORDS = 1,     // larger multiple of 8, aligned: 8-byte words
    SWAP_BYTES = 2      // anything else: byte by byte
};

// Sorts n ints ascending by value; element_size must be sizeof(int). Only the
// insertion sort of short runs calls compare; partitions compare the values.
void sort_ints(int *base, size_t n, size_t element_size, compare_function compare);

// Ascending int sort by counting when the value range is small for n (at most
// 65535 and at most 20.7 n - 2482), otherwise sort_ints.
void sort_ints_counting(int *base, size_t n, size_t element_size, compare_function compare);

// Ascending order of two ints, without overflow over the whole int range.
int compare_ints(const void *a, const void *b);

// The address of the median of three elements or ints.
char *median3(char *a, char *b, char *c, compare_function compare);
int *median3_int(int *a, int *b, int *c);

// Exchanges `bytes` bytes at a and b as 8-byte words or as bytes (kind above).
void swap_elements(char *a, char *b, size_t bytes, int kind);

// Number of sort_ints_counting calls that sorted by counting (diagnostics).
extern long counting_sort_passes;
