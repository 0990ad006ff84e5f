// A folder of a test's own, made by mkdtemp and removed with what it holds
// when the object goes (or at remove()). It removes only the folder it made,
// and only in the process that made it: a forked child that ends through
// exit() leaves its parent's folder alone.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <sys/types.h>
#include <unistd.h>

class scratch_dir {
public:
    // A suite's folder before SetUpTestSuite makes it: none yet.
    struct none_t {};
    static constexpr none_t none{};

    // The folder named by pattern, whose last six characters are XXXXXX
    // (mkdtemp's); path is empty when it could not be made.
    explicit scratch_dir(const std::string &pattern = "/tmp/vesk_test_XXXXXX")
    {
        std::string name = pattern;
        if (mkdtemp(&name[0])) {
            made_ = name;
            maker_ = getpid();
        }
    }
    explicit scratch_dir(none_t) {}
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    scratch_dir(scratch_dir &&o) noexcept { take(o); }
    scratch_dir &operator=(scratch_dir &&o) noexcept
    {
        if (this != &o) {
            remove();
            take(o);
        }
        return *this;
    }
    ~scratch_dir() { remove(); }

    // The folder (empty when none was made): the one removed, and read only
    // so that it cannot say another.
    const std::string &path() const { return made_; }

    explicit operator bool() const { return !made_.empty(); }
    // A name inside the folder (empty when none was made).
    std::string file(const std::string &name) const { return made_.empty() ? std::string() : made_ + "/" + name; }

    // Removes the folder and what it holds now (symbolic links inside are
    // removed, never followed).
    void remove()
    {
        if (!made_.empty() && maker_ == getpid()) {
            std::error_code ignored;
            std::filesystem::remove_all(made_, ignored);
        }
        made_.clear();
    }

private:
    void take(scratch_dir &o)
    {
        made_ = std::exchange(o.made_, std::string());
        maker_ = o.maker_;
    }

    std::string made_;
    pid_t maker_ = 0;
};
