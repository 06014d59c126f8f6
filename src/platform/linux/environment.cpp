/*
 * Reads one environment variable into an OsString; none when the variable is not set at all.
 */
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"

namespace quorvane {

std::optional<OsString> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return OsString(value);
}

}  // namespace quorvane
