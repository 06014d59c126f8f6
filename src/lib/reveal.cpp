#include "lib/commands.hpp"

namespace quorvane {

// Placeholder until showing items in the file manager is built.
Answer reveal_item(std::uint64_t, std::size_t, AppState&) { return Answer::error("Explorer operation failed"); }

}  // namespace quorvane
