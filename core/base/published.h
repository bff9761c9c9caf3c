#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace kelmora {

// A value shared between threads and replaced as a whole: readers always see a complete old or a
// complete new value. The lock is held only to swap or copy a pointer, never during work.
template <class T>
class Published
{
public:
    explicit Published(T value = T{}) : value_(std::make_shared<const T>(std::move(value))) {}

    std::shared_ptr<const T> snapshot() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

    T get() const { return *snapshot(); }

    void set(T value)
    {
        auto fresh = std::make_shared<const T>(std::move(value));
        std::lock_guard lock(mutex_);
        value_.swap(fresh);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const T> value_;
};

} // namespace kelmora
