#pragma once
// One owner for every system handle the runner holds: a descriptor on POSIX systems, a kernel
// handle, a pseudo console or a process attribute list on Windows. The owner is move-only and
// releases what it holds when it goes; a set of owners declared one after the other is released
// in the reverse order, so a failing step leaves nothing behind with no release written by hand.

#include <utility>

namespace kavrist {

// Release describes one kind of handle: its type, the value that holds nothing, and how one is
// released (its call operator, true when the release succeeded). It may carry state, such as
// the function that releases a handle found at run time.
template <class Release>
class HandleOwner {
  public:
    using Handle = typename Release::Handle;

    HandleOwner() = default;
    explicit HandleOwner(Handle handle, Release release = {}) noexcept
        : handle_(handle), release_(std::move(release)) {}
    HandleOwner(HandleOwner&& other) noexcept
        : handle_(std::exchange(other.handle_, Release::none)), release_(other.release_) {}
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        if (this != &other) {
            (void)reset();
            handle_ = std::exchange(other.handle_, Release::none);
            release_ = other.release_;
        }
        return *this;
    }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    ~HandleOwner() { (void)reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Release::none; }

    // Releases the handle now; true when there was none or its release succeeded.
    bool reset() noexcept {
        if (handle_ == Release::none) return true;
        return release_(std::exchange(handle_, Release::none));
    }

  private:
    Handle handle_ = Release::none;
    [[no_unique_address]] Release release_{};
};

#ifdef _WIN32
// A kernel handle (file, pipe end, process, thread), closed with CloseHandle. The functions that
// make one and fail with INVALID_HANDLE_VALUE are checked before their handle is owned.
struct CloseWindowsHandle {
    using Handle = void*;
    static constexpr Handle none = nullptr;
    bool operator()(Handle handle) const noexcept;
};
using WindowsHandle = HandleOwner<CloseWindowsHandle>;
#else
// An open file descriptor, closed with close(2).
struct CloseDescriptor {
    using Handle = int;
    static constexpr Handle none = -1;
    bool operator()(Handle fd) const noexcept;
};
using Descriptor = HandleOwner<CloseDescriptor>;
#endif

}  // namespace kavrist
