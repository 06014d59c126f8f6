// The location check on the fake file system, where every Windows case can be built.
#include <gtest/gtest.h>

#include "fake/fake_fs.hpp"
#include "scanner/location.hpp"

namespace quorvane {
namespace {

using namespace fake;

// check_location answers nullopt for a usable location, or one of these two texts.
const std::optional<std::string> kOk = std::nullopt;
const std::optional<std::string> kInaccessible{std::string(kParentInaccessible)};
const std::optional<std::string> kLinked{std::string(kLinkedLocation)};

// Every test runs twice, with the fast path on and off, and must reach the same verdicts. The fake
// file system is reset before and after each run.
class LocationTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        reset();
        set_location_fast_path(GetParam());
    }
    void TearDown() override { reset(); }
};

// A link, a reparse point or the offline attribute at any level from the path up to the root makes
// it linked. A missing or unreadable level makes it inaccessible.
TEST_P(LocationTest, EachLevelUpToTheRootDecides) {
    add_folder("/Users/me/Music");
    add_junction("/Users/junction", "/Users/me");
    add_link("/Users/symlinked", "/Users/me");
    add_folder("/Users/me/below");  // reached below both links
    add_link("/Users/me/file-link", "/Users/me/Music/song", false);
    add_folder("/OneDrive/docs").attributes(kAttributeRecallOnOpen).reparse(kReparseTagCloud);
    add_folder("/OneDrive/docs/sub").attributes(kAttributeRecallOnOpen);
    add_file("/OneDrive/streamed.bin").attributes(kAttributeRecallOnDataAccess);
    add_file("/archive/tape.dat").attributes(kAttributeOffline);
    add_folder("/cloud-folder").reparse(kReparseTagCloud);  // a placeholder folder: any reparse point counts
    // A sharing violation or access denied still passes, because the metadata comes from the
    // directory entry. A reparse tag is still seen despite a failed open. An entry whose lookup
    // also fails is inaccessible, and so is everything below it, and a can't-access failure is
    // inaccessible too.
    add_file("/locked/pagefile.sys").open_fails(kErrorSharingViolation);
    add_folder("/locked/denied").open_fails(kErrorAccessDenied);
    add_folder("/locked/denied-link").open_fails(kErrorAccessDenied).reparse(kReparseTagSymlink);
    add_folder("/locked/unreadable").open_fails(kErrorAccessDenied).entry_lookup_fails();
    add_folder("/locked/unreadable/child");
    add_folder("/locked/broken").open_fails(kErrorCantAccessFile);
    // The link exists, but the missing name under it is met first, so inaccessible wins.
    add_link("/Users/link-above-missing", "/Users/me");

    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/", kOk},  // the volume root is the only level examined
        {"/Users/me/Music", kOk},
        {"/Users/junction/below", kLinked},
        {"/Users/junction", kLinked},
        {"/Users/symlinked/below", kLinked},
        {"/Users/me/file-link", kLinked},
        {"/OneDrive/docs/sub", kLinked},
        {"/OneDrive/streamed.bin", kOk},  // recall on data access is not part of the mask
        {"/archive/tape.dat", kLinked},
        {"/cloud-folder", kLinked},
        {"/Users/me/Music/gone", kInaccessible},  // only the last level is missing
        {"/nowhere/at/all", kInaccessible},
        {"/locked/pagefile.sys", kOk},  // metadata from the directory entry
        {"/locked/denied", kOk},
        {"/locked/denied-link", kLinked},
        {"/locked/unreadable", kInaccessible},
        {"/locked/unreadable/child", kInaccessible},
        {"/locked/broken", kInaccessible},
        // The first failing level from the path upwards decides the text.
        {"/Users/link-above-missing/nothing", kInaccessible},
        {"/Users/junction/below/gone", kInaccessible},
        {"/OneDrive/docs/sub/gone", kInaccessible},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_location(c.path), c.expected) << c.path;
    }
}

// metadata_log records each path asked about, in order. Level by level, the check climbs from the
// path to the root, while a confirmed location asks nothing.
TEST_P(LocationTest, ExaminesTheLevelsFromThePathUpwards) {
    add_folder("/a/b/c");
    add_folder("/x").attributes(kAttributeOffline);
    add_folder("/x/y");

    EXPECT_EQ(check_location("/a/b/c"), kOk);
    if (GetParam()) {
        EXPECT_TRUE(metadata_log().empty()) << "a confirmed location needs no level-by-level check";
    } else {
        EXPECT_EQ(metadata_log(), (std::vector<OsString>{"/a/b/c", "/a/b", "/a", "/"}));
    }
    // reset clears the fake state, so the fast-path setting is given again, as in SetUp.
    reset();
    set_location_fast_path(GetParam());
    add_folder("/x").attributes(kAttributeOffline);
    add_folder("/x/y");
    // The offline /x ends the climb before / is asked, and location_confirmed is counted once in
    // either mode.
    EXPECT_EQ(check_location("/x/y"), kLinked);
    EXPECT_EQ(metadata_log(), (std::vector<OsString>{"/x/y", "/x"}));
    EXPECT_EQ(calls().location_confirmed, 1u);
}

