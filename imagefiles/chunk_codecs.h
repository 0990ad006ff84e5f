// The chunk formats of HDF5's compression filters that the viewer decodes
// itself. Each is a plain function over two buffers, used by the direct chunk
// reader and by the filters registered with the library. Every size read
// from a chunk is checked against the chunk and against the room of the
// output; a bad chunk is a failure, never an access outside the buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagefiles/hdf5/hdf5_process_kind.h"

// The ids HDF5 knows these codecs' filters by.
constexpr int H5Z_FILTER_LZF_ID = 32000;
constexpr int H5Z_FILTER_BLOSC_ID = 32001;
constexpr int H5Z_FILTER_LZ4_ID = 32004;
constexpr int H5Z_FILTER_BITSHUFFLE_ID = 32008;

// HDF5 chunks are below 4 GiB: no chunk, stored or decoded, is larger.
constexpr uint64_t MAX_HDF5_CHUNK_BYTES = uint64_t(1) << 32;

// Bitshuffle's own compression codes (the fifth filter parameter).
constexpr unsigned BSHUF_COMPRESS_NONE = 0;
constexpr unsigned BSHUF_COMPRESS_LZ4 = 2;
constexpr unsigned BSHUF_COMPRESS_ZSTD = 3;

// Inflates a deflate (zlib) chunk into out[out_cap]: the decoded byte count
// when the stream ends within out_cap, else -1 (damaged, or longer).
int64_t deflate_chunk_decode(const unsigned char *in, size_t in_len, unsigned char *out, size_t out_cap);
// Undoes HDF5's byte shuffle of elements of elem_size bytes over nbytes.
void byte_unshuffle(const unsigned char *in, unsigned char *out, size_t nbytes, size_t elem_size);

// The size a framed chunk declares for its decoded content (the first 8
// bytes, big-endian): an LZ4 filter chunk, or a bitshuffle chunk of LZ4 or of
// Zstandard blocks. 0 when the chunk is shorter than its frame's header.
uint64_t lz4_or_zstd_frame_declared_size(const unsigned char *in, size_t in_len);

// Decodes an HDF5 LZ4 chunk (8-byte total, 4-byte block size, then per block a
// 4-byte compressed size and the block) into out[out_cap]. Returns the decoded
// byte count, or -1 when the chunk is damaged or does not fit.
int64_t lz4_chunk_decode(const unsigned char *in, size_t in_len, unsigned char *out, size_t out_cap);

// Decodes a bitshuffle chunk of elements of elem_size bytes (12-byte header of
// total size and block size, then per block a compressed size and an LZ4
// block, or with BSHUF_COMPRESS_ZSTD a Zstandard frame, of bit-shuffled
// elements; the trailing elements that fill no group of 8 are stored raw).
// With compression BSHUF_COMPRESS_NONE the blocks follow without sizes and no
// header, in blocks of block_size elements (0: bitshuffle's default). Returns
// the decoded byte count or -1 (also for a compression of another code).
int64_t bitshuffle_chunk_decode(const unsigned char *in, size_t in_len, size_t elem_size, unsigned compression,
                                size_t block_size, unsigned char *out, size_t out_cap);

// A bitshuffle step as its filter's parameters say it: the one reading of
// them, for the chunk decoder's steps, the filter registered with libhdf5
// and the decision of which process decodes a data set. Bitshuffle's plugin
// stores the element size third, the block size (in elements, 0 for its
// default) fourth and the compression inside fifth (none when absent).
struct bitshuffle_step {
    size_t elem_size = 0;  // 0: parameters that no decoder can use
    size_t block_size = 0;
    unsigned compression = BSHUF_COMPRESS_NONE;

    // Whether this process's own decoder takes the step: no compression and
    // LZ4 in either process; Zstandard (libzstd) in the reading process
    // only, which alone lets a decoder from outside this viewer meet a
    // file's bytes. Any other compression is a plugin's, in the reading
    // process.
    bool decoded_in(hdf5_process process) const;

    // How one chunk of in[in_len] is stored, as the compression to decode it
    // with (bitshuffle_chunk_decode): LZ4 and Zstandard chunks are framed (a
    // 12-byte header, then each block with its length), chunks of no
    // compression plain (the blocks as they are). Bitshuffle's plugins that
    // know no Zstandard write plain chunks under compression 3 and read them
    // back so: a chunk under it with no framed header (its leading 8-byte
    // total is not a whole chunk) whose own length is a whole chunk is plain.
    // is_whole(n) says whether n bytes are a whole chunk as the step hands it
    // on; where that is not known exactly, nothing is taken for plain.
    template <class whole_test>
    unsigned chunk_form(const unsigned char *in, size_t in_len, whole_test is_whole) const
    {
        if (compression != BSHUF_COMPRESS_ZSTD) return compression;
        const bool framed = in_len >= 12 && is_whole(lz4_or_zstd_frame_declared_size(in, in_len));
        return !framed && is_whole(uint64_t(in_len)) ? BSHUF_COMPRESS_NONE : compression;
    }
};
bitshuffle_step bitshuffle_step_of(const unsigned *cd, size_t ncd);

// Blosc's compressors as the Blosc filter's seventh parameter names them.
constexpr unsigned BLOSC_BLOSCLZ = 0, BLOSC_LZ4 = 1, BLOSC_LZ4HC = 2, BLOSC_SNAPPY = 3, BLOSC_ZLIB = 4,
                   BLOSC_ZSTD = 5;
// Whether chunks of the Blosc filter with these parameters are expected to be
// decoded here: those whose compressor is LZ4, LZ4HC or zlib (the compressor
// goes unnamed only when it is Blosc's own, BloscLZ). The parameters say only
// what the writer asked: each chunk's own header decides
// (BLOSC_DECODED_ELSEWHERE).
bool blosc_decoded_here(const unsigned *cd, size_t ncd);

// Decodes a Blosc chunk (a 16-byte header of format version, flags, element
// size, decoded size, block size and chunk size; the blocks' starts; then
// each block, whole or split into one stream per byte of its elements, each
// stream's length in front of it) into out[out_cap]. Blocks are byte- or
// bit-shuffled as the flags say; a stream as long as its decoded part is
// stored as it is. The blocks are decoded on the machine's cores. Returns
// the decoded byte count; -1 when the chunk is damaged, does not fit, or
// uses a form not decoded here; BLOSC_DECODED_ELSEWHERE when its header is
// sound but names a compressor of Blosc's that only Blosc's library decodes
// (BloscLZ, Snappy, Zstd): the chunk is whole as far as can be told here.
constexpr int64_t BLOSC_DECODED_ELSEWHERE = -3;
int64_t blosc_chunk_decode(const unsigned char *in, size_t in_len, unsigned char *out, size_t out_cap);

// Decodes an LZF chunk into out[out_cap]. Returns the byte count, -2 when
// out_cap is too small (the caller may retry with more room), -1 when damaged.
int64_t lzf_chunk_decode(const unsigned char *in, size_t in_len, unsigned char *out, size_t out_cap);

// The bit transpose of bitshuffle, undone: n elements (n a multiple of 8) of
// elem_size bytes, laid out as 8 × elem_size rows of n bits, back to elements.
void bitunshuffle_block(const unsigned char *in, unsigned char *out, size_t n, size_t elem_size);
// The same in plain bit-by-bit form, and its inverse, for tests and fixtures.
void bitunshuffle_block_reference(const unsigned char *in, unsigned char *out, size_t n, size_t elem_size);
void bitshuffle_block_reference(const unsigned char *in, unsigned char *out, size_t n, size_t elem_size);
