// The image type codes and the names the loader prints for them.
#pragma once

enum file_type_code {
    FT_BINARY_UNSIGNED_SHORT = 0,
    FT_BINARY_SIGNED_INT = 1,
    FT_MAR = 2,
    FT_SMV = 3,
    FT_RAXIS2 = 4,
    FT_RAXIS4 = 5,
    FT_UNKNOWN = 6,
    FT_BINARY_UNSIGNED_CHAR = 7,
    FT_BINARY_SIGNED_SHORT = 8,
    FT_MARCCD = 9,
    FT_CBF = 10,
    FT_BINARY_SIGNED_LONG = 11,
    FT_EDF = 12,
    FT_BRUKER = 13,
    FT_BINARY_FLOAT = 14,
    FT_BINARY_DOUBLE = 15,
    FT_NUMPY = 16,
    FT_BINARY_SIGNED_CHAR = 17,
    FT_BINARY_UNSIGNED_INT = 18,
    FT_MINICBF = 19,
    FT_HDF5 = 20,
    FT_TIFF = 21,
    FT_MRC = 22,
    FT_COUNT = 23
};

// "Binary Unsigned Short", "SMV", ...: the name of a code, "UNKNOWN" when out of range.
const char *file_type_name(int code);
