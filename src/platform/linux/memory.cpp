#include <sys/mman.h>

#include <new>

#include "platform/platform.hpp"

namespace quorvane {

void* allocate_table_memory(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}

void release_table_memory(void* memory, std::size_t bytes) {
    if (memory) munmap(memory, bytes);
}

}  // namespace quorvane