// Unlike a plain root, a root that is itself a mount-point reparse point is linked.
TEST_P(LocationTest, RootCarryingAMaskBitFails) {
    entry("/").attributes(kAttributeReparsePoint).reparse(kReparseTagMountPoint);
    EXPECT_EQ(check_location("/"), kLinked);
}

// Names the two instances Confirmed and LevelByLevel.
INSTANTIATE_TEST_SUITE_P(FastPath, LocationTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Confirmed" : "LevelByLevel"; });

// ---------------------------------------------------------------------------------------------
// The allocation query and follow_metadata as the fake gives them (the Windows rules the core is
// written against), so that the core's tests stand on the right ground.

class FakeLayerTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
};

// query_allocation answers for the path itself. The hard link shares the identity {7, 42} with
// a.bin, while the copy and the link to a.bin each get identities of their own.
TEST_F(FakeLayerTest, AllocationQueryReportsThePathItselfOrTheFailedCallsText) {
    add_file("/d/a.bin", 1000).allocated(4096).identity({7, 42});
    add_file("/d/hard-link", 1000).allocated(4096).identity({7, 42});
    add_file("/d/copy", 1000).allocated(4096);
    add_file("/d/empty", 0);
    add_link("/d/link", "/d/a.bin", false);
    add_file("/d/locked", 5).open_fails(kErrorSharingViolation);
    // This failure has no system message. 1234 is 0x4D2, so the text is only the HRESULT
    // 0x800704D2.
    add_file("/d/odd", 5).allocation_fails(1234);

    const auto a = std::get<AllocationInfo>(query_allocation("/d/a.bin"));
    EXPECT_EQ(a.allocated, 4096u);
    EXPECT_EQ(std::get<AllocationInfo>(query_allocation("/d/hard-link")).identity, a.identity);
    EXPECT_NE(std::get<AllocationInfo>(query_allocation("/d/copy")).identity, a.identity);
    EXPECT_EQ(std::get<AllocationInfo>(query_allocation("/d/empty")).allocated, 0u);
    EXPECT_NE(std::get<AllocationInfo>(query_allocation("/d/link")).identity, a.identity);

    // A failure reads as the system message followed by the Win32 code as an HRESULT: sharing
    // violation 32 becomes 0x80070020, and file not found 2 becomes 0x80070002.
    EXPECT_EQ(std::get<std::string>(query_allocation("/d/locked")),
              "The process cannot access the file because it is being used by another process. (0x80070020)");
    EXPECT_EQ(std::get<std::string>(query_allocation("/d/missing")), "The system cannot find the file specified. (0x80070002)");
    EXPECT_EQ(std::get<std::string>(query_allocation("/d/odd")), "0x800704D2");  // no message: the code alone
    // Its metadata still comes from the directory entry.
    EXPECT_EQ(std::get<EntryMetadata>(no_follow_metadata("/d/locked")).size, 5u);
}

