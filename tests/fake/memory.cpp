/*
 * Table memory comes zeroed from calloc and goes back through free; the other memory hooks do
 * nothing.
 */
#include <cstdlib>
#include <new>

#include "platform/platform.hpp"

namespace quorvane {

void* allocate_table_memory(std::size_t bytes) {
    void* p = std::calloc(1, bytes);
    // A null from calloc becomes bad_alloc instead.
    if (!p) throw std::bad_alloc();
    return p;
}

void release_table_memory(void* memory, std::size_t) { std::free(memory); }

void prepare_table_memory(std::size_t) {}

void return_free_memory() {}

void set_up_process_memory() {}

}  // namespace quorvane
