// Revealing items deeper than PATH_MAX, with no file manager on the bus (so the containing folder
// goes to the default handler, which cannot open it): the failure names the item by its last
// name and stays short, however long the path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>

#include "commands/dispatch.hpp"
#include "support/scan_helpers.hpp"

namespace quorvane {
namespace {

using testing::current_of;
using testing::find_item;
using testing::wait_until_finished;

TEST(RevealDeep, TheFailureNamesTheItemByItsLastName) {
    // No session bus to find a file manager on.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    char name[] = "/tmp/qv-reveal-deep-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string root = name;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    std::string deep = root;
    for (int i = 0; i < 42; ++i) {  // about 10,000 characters
        const std::string level(240, static_cast<char>('a' + i % 26));
        ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(level.c_str()), 0);
        deep += "/" + level;
    }
    ASSERT_EQ(::close(::creat("leaf.txt", 0644)), 0);
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_GT(deep.size(), 2u * PATH_MAX);

    AppState app;
    const Answer started = dispatch_and_wait("start_scan", {{"path", root}}, app);
    ASSERT_TRUE(started.ok) << started.text;
    auto scan = current_of(app, std::stoull(started.text));
    ASSERT_TRUE(scan);
    wait_until_finished(*scan);

    const std::string folder_name = deep.substr(deep.rfind('/') + 1);
    const std::pair<std::string, std::string> cases[] = {
        {deep + "/leaf.txt", "The file manager could not show \u201cleaf.txt\u201d: File name too long"},
        {deep, "The file manager could not show \u201c" + folder_name + "\u201d: File name too long"},
    };
    for (const auto& [path, text] : cases) {
        const auto id = find_item(*scan, path);
        ASSERT_TRUE(id) << path.substr(path.size() - 40);
        const Answer answer = dispatch_and_wait("reveal_item", {{"scanId", scan->id}, {"itemId", *id}}, app);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, text);
    }
    (void)std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
}  // namespace quorvane
