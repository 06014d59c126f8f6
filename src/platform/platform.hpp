// The platform layer: every call the core makes to the operating system goes through here.
// The values are given in the terms the core's rules are written in (Windows attributes,
// reparse tags, FILETIME ticks, system error codes); each platform maps its own system onto them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvane {

#ifdef _WIN32
using OsChar = wchar_t;
inline constexpr OsChar kSeparator = L'\\';
#else
using OsChar = char;
inline constexpr OsChar kSeparator = '/';
#endif
// An operating-system path or name exactly as the system gives it (not necessarily valid text).
using OsString = std::basic_string<OsChar>;
using OsStringView = std::basic_string_view<OsChar>;

// Which file a path leads to on its volume; equal identities are hard links to one file.
struct FileIdentity {
    std::uint64_t volume_serial = 0;
    std::uint64_t file_index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Display text of an operating-system string: UTF-8, each invalid sequence replaced by U+FFFD.
std::string os_to_display(OsStringView text);

// Length of the well-formed UTF-8 sequence that starts at s[i] (no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0 when none does; `invalid_length` then tells how far the invalid
// maximal subpart reaches, which a display text replaces by one U+FFFD.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i, std::size_t& invalid_length);
// Well-formed UTF-8 throughout.
bool valid_utf8(std::string_view s);

// Joins a folder path and a name with one separator (none added when the folder ends in one).
OsString os_join(OsStringView folder, OsStringView name);

// ---------------------------------------------------------------------------------------------
// Attribute bits and reparse tags, in the system's own numbering.
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
// Not a file that holds data: a device, and on Linux also a FIFO or a socket.
inline constexpr std::uint32_t kAttributeDevice = 0x40;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kAttributeOffline = 0x1000;
inline constexpr std::uint32_t kAttributeRecallOnOpen = 0x40000;
inline constexpr std::uint32_t kAttributeRecallOnDataAccess = 0x400000;
// Links, offline files and cloud placeholders: never walked, never touched.
inline constexpr std::uint32_t kLocationMask = 0x41400;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagNameSurrogateBit = 0x20000000;

// A failed system call's code (errno on Linux, the last-error value on Windows).
struct SystemError {
    std::uint32_t code = 0;
};
template <class T>
using SystemResult = std::variant<T, SystemError>;

// What the metadata queries return about a path.
struct EntryMetadata {
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0;  // 0 unless attributes has kAttributeReparsePoint
    std::uint64_t size = 0;         // logical bytes
    std::uint64_t last_write = 0;   // 100-ns ticks since 1601-01-01 UTC
};

// What query_allocation returns about a file.
struct AllocationInfo {
    FileIdentity identity;
    std::uint64_t allocated = 0;
};

// A folder (FILE_ATTRIBUTE_DIRECTORY) that is not a name-surrogate reparse point.
inline bool is_directory_entry(const EntryMetadata& m) {
    const bool surrogate = (m.attributes & kAttributeReparsePoint) && (m.reparse_tag & kReparseTagNameSurrogateBit);
    return (m.attributes & kAttributeDirectory) && !surrogate;
}

// ---------------------------------------------------------------------------------------------
// Metadata and measurement.

// Metadata of the path itself, links not followed (a link reports as a reparse point).
SystemResult<EntryMetadata> no_follow_metadata(OsStringView path);
// Metadata of what the path leads to, links followed.
SystemResult<EntryMetadata> follow_metadata(OsStringView path);
// Identity and allocated bytes of the path itself (links not followed), or the failed call's text.
std::variant<AllocationInfo, std::string> query_allocation(OsStringView path);

// The path without its last component; none for a volume root ("/" on Linux).
std::optional<OsString> parent_path(OsStringView path);

// no_follow_metadata of the path and then of each level above it, as parent_path gives them, up
// to the volume root; `visit` takes them in that order and stops the walk by returning false.
// The whole walk costs time linear in the path's length, however many levels it has.
void visit_levels(OsStringView path, const std::function<bool(const SystemResult<EntryMetadata>&)>& visit);

// A shortcut for check_location: true only when the system confirms in one step that the path and
// every level above it can be read and none is a link, offline file or placeholder. False means
// "not confirmed": the caller then examines the levels one by one.
bool location_confirmed(OsStringView path);

// Canonical form of a path, links followed (the final path of an opened handle),
// or the failed call's error.
SystemResult<OsString> canonical_path(OsStringView path);

// ---------------------------------------------------------------------------------------------
// Folder listings. A listing never yields "." or "..", yields an error at most once (then ends),
// and releases everything it holds when it ends or is dropped.
struct Listing;
struct ListingCloser {
    void operator()(Listing* listing) const;
};
using ListingHandle = std::unique_ptr<Listing, ListingCloser>;

// Opens the listing of a folder. A folder that is not there (or is no longer a folder) fails as a
// missing entity; only a folder that is there and empty gives an empty listing.
SystemResult<ListingHandle> list_directory(OsStringView folder);

// check_location and list_directory of one folder in one step, where the system can do both at
// once: the open listing when the path and every level above it are confirmed as
// location_confirmed confirms them and the folder opens; none otherwise, and the caller then checks
// and lists as usual, so every failure keeps its own answer.
// `volume`: the folder's volume as its parent's listing measured it, when known; the listing then
// compares its sub-folders with that instead of asking the system for its own.
std::optional<ListingHandle> open_confirmed_listing(OsStringView folder, std::optional<std::uint64_t> volume = std::nullopt);

// A folder kept open while the walk is below it: the folders beneath it are opened and checked
// from it, one level at a time, instead of from the root, so a folder deep in a tree costs what
// its own level costs. The levels above it were checked when it was opened.
struct HeldFolder;
struct HeldFolderCloser {
    void operator()(HeldFolder* folder) const;
};
using HeldFolderHandle = std::unique_ptr<HeldFolder, HeldFolderCloser>;

// The folder of an open listing, held beyond the listing's end; none when the system will not
// hold one more (the caller then goes on from a folder above it).
HeldFolderHandle hold_folder(const Listing& listing);

// open_confirmed_listing of the folder `relative` names below `base` (one name, or several joined
// by separators): the open listing when each level below `base` can be read and none is a link,
// offline file, placeholder or another volume's mounted folder; none otherwise.
std::optional<ListingHandle> open_confirmed_listing_at(const HeldFolder& base, OsStringView relative,
                                                       std::optional<std::uint64_t> volume = std::nullopt);
// visit_levels of the levels below `base` only, the deepest first; a level that is another
// volume's mounted folder reports as a mount-point reparse point, as measure_entry reports it.
void visit_levels_at(const HeldFolder& base, OsStringView relative,
                     const std::function<bool(const SystemResult<EntryMetadata>&)>& visit);
// list_directory of the folder `relative` names below `base`, never reached through a link or
// into another volume.
SystemResult<ListingHandle> list_directory_at(const HeldFolder& base, OsStringView relative);

struct ListedEntry {
    enum class Kind { entry, error, end } kind = Kind::end;
    OsStringView name;  // for entries; valid until the next call on the listing
    SystemError error;  // for errors
    bool kept = false;  // answered from what read-ahead kept: no system call waited for it
};
ListedEntry next_entry(Listing& listing);

// Whether next_entry can answer from what the listing already holds, without a system call that
// may wait (a slow or network file system waits there).
bool entry_at_hand(const Listing& listing);

// One listed entry measured as the walk needs it, relative to the open listing (no path lookup
// from the root): the same values no_follow_metadata and query_allocation give for the entry's
// path. `allocation` is filled only when `metadata` succeeded and describes an ordinary file
// (no directory bit, none of kLocationMask).
struct MeasuredEntry {
    SystemResult<EntryMetadata> metadata = SystemError{};
    std::optional<std::variant<AllocationInfo, std::string>> allocation;
    // How many names the file has, when the system tells (0 when unknown). A file with one name
    // cannot be met again under another path, so the walk need not remember its identity.
    std::uint32_t link_count = 0;
    // The volume the entry itself lies on, when the system tells: for a folder, what its own
    // listing may be opened with.
    std::optional<std::uint64_t> volume;
};
MeasuredEntry measure_entry(Listing& listing, OsStringView name);

// The text after "Not scanned: " for a failed listing's code ("permission denied", ...,
// "uncategorized error").
std::string_view error_kind_text(SystemError error);

// The system error text of the scan start: "<message> (os error <code>)".
std::string os_error_text(SystemError error);

// ---------------------------------------------------------------------------------------------
// Read-ahead beneath a walk: asks the system for what walking `folder` will need (its listing and
// every entry's metadata, as measure_entry asks for it) and keeps nothing, so that the walk's own
// calls find the system's caches warm. Opens nothing reached through a link, reads no file
// contents and stays on the folder's volume (`volume`, when known: a folder found on another one
// is left alone). Calls `found` with the name of each plain sub-folder on the same volume (valid
// during the call) and its volume. Ends early once `stop` is set; holds nothing after it returns.
// Answers how many entries it asked about.
// With `keep`, what it listed and measured is kept there too, for the walk (left empty when the
// folder changed so lately that a change to come might not show in its times). What is kept may
// end before the listing does (`bounds`): at `folder_bytes`, when `room` runs out (the bytes left
// to every helper together, charged for what is gathered and kept while it is held, given back
// as it goes), or once `hand_now` is set; the listing is then read no further.
struct ReadFolder;
struct ReadFolderCloser {
    void operator()(ReadFolder* folder) const;
};
using ReadFolderHandle = std::unique_ptr<ReadFolder, ReadFolderCloser>;
using FoundFolder = std::function<void(OsStringView name, std::uint64_t volume)>;
struct KeepBounds {
    std::size_t folder_bytes = std::numeric_limits<std::size_t>::max();
    std::atomic<std::int64_t>* room = nullptr;
    const std::atomic<bool>* hand_now = nullptr;
    bool* listed_all = nullptr;  // set when the listing was read to its end
    // Set while the room does not end a piece (see warm_folder_in_pieces).
    const std::atomic<bool>* past_room = nullptr;
    // Set when the walk has caught up with the pieces: what is gathered goes at once, and the
    // next `skip` entries are left to the walk, which measures them while the helper reads on.
    const std::atomic<bool>* skip_now = nullptr;
    std::size_t skip = 0;
    std::size_t from = 0;  // the entries before it are left to the walk too
};
std::size_t warm_folder(OsStringView folder, std::optional<std::uint64_t> volume, const std::atomic<bool>& stop,
                        const FoundFolder& found, ReadFolderHandle* keep = nullptr, const KeepBounds& bounds = {});
// warm_folder keeping the folder in pieces, each handed to `piece` as soon as it is gathered: at
// `folder_bytes` a piece, at `room` running out (unless `past_room` is set), once `hand_now` is
// set with something gathered, or at `skip_now`. `last`: the listing ended with it (it is then complete). The
// answer says how to go on: keep the next piece, stop keeping but ask on about the rest (a cold
// disk is warmed for the walk that lists it), or stop reading.
enum class PieceTaken { keep_on, warm_on, stop };
using KeptPiece = std::function<PieceTaken(ReadFolderHandle piece, bool last)>;
std::size_t warm_folder_in_pieces(OsStringView folder, std::optional<std::uint64_t> volume,
                                  const std::atomic<bool>& stop, const FoundFolder& found, const KeptPiece& piece,
                                  const KeepBounds& bounds);
// Whether a kept folder holds its whole listing (else only its first entries).
bool read_folder_complete(const ReadFolder& folder);
// The memory a kept folder holds, in bytes.
std::size_t read_folder_bytes(const ReadFolder& folder);
// The next piece of a folder handed over in pieces, waiting for it as needed; none once no more
// will come.
using NextPiece = std::function<ReadFolderHandle()>;
// Makes an open listing answer from what read-ahead kept of its folder instead of asking the
// system again, provided the folder it opened is the one that was read and has not changed since
// the reading began (identity, change and modification times): next_entry then yields the kept
// names in their order and measure_entry their measurements, mounted folders found as from the
// system's own answers. A folder kept in part (a piece that is not complete) is read from the
// system beside its kept entries, name for name: each kept entry answers only while it is the
// system's entry at its place, the folder's times are checked again before each further piece
// (`more`), entries between pieces are measured as the system answers, and from the first
// difference on the listing is the system's alone, so it stays one listing of the folder however
// it changes. False, the listing unchanged, otherwise.
bool adopt_read_folder(Listing& listing, ReadFolderHandle folder, NextPiece more = nullptr);
// The same for a folder the listing has begun to list itself, kept by a helper from its entry
// `from` on: its pieces (`more`) answer from that place, under the same checks.
bool join_read_folder(Listing& listing, NextPiece more, std::size_t from);

// ---------------------------------------------------------------------------------------------
// Volumes.
struct VolumeSpace {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
};
// The space of the volume that holds the path; none when the system cannot answer.
std::optional<VolumeSpace> volume_space(OsStringView path);
// The roots of the local fixed and removable drives, in the order the drive list shows them.
std::vector<OsString> local_drive_roots();

// Called first on a walking thread, which opens and closes descriptors of its own only: where the
// system charges threads for sharing one descriptor table, the thread leaves it.
void detach_descriptor_table();

// ---------------------------------------------------------------------------------------------
// Memory for a scan's large tables, zeroed. Taking one page fault at a time costs more than the
// walk's own work, so the platform supplies pages in large units or ahead of need. Throws
// std::bad_alloc on failure.
void* allocate_table_memory(std::size_t bytes);
void release_table_memory(void* memory, std::size_t bytes);
// A hint that a table will soon ask for this much more: the platform may get it ready meanwhile,
// off the caller's thread, so that the next allocate_table_memory of that size returns at once.
void prepare_table_memory(std::size_t bytes);

// Hands memory that the allocator holds free back to the system: after a scan's store is gone,
// its names and the views' working sets would otherwise stay in the process for its whole life.
void return_free_memory();
// Called first thing in main, before any thread is started: sets the allocator up so that what a
// scan or a view frees can be handed back by return_free_memory, whichever thread freed it.
void set_up_process_memory();

// ---------------------------------------------------------------------------------------------
// Environment, trash and file manager.

// An environment variable as an operating-system string; none when unset.
std::optional<OsString> environment_variable(std::string_view name);

// Whether a path lies at or below one of the system's own folders (Windows: the folder WINDIR
// names; Linux: /usr, /etc, /boot and the folders that lead into /usr, wherever a mount shows
// them), in the running user's trash, or among what any account keeps in its trash. Recycling
// never touches these.
bool is_system_location(OsStringView path);

// A file held for recycling by its folder, reached from the scan's root without following a link
// or crossing a mount at any level: the checks and the move look at the same entry, whatever
// happens to the path meanwhile.
struct HeldFile;
struct HeldFileCloser {
    void operator()(HeldFile* file) const;
};
using HeldFileHandle = std::unique_ptr<HeldFile, HeldFileCloser>;
// Why a file could not be held: a level cannot be read (or the path is not inside `root`); a level
// below `root` is a link or a mount; the file, by where it is and not by how its path reads, is
// one of the system's or in a trash.
enum class HoldFailure { inaccessible, linked, system };
std::variant<HeldFileHandle, HoldFailure> hold_file(OsStringView path, OsStringView root);
// no_follow_metadata and query_allocation of the held entry.
SystemResult<EntryMetadata> held_metadata(HeldFile& file);
std::variant<AllocationInfo, std::string> held_allocation(HeldFile& file);
// Whether the file `checked` is still under the held name (a link there is not followed).
bool held_name_present(HeldFile& file, const FileIdentity& checked);
// Why a move to the trash did not happen; the file is left where it was. `replaced`: the held
// name led to another file than the one checked by the time it moved.
struct TrashRefusal {
    bool replaced = false;
    std::string text;
};
// Moves the held entry to the trash, provided it is still the file `checked`.
std::optional<TrashRefusal> move_held_to_trash(HeldFile& file, const FileIdentity& checked);
// Held by recycling for the length of one batch, on the batch's thread: what is alike for every
// file (where the running user's trash is, and an account's trash once it was looked up) is worked
// out once and kept until the batch ends. Without one, each call works it out anew.
class TrashBatch {
public:
    TrashBatch();
    ~TrashBatch();
    TrashBatch(const TrashBatch&) = delete;
    TrashBatch& operator=(const TrashBatch&) = delete;
};

// Shows the item selected in the system file manager; the failed call's text otherwise.
std::optional<std::string> show_in_file_manager(OsStringView path);

// ---------------------------------------------------------------------------------------------
// Texts that name a part of the operating system, in the system's own words.
struct PlatformTexts {
    std::string_view moved_note;           // the note of a recycled item
    std::string_view not_moved;            // the move reported success, yet the file is still there
    std::string_view system_protected;     // a file of the system's own folders
    std::string_view file_manager_failed;  // the file manager call ended abnormally
};
const PlatformTexts& platform_texts();

}  // namespace quorvane
