// Sets a global for the length of a test and puts the old value back after it.
#pragma once

template <typename T> struct scoped_global {
    T &ref;
    T saved;
    scoped_global(T &r, T value) : ref(r), saved(r) { ref = value; }
    ~scoped_global() { ref = saved; }
    scoped_global(const scoped_global &) = delete;
    scoped_global &operator=(const scoped_global &) = delete;
};
