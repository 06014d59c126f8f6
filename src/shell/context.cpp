/*
 * Builds the application context from the configured values and the build's embedded files,
 * formats versions as text, and answers whether a command is granted to a window.
 */
#include "shell/context.hpp"

#include <algorithm>

namespace quorvane {

std::string SemVer::text() const {
    // Major 1, minor 2, patch 3 with pre "rc.1" and build "abc" gives "1.2.3-rc.1+abc"; an empty
    // part leaves out its separator as well.
    std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) t += "-" + pre;
    if (!build.empty()) t += "+" + build;
    return t;
}

AppContext generate_context(EmbeddedAssets assets) {
    AppContext context = context_values();
    context.script_digests = assets.script_digests;
    // The page documents' own digests come from the configuration; the build may add more.
    for (auto& [page, digests] : assets.page_digests) {
        // The build's digests are appended after the configured ones for the same page, and
        // duplicates are kept.
        auto& list = context.page_digests[page];
        list.insert(list.end(), digests.begin(), digests.end());
    }
    context.assets = std::move(assets);
    return context;
}

AppContext generate_context_entry(EmbeddedAssets assets) { return generate_context(std::move(assets)); }

bool command_permitted(const AppContext& context, std::string_view command, std::string_view window, bool local_page) {
    // One matching permission is enough; a local_only grant counts only when the page is local.
    return std::any_of(context.command_permissions.begin(), context.command_permissions.end(), [&](const Permission& p) {
        return p.command == command && (local_page || !p.local_only) &&
               std::find(p.windows.begin(), p.windows.end(), window) != p.windows.end();
    });
}

}  // namespace quorvane
