#include "lib/commands.hpp"
#include "lib/decode.hpp"

namespace quorvane {

// Placeholders until the folder view is built.
Decoded<ViewQuery> decode_view_query(const nlohmann::json& value) { return Refusal{invalid_type(value, "struct ViewQuery")}; }
Answer get_view(const ViewQuery&, AppState&) { return Answer::error("Folder views are not available yet"); }

}  // namespace quorvane
