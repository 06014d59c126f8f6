#include "lib/commands.hpp"

namespace quorvane {

// Placeholder until recycling is built.
Answer recycle_items(std::uint64_t, const std::vector<std::size_t>&, AppState&) {
    return Answer::error("Recycling is not available yet");
}

}  // namespace quorvane
