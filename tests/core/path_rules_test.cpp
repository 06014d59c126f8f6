// The path rules of each system's forms, as pure text functions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/paths.hpp"
#include "platform/windows/paths.hpp"

namespace quorvane {
namespace {

// Each path is checked against the Windows rule in both its narrow and UTF-16 forms, and against
// the POSIX rule, so "//srv/share/x" must pass both while "\\srv" must pass neither.
TEST(PathRules, AbsolutePaths) {
    struct Case {
        const char* path;
        bool windows, posix;
    };
    // For Windows, drive-relative forms ("C:x", "C:"), a root-relative "\Users", a server name
    // without a share and a digit in place of the drive letter are all expected to be refused.
    const Case cases[] = {
        {"C:\\", true, false},       {"c:/Users", true, false},    {"C:x", false, false},
        {"C:", false, false},        {"\\Users", false, false},    {"/home", false, true},
        {"/", false, true},          {"home", false, false},       {"", false, false},
        {"\\\\srv\\share", true, false}, {"//srv/share/x", true, true}, {"\\\\srv", false, false},
        {"\\\\srv\\", false, false}, {"\\\\?\\C:\\x", true, false}, {"\\\\.\\pipe", true, false},
        {"1:\\x", false, false},
    };
    for (const Case& c : cases) {
        const std::string_view text = c.path;
        EXPECT_EQ(windows_absolute_path(text), c.windows) << c.path;
        // The same bytes, widened one by one into char16_t, so both overloads must agree on every
        // case.
        EXPECT_EQ(windows_absolute_path(std::u16string(text.begin(), text.end())), c.windows) << c.path;
        EXPECT_EQ(posix::absolute(text), c.posix) << c.path;
    }
}

TEST(PathRules, ExtendedPrefixRemoval) {
    struct Case {
        std::u16string path;
        bool removable;
    };
    const std::u16string long_name(253, u'a');  // 260 units with the prefix and the drive
    // Refused cases: the UNC and Volume forms, reserved device names as the stem (also with a
    // trailing blank before the extension), names ending in a full stop or a blank, a wildcard, a
    // control character, a lone high surrogate, and a path without the prefix. Accepted cases
    // include a complete surrogate pair, ".con" and "com10".
    const Case cases[] = {
        {u"\\\\?\\C:\\", true},
        {u"\\\\?\\C:\\Users\\me", true},
        {u"\\\\?\\C:\\" + long_name, true},
        {u"\\\\?\\C:\\" + long_name + u"a", false},  // over 260 in all
        {u"\\\\?\\UNC\\srv\\share\\x", false},
        {u"\\\\?\\Volume{1234}\\x", false},
        {u"\\\\?\\C:\\con.txt", false},
        {u"\\\\?\\C:\\x\\LPT9", false},
        {u"\\\\?\\C:\\Aux .txt", false},  // stem with trailing blank
        {u"\\\\?\\C:\\.con", true},       // only full stop first: the stem is ".con"
        {u"\\\\?\\C:\\com10", true},
        {u"\\\\?\\C:\\dot.", false},
        {u"\\\\?\\C:\\blank ", false},
        {u"\\\\?\\C:\\a*b", false},
        {u"\\\\?\\C:\\a\x1f" u"b", false},
        {std::u16string(u"\\\\?\\C:\\a") + char16_t(0xD800) + u"b", false},
        {std::u16string(u"\\\\?\\C:\\a") + char16_t(0xD83D) + char16_t(0xDE00), true},
        {u"C:\\Users", false},
    };
    // A failing case is labelled by its size, not its text, because the stream has no operator for
    // UTF-16 strings.
    for (const Case& c : cases) EXPECT_EQ(extended_prefix_removable(c.path), c.removable) << c.path.size();
}

// A path made only of separators trims to a single "/". The root and a lone relative name have no
// parent. "//" keeps both slashes as its last name, and "a/" keeps its slash, while "/a/" gives
// "a".
TEST(PathRules, PosixLevels) {
    struct Case {
        std::string_view path, trimmed;
        std::optional<std::string_view> parent;
        std::string_view last;
    };
    const Case cases[] = {
        {"/", "/", std::nullopt, "/"},
        {"//", "/", std::nullopt, "//"},
        {"/a", "/a", "/", "a"},
        {"/a/", "/a", "/", "a"},
        {"//a", "//a", "/", "a"},
        {"/a/b", "/a/b", "/a", "b"},
        {"/a//b//", "/a//b", "/a", "b"},
        {"a", "a", std::nullopt, "a"},
        {"a/", "a", std::nullopt, "a/"},
        {"a/b", "a/b", "a", "b"},
        {"", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posix::trim_trailing_separators(c.path), c.trimmed) << c.path;
        EXPECT_EQ(posix::parent(c.path), c.parent) << c.path;
        EXPECT_EQ(posix::last_name(c.path), c.last) << c.path;
    }
}

// Containment is strict: a path is never within itself. "." components are ignored, a shared name
// prefix such as "/ab" against "/a" does not count, and absolute and relative paths never contain
// each other.
TEST(PathRules, PosixWithin) {
    struct Case {
        std::string_view path, folder;
        bool within;
    };
    const Case cases[] = {
        {"/a/b", "/a", true},     {"/a/b", "/a/", true},   {"/a//b/.", "/a", true}, {"/a/./b", "/a/.", true},
        {"/a", "/", true},        {"/a", "/a", false},     {"/a/.", "/a", false},   {"/a", "/a/b", false},
        {"/ab", "/a", false},     {"/b/a", "/a", false},   {"a/b", "/a", false},    {"/a/b", "a", false},
        {"a/b", "a", true},
    };
    for (const Case& c : cases) EXPECT_EQ(posix::within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace quorvane