// follow_metadata follows links. When the followed open fails, the entry's own metadata may stand
// in, depending on the code and on whether the entry is a name surrogate.
TEST_F(FakeLayerTest, FollowMetadataRules) {
    add_file("/t/target", 900);
    add_link("/t/link", "/t/target", false);
    add_link("/t/dangling", "/t/none", false);
    add_link("/t/denied-link", "/t/target", false).follow_open_fails(kErrorAccessDenied);
    add_file("/t/denied", 11).follow_open_fails(kErrorAccessDenied);
    add_file("/t/cant-access", 12).follow_open_fails(kErrorCantAccessFile);
    add_link("/t/cant-access-link", "/t/target", false).follow_open_fails(kErrorCantAccessFile);
    // Both opens fail here. The case expects the can't-access code from the followed open, not
    // file not found from the second open.
    add_file("/t/cant-access-unopenable", 13).follow_open_fails(kErrorCantAccessFile).open_fails(kErrorFileNotFound);

    struct Case {
        const char* path;
        std::optional<std::uint64_t> size;  // the size answered, or none for a failure
        std::uint32_t code = 0;
    };
    const Case cases[] = {
        {"/t/link", 900},
        {"/t/dangling", std::nullopt, kErrorFileNotFound},
        {"/t/denied", 11},                                           // from the directory entry
        {"/t/denied-link", std::nullopt, kErrorAccessDenied},        // not for a name surrogate
        {"/t/cant-access", 12},                                      // opened once more, links not followed
        {"/t/cant-access-link", std::nullopt, kErrorCantAccessFile},
        {"/t/cant-access-unopenable", std::nullopt, kErrorCantAccessFile},
        {"/t/missing", std::nullopt, kErrorFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = follow_metadata(c.path);
        if (c.size) {
            ASSERT_TRUE(std::holds_alternative<EntryMetadata>(r));
            EXPECT_EQ(std::get<EntryMetadata>(r).size, *c.size);
        } else {
            ASSERT_TRUE(std::holds_alternative<SystemError>(r));
            EXPECT_EQ(std::get<SystemError>(r).code, c.code);
        }
    }
}

// canonical_path resolves /j2 through /j to /real, and a failure along the way keeps its own code.
TEST_F(FakeLayerTest, CanonicalPathFollowsEveryLink) {
    add_folder("/real/sub");
    add_junction("/j", "/real");
    add_link("/j2", "/j");
    add_folder("/real/denied").follow_open_fails(kErrorAccessDenied);
    EXPECT_EQ(std::get<OsString>(canonical_path("/j2/sub")), "/real/sub");
    EXPECT_EQ(std::get<SystemError>(canonical_path("/j2/none")).code, kErrorFileNotFound);
    EXPECT_EQ(std::get<SystemError>(canonical_path("/j/denied")).code, kErrorAccessDenied);
}

// Covers listing faults: an entry that vanishes after being listed, a search that breaks partway,
// and folders that are denied, missing or empty.
TEST_F(FakeLayerTest, ListingFaults) {
    add_file("/f/one");
    add_file("/f/two").vanishes_when_listed();
    add_file("/f/three");
    add_folder("/denied").listing_fails(kErrorAccessDenied);
    add_folder("/broken");
    for (const char* n : {"a", "b", "c"}) add_file(os_join("/broken", n));
    entry("/broken").listing_breaks(2, 59);  // an unexpected network error

    // Lists one folder and measures each name. An error entry is recorded and must be followed by
    // end. The handle is released when the lambda returns, which the final open_listings check
    // relies on.
    const auto names = [](OsStringView folder, std::optional<std::uint32_t>& error) {
        std::vector<OsString> out;
        auto handle = list_directory(folder);
        EXPECT_EQ(open_listings(), 1u);
        Listing& listing = *std::get<ListingHandle>(handle);
        for (;;) {
            const ListedEntry e = next_entry(listing);
            if (e.kind == ListedEntry::Kind::end) break;
            if (e.kind == ListedEntry::Kind::error) {
                error = e.error.code;
                EXPECT_EQ(next_entry(listing).kind, ListedEntry::Kind::end);
                break;
            }
            out.emplace_back(e.name);
            const MeasuredEntry m = measure_entry(listing, e.name);
            // two vanished after it was listed, so measuring it finds no file.
            if (e.name == "two") {
                EXPECT_EQ(std::get<SystemError>(m.metadata).code, kErrorFileNotFound);
            } else {
                EXPECT_TRUE(std::holds_alternative<EntryMetadata>(m.metadata));
            }
        }
        return out;
    };
    std::optional<std::uint32_t> error;
    EXPECT_EQ(names("/f", error), (std::vector<OsString>{"one", "two", "three"}));
    EXPECT_FALSE(error);
    // Only the last level of the vanished name is missing, so it is inaccessible.
    EXPECT_EQ(check_location("/f/two"), kInaccessible);
    // listing_breaks(2, 59) yields a and b, then error 59.
    EXPECT_EQ(names("/broken", error), (std::vector<OsString>{"a", "b"}));
    EXPECT_EQ(error, 59u);
    EXPECT_EQ(open_listings(), 0u) << "every listing released";

    const auto denied = list_directory("/denied");
    ASSERT_TRUE(std::holds_alternative<SystemError>(denied));
    EXPECT_EQ(error_kind_text(std::get<SystemError>(denied)), "permission denied");
    // Only an empty search is an empty folder; a folder that is not there is the missing entity.
    for (const char* gone : {"/missing", "/missing/below", "/f/one/below"}) {
        const auto listing = list_directory(gone);
        ASSERT_TRUE(std::holds_alternative<SystemError>(listing)) << gone;
        EXPECT_EQ(std::get<SystemError>(listing).code, kErrorPathNotFound) << gone;
    }
    add_folder("/empty");
    // A search that fails with file not found counts as no entries: the handle opens and the first
    // entry is end.
    add_folder("/searched-empty").listing_fails(kErrorFileNotFound);
    for (const char* empty : {"/empty", "/searched-empty"}) {
        auto listing = list_directory(empty);
        ASSERT_TRUE(std::holds_alternative<ListingHandle>(listing)) << empty;
        EXPECT_EQ(next_entry(*std::get<ListingHandle>(listing)).kind, ListedEntry::Kind::end) << empty;
    }
}

// error_kind_text maps Win32 codes to kind texts. Codes it does not list, 32 and 0 among them, are
// uncategorized.
TEST_F(FakeLayerTest, ErrorKindsFollowTheWindowsCodes) {
    const std::pair<std::uint32_t, std::string_view> rows[] = {
        {2, "entity not found"},   {3, "entity not found"},       {5, "permission denied"},
        {267, "not a directory"},  {1921, "filesystem loop or indirection limit (e.g. symlink loop)"},
        {206, "invalid filename"}, {4, "too many open files"},    {995, "timed out"},
        {32, "uncategorized error"}, {0, "uncategorized error"},
    };
    for (const auto& [code, text] : rows) EXPECT_EQ(error_kind_text(SystemError{code}), text) << code;
    // os_error_text is the system message with the decimal code appended.
    EXPECT_EQ(os_error_text(SystemError{5}), "Access is denied. (os error 5)");
}

}  // namespace
}  // namespace quorvane
