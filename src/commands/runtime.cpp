#include "commands/runtime.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace quorvane {

namespace {

// The pools live for the whole process: the event loop ends the process without joining them,
// just as running scans are not waited for.
std::size_t command_pool_size() { return std::max(4u, std::thread::hardware_concurrency()); }
constexpr std::size_t kBlockingPoolSize = 16;

boost::asio::thread_pool& command_pool() {
    static auto* pool = new boost::asio::thread_pool(command_pool_size());
    return *pool;
}

boost::asio::thread_pool& blocking_pool() {
    static auto* pool = new boost::asio::thread_pool(kBlockingPoolSize);
    return *pool;
}

}  // namespace

void spawn_task(std::function<void()> task) { boost::asio::post(command_pool(), std::move(task)); }

void spawn_blocking(std::function<void()> work) { boost::asio::post(blocking_pool(), std::move(work)); }

std::size_t command_threads() { return command_pool_size(); }

std::size_t blocking_threads() { return kBlockingPoolSize; }

}  // namespace quorvane
