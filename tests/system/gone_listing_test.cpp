// Listings of folders that are gone, on real folders: the missing entity, never an empty listing;
// only a folder that is there and empty lists nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"

namespace quorvane {
namespace {

class GoneListing : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/qv-gone-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        ASSERT_EQ(::mkdir((dir + "/empty").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir + "/removed").c_str(), 0755), 0);
        ASSERT_EQ(::rmdir((dir + "/removed").c_str()), 0);
        ASSERT_EQ(::close(::creat((dir + "/file").c_str(), 0644)), 0);
    }
    void TearDown() override { (void)std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

TEST_F(GoneListing, AFolderThatIsNotThereIsTheMissingEntity) {
    std::string long_gone = dir;
    while (long_gone.size() < 2 * PATH_MAX) long_gone += "/.";
    long_gone += "/removed";
    for (const std::string& path : {dir + "/removed", dir + "/removed/below", dir + "/file", dir + "/file/below", long_gone}) {
        const auto listing = list_directory(path);
        ASSERT_TRUE(std::holds_alternative<SystemError>(listing)) << path.substr(0, 100);
        const SystemError error = std::get<SystemError>(listing);
        EXPECT_EQ(error.code, static_cast<std::uint32_t>(ENOENT)) << path.substr(0, 100);
        EXPECT_EQ(error_kind_text(error), "entity not found");
    }
}

TEST_F(GoneListing, OnlyAFolderThatIsThereListsEmpty) {
    auto listing = list_directory(dir + "/empty");
    ASSERT_TRUE(std::holds_alternative<ListingHandle>(listing));
    EXPECT_EQ(next_entry(*std::get<ListingHandle>(listing)).kind, ListedEntry::Kind::end);
    // A folder swapped for a link is not entered: as a folder, it is gone.
    ASSERT_EQ(::symlink((dir + "/empty").c_str(), (dir + "/link").c_str()), 0);
    const auto link = list_directory(dir + "/link");
    ASSERT_TRUE(std::holds_alternative<SystemError>(link));
    EXPECT_EQ(std::get<SystemError>(link).code, static_cast<std::uint32_t>(ENOENT));
}

}  // namespace
}  // namespace quorvane
