// Blocks of image-sized data: one owner at a time, handed over by moves that
// the compiler checks, grown only when a larger block is asked for and kept
// for the holder's next request until the holder releases it or goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

// A block for image-sized data (free() releases it): large blocks are
// aligned to and asked for in huge pages, so that their first use costs a
// fault per 2 MiB instead of one per 4 KiB page (each one dear on a virtual
// machine). Null when memory runs out.
void *alloc_image_buffer(size_t bytes);
// Gives a block back.
void release_image_block(void *block);
// The block at least bytes long, its contents kept; null (the block as it
// was) when memory runs out.
void *resize_image_block(void *block, size_t bytes);

template <typename T> class image_buffer {
public:
    image_buffer() = default;
    image_buffer(const image_buffer &) = delete;
    image_buffer &operator=(const image_buffer &) = delete;
    image_buffer(image_buffer &&o) noexcept
        : data_(std::exchange(o.data_, nullptr)), capacity_(std::exchange(o.capacity_, 0))
    {
    }
    image_buffer &operator=(image_buffer &&o) noexcept
    {
        if (this != &o) {
            release();
            data_ = std::exchange(o.data_, nullptr);
            capacity_ = std::exchange(o.capacity_, 0);
        }
        return *this;
    }
    ~image_buffer() { release(); }

    T *data() const { return data_; }
    // Elements the block holds (0 without one).
    size_t capacity() const { return capacity_; }
    explicit operator bool() const { return data_ != nullptr; }

    // Holds at least n elements (at least one) afterwards; what it held is
    // not kept when it grows. false, and no block, when memory runs out or n
    // elements do not fit in memory's address range.
    bool reserve(size_t n)
    {
        if (n == 0) n = 1;
        if (data_ && n <= capacity_) return true;
        release();
        if (n > SIZE_MAX / sizeof(T)) return false;
        data_ = static_cast<T *>(alloc_image_buffer(n * sizeof(T)));
        capacity_ = data_ ? n : 0;
        return data_ != nullptr;
    }
    // reserve, and when it must grow, an eighth more: the next request of a
    // series is often a little larger, and a block used before costs far
    // less than a fresh one.
    bool reserve_with_room(size_t n)
    {
        if (data_ && n <= capacity_) return true;
        return reserve(n > SIZE_MAX / 9 * 8 ? n : n + n / 8);
    }
    // Holds at least n elements afterwards, all it held as it was (a stream
    // read into it, of a length not known before): the allocator moves a
    // large block's pages instead of copying them. false, and the block as
    // it was, when memory runs out.
    bool grow_keeping(size_t n)
    {
        if (n == 0) n = 1;
        if (data_ && n <= capacity_) return true;
        if (n > SIZE_MAX / sizeof(T)) return false;
        void *grown = resize_image_block(data_, n * sizeof(T));
        if (!grown) return false;
        data_ = static_cast<T *>(grown);
        capacity_ = n;
        return true;
    }
    // Gives the block back.
    void release();

private:
    T *data_ = nullptr;
    size_t capacity_ = 0;
};

template <typename T> void image_buffer<T>::release()
{
    release_image_block(data_);
    data_ = nullptr;
    capacity_ = 0;
}

// An image's pixel values, and bytes as a file stores them.
using pixel_buffer = image_buffer<int32_t>;
using byte_buffer = image_buffer<unsigned char>;
