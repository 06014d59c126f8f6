// Builds item trees directly in a store, for tests of the rules that read them.
#pragma once

#include <cstdint>
#include <string>

#include "scanner/item_store.hpp"

namespace quorvane::testing {

inline std::uint64_t add_folder(ItemStore& items, std::uint64_t parent, const std::string& name) {
    NewItem n;
    n.parent = parent;
    n.name = name;
    n.directory = true;
    return items.add(n);
}

inline std::uint64_t add_file(ItemStore& items, std::uint64_t parent, const std::string& name, std::uint64_t logical,
                              std::uint64_t allocated = 0) {
    NewItem n;
    n.parent = parent;
    n.name = name;
    n.logical = logical;
    n.allocated = allocated;
    n.files = 1;
    return items.add(n);
}

}  // namespace quorvane::testing
