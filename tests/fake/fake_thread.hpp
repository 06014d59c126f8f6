// The fake layer's threads: ordinary threads of the library's default stack, refused on demand,
// with each request kept so that a test can see what the core asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread.hpp"

namespace quorvane::fake {

inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;

struct ThreadRequest {
    std::size_t stack_bytes = 0;
    ThreadEnd end = ThreadEnd::joined;
    std::string name;
};

// While one lives, start_thread refuses every thread with this error.
class RefuseThreads {
public:
    explicit RefuseThreads(std::uint32_t error = kErrorNotEnoughMemory);
    ~RefuseThreads();
    RefuseThreads(const RefuseThreads&) = delete;
    RefuseThreads& operator=(const RefuseThreads&) = delete;
};

// Every start_thread call so far, refused ones included, oldest first.
std::vector<ThreadRequest> thread_requests();

}  // namespace quorvane::fake
