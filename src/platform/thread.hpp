// Threads with a stack size of the caller's choosing: the system's default is too small for some
// work and wasteful for many short-lived threads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/platform.hpp"

namespace quorvane {

enum class ThreadEnd {
    detached,  // start_thread returns once the thread runs; nothing waits for it
    joined,    // start_thread returns when the body has ended
};

// Runs `body` on a new thread with a stack of `stack_bytes`. `name` (at most 15 bytes) is what the
// system's tools show for it; empty keeps the system's own. The failed call's error when no
// thread could be started: the body is then destroyed unrun. An exception leaving the body ends
// the process, so bodies catch their own.
std::optional<SystemError> start_thread(std::size_t stack_bytes, ThreadEnd end, std::function<void()> body,
                                        std::string_view name = {});

// Lets the calling thread, and it alone, give way to the process's other threads whenever they
// want its core: for helpers that only work ahead of a thread someone waits for.
void lower_this_thread_priority();

}  // namespace quorvane
