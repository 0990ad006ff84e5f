// The stored element types the HDF5 reader, the read-ahead and the reading
// process convert: one table of them, with the native memory type each is
// read as and its size. The reading process is told a type by its row's
// index, so the rows keep their order.
#pragma once

#include <hdf5.h>

#include <array>
#include <cstddef>
#include <string>

enum class hdf5_element { none, i8, u8, i16, u16, i32, u32, i64, u64, f32, f64 };

struct hdf5_element_type {
    hdf5_element kind;
    hid_t native;  // the memory type the values are read as
    size_t size;   // bytes of one value
};

// The number of rows; as a type index, it stands for a data set's own
// native type (read as opaque bytes).
constexpr int HDF5_ELEMENT_TYPES = 10;

using hdf5_element_table = std::array<hdf5_element_type, HDF5_ELEMENT_TYPES>;

// The table, made once on the first call: libhdf5's native type ids exist
// only once the library is open (naming one opens it), and stay the same
// until it is closed at exit.
inline const hdf5_element_table &hdf5_element_types()
{
    static const hdf5_element_table table{{
        {hdf5_element::i8, H5T_NATIVE_SCHAR, 1},
        {hdf5_element::u8, H5T_NATIVE_UCHAR, 1},
        {hdf5_element::i16, H5T_NATIVE_SHORT, 2},
        {hdf5_element::u16, H5T_NATIVE_USHORT, 2},
        {hdf5_element::i32, H5T_NATIVE_INT, 4},
        {hdf5_element::u32, H5T_NATIVE_UINT, 4},
        {hdf5_element::i64, H5T_NATIVE_LLONG, 8},
        {hdf5_element::u64, H5T_NATIVE_ULLONG, 8},
        {hdf5_element::f32, H5T_NATIVE_FLOAT, 4},
        {hdf5_element::f64, H5T_NATIVE_DOUBLE, 8},
    }};
    return table;
}

// The row of a memory type (HDF5_ELEMENT_TYPES when none is).
inline int hdf5_element_index(hid_t type)
{
    const hdf5_element_table &table = hdf5_element_types();
    for (int i = 0; i < HDF5_ELEMENT_TYPES; i++)
        if (H5Tequal(type, table[size_t(i)].native) > 0) return i;
    return HDF5_ELEMENT_TYPES;
}

// The kind of a native type; a native long is the 64-bit kind, as libhdf5
// names 8-byte integers by it.
inline hdf5_element hdf5_element_of(hid_t native)
{
    const int i = hdf5_element_index(native);
    if (i < HDF5_ELEMENT_TYPES) return hdf5_element_types()[size_t(i)].kind;
    if (H5Tequal(native, H5T_NATIVE_LONG) > 0) return hdf5_element::i64;
    if (H5Tequal(native, H5T_NATIVE_ULONG) > 0) return hdf5_element::u64;
    return hdf5_element::none;
}

// The row of a kind (null for none).
inline const hdf5_element_type *hdf5_element_row(hdf5_element kind)
{
    for (const hdf5_element_type &t : hdf5_element_types())
        if (t.kind == kind) return &t;
    return nullptr;
}

// The memory type a kind is read as (-1 for none).
inline hid_t hdf5_element_memory_type(hdf5_element kind)
{
    const hdf5_element_type *t = hdf5_element_row(kind);
    return t ? t->native : -1;
}

// Bytes of one value of a kind (0 for none).
inline size_t hdf5_element_size(hdf5_element kind)
{
    const hdf5_element_type *t = hdf5_element_row(kind);
    return t ? t->size : 0;
}

// A stored number type vesk does not read, in words ("65284-byte integers of
// 32 bits"), or "" for one it reads and for a type of any other class (the
// reads tell strings, compounds and opaque bytes apart themselves). Numbers
// are integers or floating point of at most 8 bytes (no native type holds
// more), their bits within their bytes. A type message damaged to say more
// bytes than its values hold makes libhdf5 copy that many bytes of a fill
// value stored in fewer: a data set's type is asked here before its fill
// value or a read uses it.
inline std::string unread_number_type(hid_t stored)
{
    const H5T_class_t c = H5Tget_class(stored);
    if (c != H5T_INTEGER && c != H5T_FLOAT) return "";
    const size_t size = H5Tget_size(stored), bits = H5Tget_precision(stored);
    const int offset = H5Tget_offset(stored);
    if (size >= 1 && size <= 8 && bits > 0 && offset >= 0 && bits + size_t(offset) <= 8 * size) return "";
    return std::to_string(size) + "-byte " + (c == H5T_INTEGER ? "integers" : "floating-point numbers") + " of " +
           std::to_string(bits) + " bits" + (offset > 0 ? " from bit " + std::to_string(offset) : "");
}
