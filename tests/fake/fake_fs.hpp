// The fake file system: the whole platform layer in memory, in the Windows terms of the core
// (attributes, reparse tags, system error codes), with faults on demand. Every tests/core
// executable links it in place of the real layer.
//
//     fake::reset();
//     fake::add_file("/data/a.bin", 1000).allocated(4096);
//     fake::add_folder("/data/cloud").attributes(kAttributeRecallOnOpen);
//     fake::add_link("/data/link", "/elsewhere");
//     fake::entry("/data/a.bin").open_fails(kErrorAccessDenied);
//
// Paths are absolute, "/"-separated; "/" is the volume root and always exists. Folders on the way
// to an added entry are made as plain folders. A link is followed on the way to deeper levels, as
// the system does: what lies below it is added at its target. Everything here is safe to call from any thread
// (the walk runs on its own).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace quorvane::fake {

// Windows system error codes the fake produces or reacts to.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNoMoreFiles = 18;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorDirectory = 267;  // "the directory name is invalid"
inline constexpr std::uint32_t kErrorCantAccessFile = 1920;
inline constexpr std::uint32_t kErrorCantResolveFilename = 1921;
// Tags without the name-surrogate bit: cloud files placeholders, deduplicated files.
inline constexpr std::uint32_t kReparseTagCloud = 0x9000001A;
inline constexpr std::uint32_t kReparseTagDedup = 0x80000013;
inline constexpr std::uint32_t kAttributeNormal = 0x80;

// A handle on one entry of the fake tree, to set its values and faults. Setters return the
// handle so that they chain. The handle names the entry by path; it stays usable while an entry
// is at that path.
class Entry {
public:
    explicit Entry(OsString path) : path_(std::move(path)) {}
    const OsString& path() const { return path_; }

    Entry& size(std::uint64_t bytes);
    Entry& allocated(std::uint64_t bytes);
    Entry& last_write(std::uint64_t filetime_ticks);
    // Adds attribute bits (kAttributeOffline, kAttributeRecallOnOpen, ...).
    Entry& attributes(std::uint32_t bits);
    // Makes the entry a reparse point with this tag (the attribute bit set too).
    Entry& reparse(std::uint32_t tag);
    Entry& identity(FileIdentity id);
    Entry& link_count(std::uint32_t count);
    // Where a link leads (followed by follow_metadata and canonical_path, and by every path
    // that goes through this entry to a deeper level, as Windows follows inner links).
    Entry& target(OsStringView path);

    // Faults.
    // The open of the path fails with `code` (metadata queries and query_allocation). With
    // access denied (5) or a sharing violation (32), the metadata still comes from the
    // directory entry unless entry_lookup_fails() is set too; query_allocation fails either way.
    Entry& open_fails(std::uint32_t code);
    Entry& entry_lookup_fails();
    // The open that follows links fails with `code` (follow_metadata only), e.g. 1920.
    Entry& follow_open_fails(std::uint32_t code);
    // query_allocation (and the allocation of measure_entry) fails with `code`.
    Entry& allocation_fails(std::uint32_t code);
    // list_directory of this folder fails with `code` (2, an empty search, gives an empty listing,
    // as on Windows).
    Entry& listing_fails(std::uint32_t code);
    // The listing of this folder yields `after` entries, then the error `code` once, then ends.
    // With 18 (no more files) it just ends early.
    Entry& listing_breaks(std::size_t after, std::uint32_t code);
    // The entry disappears from the tree right after its folder's listing has yielded it.
    Entry& vanishes_when_listed();

private:
    OsString path_;
};

Entry add_folder(OsStringView path);
Entry add_file(OsStringView path, std::uint64_t size = 0);
// A folder symbolic link (directory bit and the symlink tag), or a file one, leading to `target`.
Entry add_link(OsStringView path, OsStringView target, bool folder = true);
// A junction (directory bit and the mount-point tag) leading to `target`.
Entry add_junction(OsStringView path, OsStringView target);
// An entry already in the tree (added before); the fake aborts the test if it is missing.
Entry entry(OsStringView path);
bool exists(OsStringView path);
// Removes an entry and everything below it; false when there was none.
bool remove(OsStringView path);

// Empties the tree, clears faults, counters, hooks, drives, environment and records.
void reset();

// Called (outside the fake's lock) each time a listing yields an entry, before it returns it.
void on_entry_listed(std::function<void(OsStringView folder, OsStringView name)> hook);
// Called (outside the fake's lock) each time list_directory (or list_directory_at) is asked for a
// folder, before it looks (not by open_confirmed_listing).
void on_list_directory(std::function<void(OsStringView folder)> hook);

// Called (outside the fake's lock) each time no_follow_metadata, follow_metadata or
// location_confirmed is asked about a path, before it looks: a hook that waits stands for a file
// system that stopped answering.
void on_metadata(std::function<void(OsStringView path)> hook);

// Whether location_confirmed (and open_confirmed_listing, and its _at form) confirm when every
// level is acceptable (the default), or never, so that check_location's level-by-level rule alone
// decides.
void set_location_fast_path(bool enabled);

// Volumes and drives: volume_space answers for an existing path under the longest given root.
void set_volume(OsStringView root, std::uint64_t total, std::uint64_t free);
// A volume the system cannot answer for (a card reader without a card).
void set_volume_unavailable(OsStringView root);
void set_drive_roots(std::vector<OsString> roots);

void set_environment(std::string_view name, std::optional<OsString> value);

// The trash and the file manager: every call is recorded. A failure text makes the next calls
// fail with it (nullopt: succeed again). A trashed path is removed from the tree unless
// trash_leaves_files(true).
void set_trash_failure(std::optional<std::string> text);
void trash_leaves_files(bool leave);
void set_file_manager_failure(std::optional<std::string> text);
std::vector<OsString> trash_calls();
// Called (outside the fake's lock) at each move to the trash, before the move.
void on_trash(std::function<void(OsStringView path)> hook);
std::vector<OsString> file_manager_calls();

// How often the layer was asked, since the last reset.
struct Calls {
    std::size_t no_follow_metadata = 0;
    std::size_t follow_metadata = 0;
    std::size_t query_allocation = 0;
    std::size_t location_confirmed = 0;
    std::size_t list_directory = 0;
    std::size_t open_confirmed_listing = 0;
    std::size_t measure_entry = 0;
    std::size_t canonical_path = 0;
    std::size_t volume_space = 0;
    std::size_t warm_folder = 0;
    std::size_t adopted = 0;  // listings that answered from what read-ahead kept
};
Calls calls();
// The paths no_follow_metadata was asked about, in order (not those of measure_entry).
std::vector<OsString> metadata_log();
// Listings opened and folders held (hold_folder), not yet released.
std::size_t open_listings();

// The texts the fake's system message table gives (FormatMessage's English texts).
std::string system_message(std::uint32_t code);
// A failed call's text in the HRESULT form: "<message> (0x8007XXXX)", or the code alone.
std::string hresult_text(std::uint32_t code);

}  // namespace quorvane::fake
