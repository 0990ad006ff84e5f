// R-AXIS and marccd images.
#pragma once

#include <cstddef>

constexpr size_t RAXIS_HEADER_BYTES = 1024;
constexpr size_t MARCCD_HEADER_BYTES = 4096;

// The header of the last R-AXIS and marccd file read, in the reader's byte order.
extern unsigned char raxis_header[RAXIS_HEADER_BYTES];
extern unsigned char marccd_header[MARCCD_HEADER_BYTES];

// Reverse the four bytes of every numeric header word.
void swap_raxis_header();
void swap_marccd_header(unsigned char *header);
