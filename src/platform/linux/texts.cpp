// The layer's texts: the platform's own words, and the system's errors as the program shows them.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.hpp"

namespace quorvane {

// The four strings fill PlatformTexts' members in their declaration order, so reordering those
// members swaps the texts shown without any compile error; the table is built once and the
// returned reference stays valid for the whole run.
const PlatformTexts& platform_texts() {
    static constexpr PlatformTexts kTexts{
        "Moved to Trash",
        "This file could not be moved to the Trash. It was not permanently deleted.",
        "System files are protected",
        "File manager operation failed",
    };
    return kTexts;
}

namespace {

// The system's own wording for an errno value, in the current locale, as the text before the code
// in os_error_text.
std::string errno_message(int code) {
    char buffer[256];
    // The GNU strerror_r: returns the message, which may or may not be in `buffer`.
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    // The copy into a std::string has to happen here, because `text` may point into `buffer`,
    // which is gone once the function returns.
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts.

std::string_view error_kind_text(SystemError error) {
    // The code is held unsigned, so it is cast back to the errno's type before being matched;
    // several errnos share one text, e.g. EPERM and EACCES both read "permission denied".
    switch (static_cast<int>(error.code)) {
        case EPERM: case EACCES: return "permission denied";
        case ENOENT: return "entity not found";
        case EINTR: return "operation interrupted";
        case E2BIG: return "argument list too long";
        case EAGAIN: return "operation would block";
        case ENOMEM: return "out of memory";
        case EBUSY: return "resource busy";
        case EEXIST: return "entity already exists";
        case EXDEV: return "cross-device link or rename";
        case ENOTDIR: return "not a directory";
        case EISDIR: return "is a directory";
        case EINVAL: return "invalid input parameter";
        case ENFILE: case EMFILE: return "too many open files";
        case ETXTBSY: return "executable file busy";
        case EFBIG: return "file too large";
        case ENOSPC: return "no storage space";
        case ESPIPE: return "seek on unseekable file";
        case EROFS: return "read-only filesystem or storage medium";
        case EMLINK: return "too many links";
        case EPIPE: return "broken pipe";
        case EDEADLK: return "deadlock";
        case ENAMETOOLONG: return "invalid filename";
        case ENOSYS: return "unsupported";
        case ENOTEMPTY: return "directory not empty";
        case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
        case EADDRINUSE: return "address in use";
        case EADDRNOTAVAIL: return "address not available";
        case ENETDOWN: return "network down";
        case ENETUNREACH: return "network unreachable";
        case ECONNABORTED: return "connection aborted";
        case ECONNRESET: return "connection reset";
        case ENOTCONN: return "not connected";
        case ETIMEDOUT: return "timed out";
        case ECONNREFUSED: return "connection refused";
        case EHOSTUNREACH: return "host unreachable";
        case ESTALE: return "stale network file handle";
        case EDQUOT: return "quota exceeded";
        case EINPROGRESS: return "in progress";
        // Any errno not listed above, such as EIO, lands here.
        default: return "uncategorized error";
    }
}

// The system's message followed by the number, e.g. ENOENT reads "No such file or directory (os
// error 2)"; the trash code's failure texts are built with it.
std::string os_error_text(SystemError error) {
    return errno_message(static_cast<int>(error.code)) + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace quorvane
