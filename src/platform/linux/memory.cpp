#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/platform.hpp"

namespace quorvane {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

// Tables are asked for in whole huge pages: the walk touches a few table pages between every two
// system calls, and each call may cost the translation cache, which huge pages keep cheap to refill.
void* allocate_table_memory(std::size_t bytes) {
    if (bytes % kHugePage != 0) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    // Over-map by one huge page and trim, so the table starts on a huge-page boundary.
    void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + bytes + kHugePage;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void release_table_memory(void* memory, std::size_t bytes) {
    if (memory) munmap(memory, bytes);
}

}  // namespace quorvane
