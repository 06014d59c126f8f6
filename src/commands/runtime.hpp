// The task run time: a pool that runs command tasks, and a pool for blocking work beside it.
#pragma once

#include <cstddef>
#include <functional>

namespace quorvane {

// Runs `task` on the command pool; never on the caller's thread.
void spawn_task(std::function<void()> task);
// Runs `work` on the blocking pool.
void spawn_blocking(std::function<void()> work);
// How many threads each pool runs.
std::size_t command_threads();
std::size_t blocking_threads();

}  // namespace quorvane
