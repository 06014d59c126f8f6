#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/linux_fs.hpp"
#include "platform/platform.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace quorvane {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A huge-page aligned region of whole huge pages, its pages not yet supplied.
void* map_huge_region(std::size_t bytes) {
    // Over-map by one huge page and trim, so the region starts on a huge-page boundary.
    void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + bytes + kHugePage;
    // Pointer arithmetic on the mapping itself keeps the pointers' provenance.
    char* p = static_cast<char*>(raw) + (aligned - start);
    if (end > aligned + bytes) munmap(p + bytes, end - (aligned + bytes));
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void supply_pages(void* p) {
    if (madvise(p, kHugePage, MADV_POPULATE_WRITE) == 0) return;
    // Kernels before 5.14: one write per page does the same.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t i = 0; i < kHugePage; i += page) static_cast<volatile char*>(p)[i] = 0;
}

// Supplying a fresh region's pages means zeroing 2 MiB, as long as walking a few thousand
// entries; a thread of its own does it while the walk goes on, so the walk finds it ready.
class Preparer {
public:
    void want() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (ready_.size() + wanted_ >= kMaxReady) return;
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                return;  // no thread: regions are supplied when asked for, as before
            }
            started_ = true;
        }
        ++wanted_;
        wake_.notify_one();
    }

    void* take() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (ready_.empty()) return nullptr;
        void* p = ready_.back();
        ready_.pop_back();
        return p;
    }

private:
    static constexpr std::size_t kMaxReady = 2;  // one per table a store grows at a time

    [[noreturn]] void run() {
        // Started from a walking thread, this thread would share its descriptor table and cost
        // it a reference per call on a descriptor; it needs none of its own.
        detach_descriptor_table();
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            wake_.wait(hold, [this] { return wanted_ > 0; });
            --wanted_;
            hold.unlock();
            void* p = map_huge_region(kHugePage);
            if (p) supply_pages(p);
            hold.lock();
            if (p) ready_.push_back(p);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<void*> ready_;
    std::size_t wanted_ = 0;
    bool started_ = false;
};

Preparer& preparer() {
    static Preparer* p = new Preparer;  // lives as long as its thread: never destroyed
    return *p;
}
}  // namespace

// Tables are asked for in whole huge pages: the walk touches a few table pages between every two
// system calls, and each call may cost the translation cache, which huge pages keep cheap to refill.
void* allocate_table_memory(std::size_t bytes) {
    if (bytes % kHugePage == 0) {
        if (bytes == kHugePage) {
            if (void* p = preparer().take()) return p;
        }
        void* p = map_huge_region(bytes);
        if (!p) throw std::bad_alloc();
        return p;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

void prepare_table_memory(std::size_t bytes) {
    if (bytes == kHugePage) preparer().want();
}

void release_table_memory(void* memory, std::size_t bytes) {
    if (memory) munmap(memory, bytes);
}

void return_free_memory() {
    linux_fs::release_spare_blocks();
    malloc_trim(0);
}

// One arena for all threads. With an arena per thread, the commands' pool threads and the walk each
// kept one, and malloc_trim cannot shrink the top of any arena but the main one: a second scan and
// a few recursive views left tens of MiB per thread in the process. The views run one at a time
// and the walk's tables come from allocate_table_memory, so sharing one arena costs no measured speed.
void set_up_process_memory() { mallopt(M_ARENA_MAX, 1); }

}  // namespace quorvane
