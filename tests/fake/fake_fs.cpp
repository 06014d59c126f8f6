/*
 * An in-memory file system answers the platform layer's calls. One process-wide World, guarded by
 * a single recursive mutex, maps normalized absolute paths to Nodes and also holds hooks, injected
 * faults, volumes, environment and call counters. Setup goes through the fake namespace's add_*
 * functions and Entry setters. The layer calls (metadata, listing, measuring, trashing) resolve
 * paths through resolve and report faults as numeric codes or hresult texts. Hooks are copied
 * under the lock and run after it is released, so a hook can block or call back into the fake;
 * reset returns everything to a lone root folder.
 */
#include "fake/fake_fs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "commands/text_case.hpp"
#include "platform/paths.hpp"

namespace quorvane {

namespace {

// One entry of the tree. Each fault field is zero or false for no fault; a nonzero code is what
// the matching layer call fails with.
struct Node {
    bool folder = false;
    std::uint32_t attributes = 0;
    std::uint32_t tag = 0;
    std::uint64_t size = 0;
    std::uint64_t allocated = 0;
    std::uint64_t last_write = 0;
    FileIdentity identity;
    std::uint32_t link_count = 1;
    // A node with a target is a link to resolve, whatever its attributes say.
    std::optional<OsString> target;
    std::vector<OsString> children;  // names, in the order they were added

    // Fault of the open that does not follow links; an access-denied or sharing-violation code
    // still lets metadata come from the entry lookup unless entry_lookup_error is set.
    std::uint32_t open_error = 0;
    bool entry_lookup_error = false;
    // Checked on the path's own node before any link is followed, so it fails the open whatever
    // the target is.
    std::uint32_t follow_open_error = 0;
    std::uint32_t allocation_error = 0;
    std::uint32_t listing_error = 0;
    // After this many entries have been yielded, the listing ends with this code; the
    // no-more-files code ends it with no error entry.
    std::optional<std::pair<std::size_t, std::uint32_t>> listing_break;
    // Erased with its subtree as soon as next_entry yields it.
    bool vanish = false;
};

struct World {
    std::recursive_mutex mutex;
    std::map<OsString, Node> nodes;
    // Source of identities: each added node takes the next index on volume 1, while the root keeps
    // index 0.
    std::uint64_t next_index = 1;
    std::function<void(OsStringView, OsStringView)> listed_hook;
    std::function<void(OsStringView)> list_hook;
    std::function<void(OsStringView)> metadata_hook;
    // When false, every confirmation that the location is acceptable refuses.
    bool fast_path = true;
    std::map<OsString, std::optional<VolumeSpace>> volumes;  // none: the system cannot answer
    std::vector<OsString> drive_roots;
    std::map<std::string, OsString, std::less<>> environment;
    std::optional<std::string> trash_failure;
    bool trash_leaves = false;
    std::optional<std::string> file_manager_failure;
    std::vector<OsString> trash_log;
    std::function<void(OsStringView)> trash_hook;
    std::vector<OsString> file_manager_log;
    // Per-call counters of the layer functions, handed out by calls().
    fake::Calls counts;
    std::vector<OsString> metadata_paths;
    // Open listings plus held folders: raised when one is made and lowered by its closer, so one
    // left open shows in open_listings().
    std::size_t listings = 0;

    World() { clear(); }
    // Rebuilds all state but the mutex, which reset holds while this runs; the root is a folder
    // with identity {1, 0}.
    void clear() {
        nodes.clear();
        Node root;
        root.folder = true;
        root.attributes = kAttributeDirectory;
        root.identity = {1, 0};
        nodes.emplace("/", root);
        next_index = 1;
        listed_hook = nullptr;
        list_hook = nullptr;
        metadata_hook = nullptr;
        fast_path = true;
        volumes.clear();
        drive_roots.clear();
        environment.clear();
        trash_failure.reset();
        trash_leaves = false;
        file_manager_failure.reset();
        trash_log.clear();
        trash_hook = nullptr;
        file_manager_log.clear();
        counts = {};
        metadata_paths.clear();
        listings = 0;
    }
};

// A function-local static, built on first use whatever the initialization order of other files.
World& world() {
    static World w;
    return w;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Misuse of the fake rather than a simulated error: the message names the path and the process
// aborts.
[[noreturn]] void fail(const char* what, OsStringView path) {
    std::fprintf(stderr, "fake file system: %s: %.*s\n", what, static_cast<int>(path.size()), path.data());
    std::abort();
}

// Trailing slashes are stripped except the root's: "/a/b//" becomes "/a/b" and "///" becomes "/".
// An empty or relative path aborts.
OsString normalize(OsStringView path) {
    OsString out(path);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.empty() || out.front() != '/') fail("not an absolute path", path);
    return out;
}

// Runs of slashes separate parts and empty parts are dropped: "//a///b/" gives {"a", "b"}, and "/"
// gives none.
std::vector<OsString> components(OsStringView path) {
    std::vector<OsString> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t j = i;
        while (j < path.size() && path[j] != '/') ++j;
        if (j > i) parts.emplace_back(path.substr(i, j - i));
        i = j;
    }
    return parts;
}

OsString child_key(const OsString& folder, OsStringView name) { return os_join(folder, name); }

// A reparse point whose tag carries the name-surrogate bit; follow_open treats one with no target
// as a dangling link.
bool surrogate(const Node& n) {
    return (n.attributes & kAttributeReparsePoint) && (n.tag & kReparseTagNameSurrogateBit);
}

struct Resolved {
    OsString key;            // the node's path in the tree, when found
    std::uint32_t error = 0; // 2: last level missing, 3: a level above it missing, 1921: loop
};

// Finds the node a path names. Links on the way are followed to their targets, as the system
// does for inner levels; the last level is followed only when asked.
Resolved resolve(OsStringView path, bool follow_last, int depth = 0) {
    World& w = world();
    // More than 31 nested link follows yields the can't-resolve code, so a cycle of links ends
    // instead of recursing without bound.
    if (depth > 31) return {{}, fake::kErrorCantResolveFilename};
    const auto parts = components(path);
    OsString current = "/";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // current is the root or a key already found in the map, so at() finds it.
        const Node& here = w.nodes.at(current);
        // A file met above the last level makes the path not found, as a missing inner level does.
        if (!here.folder) return {{}, fake::kErrorPathNotFound};
        OsString key = child_key(current, parts[i]);
        auto it = w.nodes.find(key);
        if (it == w.nodes.end()) return {{}, last ? fake::kErrorFileNotFound : fake::kErrorPathNotFound};
        // Inner levels always follow a link, the last only with follow_last; the target is
        // resolved from the root.
        if (it->second.target && (!last || follow_last)) {
            Resolved next = resolve(*it->second.target, true, depth + 1);
            // Below an inner link any failure becomes path not found; at the last level the
            // target's own error passes through, so a dangling last link gives file not found.
            if (next.error) return {{}, last ? next.error : fake::kErrorPathNotFound};
            key = next.key;
        }
        current = std::move(key);
    }
    return {current, 0};
}

// The reparse tag is reported only while the reparse-point attribute is set.
EntryMetadata metadata_of(const Node& n) {
    EntryMetadata m;
    m.attributes = n.attributes;
    m.reparse_tag = (n.attributes & kAttributeReparsePoint) ? n.tag : 0;
    m.size = n.size;
    m.last_write = n.last_write;
    return m;
}

// The two codes for which metadata can still come from the folder's entry when the open itself
// fails.
bool fallback_code(std::uint32_t code) {
    return code == fake::kErrorAccessDenied || code == fake::kErrorSharingViolation;
}

// The path's own node, its last level not followed. A fallback open_error still yields metadata
// unless the entry lookup fails too; any other code fails.
SystemResult<EntryMetadata> no_follow(OsStringView path) {
    World& w = world();
    const Resolved r = resolve(path, false);
    if (r.error) return SystemError{r.error};
    const Node& n = w.nodes.at(r.key);
    if (n.open_error) {
        if (fallback_code(n.open_error) && !n.entry_lookup_error) return metadata_of(n);
        return SystemError{n.open_error};
    }
    return metadata_of(n);
}

// The open that follows links: the node it reaches, or the error it fails with.
struct FollowOpen {
    const Node* own = nullptr;     // the path's own node, when it exists
    const Node* opened = nullptr;  // what the open reached
    std::uint32_t error = 0;
};

// The order decides the error: follow_open_error on the path's own node first, then the target's
// open_error for a link, file not found for a surrogate with no target, else the node's own
// open_error.
FollowOpen follow_open(OsStringView path) {
    World& w = world();
    FollowOpen out;
    const Resolved own = resolve(path, false);
    if (own.error) {
        out.error = own.error;
        return out;
    }
    const Node& n = w.nodes.at(own.key);
    out.own = &n;
    out.opened = &n;
    out.error = n.follow_open_error;
    if (out.error) return out;
    if (n.target) {
        // Resolving again with the last level followed reaches the link's target and reports any
        // failure on the way to it.
        const Resolved t = resolve(path, true);
        if (t.error) {
            out.error = t.error;
        } else {
            out.opened = &w.nodes.at(t.key);
            out.error = out.opened->open_error;
        }
    } else if (surrogate(n)) {
        out.error = fake::kErrorFileNotFound;  // a link that leads nowhere
    } else {
        out.error = n.open_error;
    }
    return out;
}

// Without an error it describes the node reached. A fallback code lets the path's own node answer
// unless its entry lookup fails or it is a surrogate; the can't-access code lets it answer only
// when that node has no open_error and is no surrogate.
SystemResult<EntryMetadata> follow(OsStringView path) {
    const FollowOpen o = follow_open(path);
    // No own node means the path itself did not resolve, and that error is returned.
    if (!o.own) return SystemError{o.error};
    const Node& n = *o.own;
    const std::uint32_t error = o.error;
    const Node* opened = o.opened;
    if (!error) return metadata_of(*opened);

    if (fallback_code(error)) {
        if (n.entry_lookup_error || surrogate(n)) return SystemError{error};
        return metadata_of(n);
    }
    if (error == fake::kErrorCantAccessFile) {
        if (n.open_error == 0 && !surrogate(n)) return metadata_of(n);
        return SystemError{error};
    }
    return SystemError{error};
}

// Faults come back as hresult text rather than a SystemError, checked in the order resolve, open,
// allocation.
std::variant<AllocationInfo, std::string> allocation(OsStringView path) {
    World& w = world();
    const Resolved r = resolve(path, false);
    if (r.error) return fake::hresult_text(r.error);
    const Node& n = w.nodes.at(r.key);
    if (n.open_error) return fake::hresult_text(n.open_error);
    if (n.allocation_error) return fake::hresult_text(n.allocation_error);
    return AllocationInfo{n.identity, n.allocated};
}

// A level passes when its metadata reads without following it and none of its attributes is in
// kLocationMask.
bool level_acceptable(OsStringView path) {
    const auto m = no_follow(path);
    return std::holds_alternative<EntryMetadata>(m) && !(std::get<EntryMetadata>(m).attributes & kLocationMask);
}

// For setup only: the exact normalized path must exist, links are not followed, and a missing
// entry aborts.
Node& node_at(OsStringView path) {
    World& w = world();
    auto it = w.nodes.find(normalize(path));
    if (it == w.nodes.end()) fail("no such entry", path);
    return it->second;
}

// Removes the descendants depth-first, then the node itself; a missing key is ignored. The name
// stays in the parent's children, which callers remove.
void erase_tree(const OsString& key) {
    World& w = world();
    auto it = w.nodes.find(key);
    if (it == w.nodes.end()) return;
    const auto children = it->second.children;
    for (const auto& c : children) erase_tree(child_key(key, c));
    w.nodes.erase(key);
}

// Missing levels above are created as folders and only the last takes the requested kind. Each new
// node takes the next identity and is appended to its parent's children, which fixes listing
// order. Adding below a file, through a link or twice aborts.
Node& add(OsStringView path, bool folder) {
    World& w = world();
    const OsString key = normalize(path);
    if (key == "/") fail("the root always exists", path);
    OsString current = "/";
    const auto parts = components(key);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        Node& parent = w.nodes.at(current);
        if (!parent.folder) fail("a level above is not a folder", path);
        if (parent.target) fail("a level above is a link: add the entry at its target", path);
        OsString k = child_key(current, parts[i]);
        auto it = w.nodes.find(k);
        if (it == w.nodes.end()) {
            Node n;
            // add("/a/b/c", false) on a bare root makes /a and /a/b folders and /a/b/c a file.
            n.folder = folder || !last;
            n.attributes = n.folder ? kAttributeDirectory : fake::kAttributeNormal;
            n.identity = {1, w.next_index++};
            parent.children.push_back(parts[i]);
            it = w.nodes.emplace(k, std::move(n)).first;
        } else if (last) {
            fail("added twice", path);
        }
        current = std::move(k);
    }
    return w.nodes.at(current);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The layer.

struct Listing {
    OsString folder;  // as asked
    std::vector<OsString> names;
    // Index of the next name to consider.
    std::size_t position = 0;
    // Entries returned so far, compared with the break's count.
    std::size_t yielded = 0;
    // Copied from the folder when opened, so a later change to the node does not reach this
    // listing.
    std::optional<std::pair<std::size_t, std::uint32_t>> breaks;
    bool ended = false;
    bool adopted = false;  // answers from what read-ahead kept
    // The last name yielded; next_entry reads it after releasing the lock, for the hook and the
    // result.
    OsString current;
};

// The count is lowered under the lock; deletion happens after it.
void ListingCloser::operator()(Listing* listing) const {
    if (!listing) return;
    {
        Lock lock(world().mutex);
        --world().listings;
    }
    delete listing;
}

namespace {

// The metadata hook, outside the world's lock: it may hold the call back as a hung system would.
void before_metadata(OsStringView path) {
    std::function<void(OsStringView)> hook;
    {
        Lock lock(world().mutex);
        hook = world().metadata_hook;
    }
    if (hook) hook(path);
}

}  // namespace

// Each call is counted and its path logged in call order, for metadata_log().
SystemResult<EntryMetadata> no_follow_metadata(OsStringView path) {
    before_metadata(path);
    Lock lock(world().mutex);
    ++world().counts.no_follow_metadata;
    world().metadata_paths.emplace_back(path);
    return no_follow(path);
}

// Counted but not logged, unlike the call that does not follow links.
SystemResult<EntryMetadata> follow_metadata(OsStringView path) {
    before_metadata(path);
    Lock lock(world().mutex);
    ++world().counts.follow_metadata;
    return follow(path);
}

std::variant<AllocationInfo, std::string> query_allocation(OsStringView path) {
    Lock lock(world().mutex);
    ++world().counts.query_allocation;
    return allocation(path);
}

namespace {

// What the one-step confirmation sees, the world's lock held: every level acceptable.
bool confirmed_in_one_step(OsStringView path) {
    // Walks from the path up through parent_path to the top; any level whose metadata fails or
    // that carries a location attribute refuses the whole path.
    if (!world().fast_path) return false;
    OsString current(path);
    for (;;) {
        if (!level_acceptable(current)) return false;
        auto parent = parent_path(current);
        if (!parent) return true;
        current = std::move(*parent);
    }
}

}  // namespace

// Deepest level first; stops when visit returns false or after the top level. Each level passes
// through no_follow_metadata, so the hook, count and log see it.
void visit_levels(OsStringView path, const std::function<bool(const SystemResult<EntryMetadata>&)>& visit) {
    // Level by level, each one asked for by its own path, so the log shows the order.
    OsString current(path);
    for (;;) {
        std::optional<OsString> parent = parent_path(current);
        if (!visit(no_follow_metadata(current)) || !parent) return;
        current = std::move(*parent);
    }
}

// The metadata hook runs once for the whole path, not per level.
bool location_confirmed(OsStringView path) {
    before_metadata(path);
    Lock lock(world().mutex);
    ++world().counts.location_confirmed;
    return confirmed_in_one_step(path);
}

// The open with links followed must succeed, faults of the target included; the answer is then the
// key reached, so /l linked to /a/b gives /a/b.
SystemResult<OsString> canonical_path(OsStringView path) {
    Lock lock(world().mutex);
    ++world().counts.canonical_path;
    // The final path of a handle opened with links followed.
    if (const FollowOpen o = follow_open(path); o.error) return SystemError{o.error};
    return resolve(path, true).key;
}

namespace {

// The listing of a folder, the world's lock held.
SystemResult<ListingHandle> open_listing(World& w, OsStringView folder) {
    auto listing = std::make_unique<Listing>();
    listing->folder = OsString(folder);
    // A folder that is not there fails as a path not found, whichever level is missing: the
    // search for its entries finds no folder to look in. Only an empty search lists as empty.
    const Resolved r = resolve(folder, true);
    if (r.error == fake::kErrorFileNotFound || r.error == fake::kErrorPathNotFound) {
        return SystemError{fake::kErrorPathNotFound};
    }
    if (r.error) return SystemError{r.error};
    const Node& n = w.nodes.at(r.key);
    // A file where the folder should be fails with the directory-name code.
    if (!n.folder) return SystemError{fake::kErrorDirectory};
    // A listing_error of file-not-found is no failure here: it only leaves the listing empty. Any
    // other code fails the open.
    if (n.listing_error && n.listing_error != fake::kErrorFileNotFound) return SystemError{n.listing_error};
    if (n.listing_error != fake::kErrorFileNotFound) {
        listing->names = n.children;
        listing->breaks = n.listing_break;
    }
    ++w.listings;
    return ListingHandle(listing.release());
}

}  // namespace

// The hook runs unlocked and before the call is counted.
SystemResult<ListingHandle> list_directory(OsStringView folder) {
    std::function<void(OsStringView)> hook;
    {
        Lock lock(world().mutex);
        hook = world().list_hook;
    }
    if (hook) hook(folder);
    Lock lock(world().mutex);
    ++world().counts.list_directory;
    return open_listing(world(), folder);
}

// Nothing comes back both when confirmation refuses and when the open fails; the volume argument
// is unused.
std::optional<ListingHandle> open_confirmed_listing(OsStringView folder, std::optional<std::uint64_t>) {
    Lock lock(world().mutex);
    World& w = world();
    ++w.counts.open_confirmed_listing;
    if (!confirmed_in_one_step(folder)) return std::nullopt;
    SystemResult<ListingHandle> opened = open_listing(w, folder);
    if (auto* listing = std::get_if<ListingHandle>(&opened)) return std::move(*listing);
    return std::nullopt;
}

// A held folder is its path: what lies below it is looked up from there, the levels above it not
// examined again, as a held descriptor would not see them.
struct HeldFolder {
    OsString path;
};

void HeldFolderCloser::operator()(HeldFolder* folder) const {
    if (!folder) return;
    {
        Lock lock(world().mutex);
        --world().listings;
    }
    delete folder;
}

// Keeps the listing's folder path as asked and counts toward open_listings like a listing.
HeldFolderHandle hold_folder(const Listing& listing) {
    Lock lock(world().mutex);
    ++world().listings;
    return HeldFolderHandle(new HeldFolder{listing.folder});
}

namespace {

// The levels of `relative` below `base`, the deepest first.
std::vector<OsString> levels_below(const HeldFolder& base, OsStringView relative) {
    std::vector<OsString> levels;
    OsString current = base.path;
    for (const OsString& name : components(relative)) {
        current = os_join(current, name);
        levels.push_back(current);
    }
    std::reverse(levels.begin(), levels.end());
    return levels;
}

}  // namespace

// Only the levels below base are confirmed; an empty relative refuses, and the listing opens the
// deepest level.
std::optional<ListingHandle> open_confirmed_listing_at(const HeldFolder& base, OsStringView relative,
                                                       std::optional<std::uint64_t>) {
    Lock lock(world().mutex);
    World& w = world();
    ++w.counts.open_confirmed_listing;
    if (!w.fast_path) return std::nullopt;
    const std::vector<OsString> levels = levels_below(base, relative);
    if (levels.empty()) return std::nullopt;
    for (const OsString& level : levels) {
        if (!level_acceptable(level)) return std::nullopt;
    }
    SystemResult<ListingHandle> opened = open_listing(w, levels.front());
    if (auto* listing = std::get_if<ListingHandle>(&opened)) return std::move(*listing);
    return std::nullopt;
}

void visit_levels_at(const HeldFolder& base, OsStringView relative,
                     const std::function<bool(const SystemResult<EntryMetadata>&)>& visit) {
    for (const OsString& level : levels_below(base, relative)) {
        if (!visit(no_follow_metadata(level))) return;
    }
}

// Joins onto the held path and lists it as any other path, with its hook and count.
SystemResult<ListingHandle> list_directory_at(const HeldFolder& base, OsStringView relative) {
    return list_directory(os_join(base.path, relative));
}

// The fake holds no descriptors, so there is nothing to detach.
void detach_descriptor_table() {}

// Names come in the order held, skipping those whose node is gone. The folder is resolved anew on
// each call, so one that no longer resolves yields nothing more. The hook runs after the lock is
// released, then the entry is returned.
ListedEntry next_entry(Listing& listing) {
    std::function<void(OsStringView, OsStringView)> hook;
    {
        Lock lock(world().mutex);
        World& w = world();
        if (listing.ended) return {};
        // With listing_breaks(2, code) two entries come back, then the third call ends the listing
        // with an error entry carrying code.
        if (listing.breaks && listing.yielded == listing.breaks->first) {
            listing.ended = true;
            if (listing.breaks->second == fake::kErrorNoMoreFiles) return {};
            ListedEntry e;
            e.kind = ListedEntry::Kind::error;
            e.error = SystemError{listing.breaks->second};
            return e;
        }
        const Resolved dir = resolve(listing.folder, true);
        for (;;) {
            if (listing.position >= listing.names.size()) {
                listing.ended = true;
                return {};
            }
            listing.current = listing.names[listing.position++];
            // Entries removed since the listing was opened are not met any more.
            if (!dir.error && w.nodes.count(child_key(dir.key, listing.current))) break;
        }
        ++listing.yielded;
        const OsString key = child_key(dir.key, listing.current);
        // A vanishing entry is still yielded this once; its subtree and its name in the folder go
        // now.
        if (w.nodes.at(key).vanish) {
            erase_tree(key);
            auto& siblings = w.nodes.at(dir.key).children;
            std::erase(siblings, listing.current);
        }
        hook = w.listed_hook;
    }
    if (hook) hook(listing.folder, listing.current);
    ListedEntry e;
    e.kind = ListedEntry::Kind::entry;
    e.name = listing.current;
    e.kept = listing.adopted;
    return e;
}

// A hook may hold the listing back as a slow system would, so no entry counts as at hand then.
bool entry_at_hand(const Listing&) {
    Lock lock(world().mutex);
    return !world().listed_hook;
}

// What read-ahead kept of a folder: its names as they were then.
struct ReadFolder {
    OsString key;
    std::vector<OsString> names;
};

void ReadFolderCloser::operator()(ReadFolder* folder) const { delete folder; }

// The struct, the key's size() and each name's object plus its size(): a five-character name adds
// sizeof name + 5. Spare capacity is not counted.
std::size_t read_folder_bytes(const ReadFolder& folder) {
    std::size_t bytes = sizeof folder + folder.key.size();
    for (const OsString& name : folder.names) bytes += sizeof name + name.size();
    return bytes;
}

// Taken while the folder holds the same names (the fake's change time) and its listing has no
// faults of its own; measurements are asked for anew, as the fake keeps none.
bool adopt_read_folder(Listing& listing, ReadFolderHandle folder, NextPiece) {
    Lock lock(world().mutex);
    World& w = world();
    if (!folder || listing.position != 0 || listing.ended || listing.breaks) return false;
    const Resolved r = resolve(listing.folder, true);
    if (r.error || r.key != folder->key || w.nodes.at(r.key).children != folder->names) return false;
    listing.names = std::move(folder->names);
    listing.adopted = true;
    ++w.counts.adopted;
    return true;
}

// Always true: the fake keeps whole folders.
bool read_folder_complete(const ReadFolder&) { return true; }

// The fake's helpers keep whole folders only.
bool join_read_folder(Listing&, NextPiece, std::size_t) { return false; }

// listed_all is set to true first, even when 0 is then returned. The child count comes back when
// the folder is confirmed, resolves without its last level followed to a folder, and has no
// listing fault. Subfolders that are neither links nor location-marked go to found after the lock
// is released, each with 0.
std::size_t warm_folder(OsStringView folder, std::optional<std::uint64_t>, const std::atomic<bool>& stop,
                        const FoundFolder& found, ReadFolderHandle* keep, const KeepBounds& bounds) {
    if (bounds.listed_all) *bounds.listed_all = true;
    std::vector<OsString> folders;
    std::size_t asked = 0;
    {
        Lock lock(world().mutex);
        World& w = world();
        ++w.counts.warm_folder;
        if (stop.load() || !confirmed_in_one_step(folder)) return 0;
        const Resolved r = resolve(folder, false);
        if (r.error || !w.nodes.at(r.key).folder || w.nodes.at(r.key).listing_error) return 0;
        asked = w.nodes.at(r.key).children.size();
        // A snapshot of the children as they are now; adopt_read_folder later accepts it only
        // while they are unchanged.
        if (keep) keep->reset(new ReadFolder{r.key, w.nodes.at(r.key).children});
        for (const OsString& name : w.nodes.at(r.key).children) {
            const Node& n = w.nodes.at(child_key(r.key, name));
            if (n.folder && !(n.attributes & kLocationMask) && !n.target) folders.push_back(name);
        }
    }
    for (const OsString& name : folders) found(name, 0);
    return asked;
}

// The fake keeps a folder in one piece.
std::size_t warm_folder_in_pieces(OsStringView folder, std::optional<std::uint64_t> volume,
                                  const std::atomic<bool>& stop, const FoundFolder& found, const KeptPiece& piece,
                                  const KeepBounds& bounds) {
    // Asks for a snapshot only when a piece callback exists and hands it over whole, passing true.
    ReadFolderHandle kept;
    const std::size_t asked = warm_folder(folder, volume, stop, found, piece ? &kept : nullptr, bounds);
    if (kept) piece(std::move(kept), true);
    return asked;
}

// Metadata never follows links. Allocation is asked for only when neither the directory nor a
// location attribute is set; link_count is read from the node. If metadata fails, neither is set.
MeasuredEntry measure_entry(Listing& listing, OsStringView name) {
    Lock lock(world().mutex);
    World& w = world();
    ++w.counts.measure_entry;
    const OsString path = os_join(listing.folder, name);
    MeasuredEntry out;
    out.metadata = no_follow(path);
    if (const auto* m = std::get_if<EntryMetadata>(&out.metadata)) {
        if (!(m->attributes & (kAttributeDirectory | kLocationMask))) out.allocation = allocation(path);
        const Resolved r = resolve(path, false);
        if (!r.error) out.link_count = w.nodes.at(r.key).link_count;
    }
    return out;
}

// Codes not listed fall to "uncategorized error".
std::string_view error_kind_text(SystemError error) {
    switch (error.code) {
        case 2: case 3: case 15: case 53: case 67: return "entity not found";
        case 5: case 10013: return "permission denied";
        case 10061: return "connection refused";
        case 10054: return "connection reset";
        case 1232: case 10065: return "host unreachable";
        case 1231: case 10051: return "network unreachable";
        case 10053: return "connection aborted";
        case 10057: return "not connected";
        case 10048: return "address in use";
        case 10049: return "address not available";
        case 10050: return "network down";
        case 109: case 232: case 10058: return "broken pipe";
        case 80: case 183: return "entity already exists";
        case 10035: return "operation would block";
        case 267: return "not a directory";
        case 336: return "is a directory";
        case 145: return "directory not empty";
        case 19: return "read-only filesystem or storage medium";
        case 1921: return "filesystem loop or indirection limit (e.g. symlink loop)";
        case 87: case 10022: return "invalid input parameter";
        case 121: case 258: case 594: case 995: case 1053: case 1121: case 1460: case 5910: case 7012:
        case 7040: case 8014: case 8226: case 9705: case 10060: case 13805: case 15402: case 15403:
            return "timed out";
        case 39: case 112: return "no storage space";
        case 132: return "seek on unseekable file";
        case 1295: case 10069: return "quota exceeded";
        case 223: return "file too large";
        case 170: return "resource busy";
        case 1131: return "deadlock";
        case 17: return "cross-device link or rename";
        case 1142: return "too many links";
        case 123: case 161: case 206: return "invalid filename";
        case 120: return "unsupported";
        case 8: case 14: return "out of memory";
        case 4: case 10024: return "too many open files";
        default: return "uncategorized error";
    }
}

// A code with no message reads "Unknown error (os error N)".
std::string os_error_text(SystemError error) {
    std::string message = fake::system_message(error.code);
    if (message.empty()) message = "Unknown error";
    return message + " (os error " + std::to_string(error.code) + ")";
}

// The path must resolve with links followed. Of the configured roots covering it, the longest
// decides: /v covers /v and /v/x but not /vx, and "/" covers every path.
std::optional<VolumeSpace> volume_space(OsStringView path) {
    Lock lock(world().mutex);
    World& w = world();
    ++w.counts.volume_space;
    if (resolve(path, true).error) return std::nullopt;
    const std::optional<VolumeSpace>* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& [root, space] : w.volumes) {
        const bool covers = path.substr(0, root.size()) == root &&
                            (path.size() == root.size() || root.back() == '/' || path[root.size()] == '/');
        if (covers && root.size() >= best_length) {
            best = &space;
            best_length = root.size();
        }
    }
    if (!best) return std::nullopt;
    return *best;  // the longest root decides, also when it cannot answer
}

std::vector<OsString> local_drive_roots() {
    Lock lock(world().mutex);
    return world().drive_roots;
}

// The transparent comparator lets find take the string_view without building a string.
std::optional<OsString> environment_variable(std::string_view name) {
    Lock lock(world().mutex);
    auto it = world().environment.find(name);
    if (it == world().environment.end()) return std::nullopt;
    return it->second;
}

// The Windows rule: the path's text, lower-cased, begins with WINDIR's, lower-cased and ending in
// one separator (however many it was given with).
bool is_system_location(OsStringView path) {
    const std::optional<OsString> windir = environment_variable("WINDIR");
    if (!windir) return false;
    std::string w = unicode_lower(os_to_display(*windir));
    while (w.size() > 1 && w.back() == kSeparator) w.pop_back();
    if (w.empty() || w.back() != kSeparator) w += static_cast<char>(kSeparator);
    return unicode_lower(os_to_display(path)).starts_with(w);
}

TrashBatch::TrashBatch() = default;
TrashBatch::~TrashBatch() = default;

struct HeldFile {
    OsString path;
};

void HeldFileCloser::operator()(HeldFile* file) const { delete file; }

// The root check runs before the lock. Each folder above is taken without following: missing or a
// file gives inaccessible, a link or location-marked folder gives linked. The last level is not
// checked.
std::variant<HeldFileHandle, HoldFailure> hold_file(OsStringView path, OsStringView root) {
    if (!path_within(path, root)) return HoldFailure::inaccessible;
    Lock lock(world().mutex);
    World& w = world();
    // Every folder above the file, taken as it is now: none may be a link or be missing.
    OsString current = "/";
    const auto parts = components(path);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        current = child_key(current, parts[i]);
        auto it = w.nodes.find(current);
        if (it == w.nodes.end() || !it->second.folder) return HoldFailure::inaccessible;
        if (it->second.target || (it->second.attributes & kLocationMask)) return HoldFailure::linked;
    }
    return HeldFileHandle(new HeldFile{OsString(path)});
}

// Goes through no_follow_metadata, so it is hooked, counted and logged.
SystemResult<EntryMetadata> held_metadata(HeldFile& file) { return no_follow_metadata(file.path); }

std::variant<AllocationInfo, std::string> held_allocation(HeldFile& file) { return query_allocation(file.path); }

// Both queries run, allocation first, and both are counted; present needs metadata to succeed and
// the allocation identity to equal checked.
bool held_name_present(HeldFile& file, const FileIdentity& checked) {
    const auto allocation = query_allocation(file.path);
    const AllocationInfo* a = std::get_if<AllocationInfo>(&allocation);
    return !std::holds_alternative<SystemError>(no_follow_metadata(file.path)) && a && a->identity == checked;
}

// The hook runs unlocked first, and every attempt is logged, refused ones too. A failure text is
// returned as a refusal and the file stays; otherwise the file's subtree is removed unless
// trash_leaves is set.
std::optional<TrashRefusal> move_held_to_trash(HeldFile& file, const FileIdentity&) {
    std::function<void(OsStringView)> hook;
    {
        Lock lock(world().mutex);
        hook = world().trash_hook;
    }
    if (hook) hook(file.path);
    Lock lock(world().mutex);
    World& w = world();
    w.trash_log.emplace_back(file.path);
    if (w.trash_failure) return TrashRefusal{false, *w.trash_failure};
    if (!w.trash_leaves) fake::remove(file.path);
    return std::nullopt;
}

// The fake stands in for the Windows layer: the texts are the Windows ones.
const PlatformTexts& platform_texts() {
    static constexpr PlatformTexts kTexts{
        "Moved to Recycle Bin",
        "Windows could not recycle this file. It was not permanently deleted.",
        "Windows system files are protected",
        "Explorer operation failed",
    };
    return kTexts;
}

// Logs every call, then answers with the configured failure text or nothing.
std::optional<std::string> show_in_file_manager(OsStringView path) {
    Lock lock(world().mutex);
    World& w = world();
    w.file_manager_log.emplace_back(path);
    return w.file_manager_failure;
}

// ---------------------------------------------------------------------------------------------
// Building trees and faults.

namespace fake {

// Each setter locks, finds the entry's exact node (aborting if it is gone) and applies body,
// returning the Entry for chaining.
#define QV_FAKE_SETTER(name, type, body)       \
    Entry& Entry::name(type value) {           \
        Lock lock(world().mutex);              \
        Node& n = node_at(path_);              \
        body;                                  \
        return *this;                          \
    }

QV_FAKE_SETTER(size, std::uint64_t, n.size = value)
QV_FAKE_SETTER(allocated, std::uint64_t, n.allocated = value)
QV_FAKE_SETTER(last_write, std::uint64_t, n.last_write = value)
QV_FAKE_SETTER(attributes, std::uint32_t, n.attributes |= value)
QV_FAKE_SETTER(reparse, std::uint32_t, (n.attributes |= kAttributeReparsePoint, n.tag = value))
QV_FAKE_SETTER(identity, FileIdentity, n.identity = value)
QV_FAKE_SETTER(link_count, std::uint32_t, n.link_count = value)
QV_FAKE_SETTER(target, OsStringView, n.target = OsString(value))
QV_FAKE_SETTER(open_fails, std::uint32_t, n.open_error = value)
QV_FAKE_SETTER(follow_open_fails, std::uint32_t, n.follow_open_error = value)
QV_FAKE_SETTER(allocation_fails, std::uint32_t, n.allocation_error = value)
QV_FAKE_SETTER(listing_fails, std::uint32_t, n.listing_error = value)
#undef QV_FAKE_SETTER

Entry& Entry::entry_lookup_fails() {
    Lock lock(world().mutex);
    node_at(path_).entry_lookup_error = true;
    return *this;
}

Entry& Entry::listing_breaks(std::size_t after, std::uint32_t code) {
    Lock lock(world().mutex);
    node_at(path_).listing_break = std::make_pair(after, code);
    return *this;
}

Entry& Entry::vanishes_when_listed() {
    Lock lock(world().mutex);
    node_at(path_).vanish = true;
    return *this;
}

Entry add_folder(OsStringView path) {
    Lock lock(world().mutex);
    add(path, true);
    return Entry(normalize(path));
}

Entry add_file(OsStringView path, std::uint64_t size) {
    Lock lock(world().mutex);
    Node& n = add(path, false);
    n.size = size;
    return Entry(normalize(path));
}

// Created as a non-folder node, so add refuses anything below it; attributes are replaced, so a
// folder link carries the directory attribute without being a folder in the tree.
Entry add_link(OsStringView path, OsStringView target, bool folder) {
    Lock lock(world().mutex);
    Node& n = add(path, false);
    n.attributes = kAttributeReparsePoint | (folder ? kAttributeDirectory : 0);
    n.tag = kReparseTagSymlink;
    n.target = OsString(target);
    return Entry(normalize(path));
}

// A junction is likewise a non-folder node that always carries the directory attribute and the
// mount-point tag.
Entry add_junction(OsStringView path, OsStringView target) {
    Lock lock(world().mutex);
    Node& n = add(path, false);
    n.attributes = kAttributeReparsePoint | kAttributeDirectory;
    n.tag = kReparseTagMountPoint;
    n.target = OsString(target);
    return Entry(normalize(path));
}

Entry entry(OsStringView path) {
    Lock lock(world().mutex);
    node_at(path);
    return Entry(normalize(path));
}

bool exists(OsStringView path) {
    Lock lock(world().mutex);
    return world().nodes.count(normalize(path)) > 0;
}

// The root and missing paths answer false. Otherwise the subtree goes and the last component, "b"
// for "/a/b", leaves the parent's children.
bool remove(OsStringView path) {
    Lock lock(world().mutex);
    World& w = world();
    const OsString key = normalize(path);
    if (key == "/" || !w.nodes.count(key)) return false;
    erase_tree(key);
    const auto parent = parent_path(key);
    auto& siblings = w.nodes.at(*parent).children;
    std::erase(siblings, key.substr(key.rfind('/') + 1));
    return true;
}

// Every piece of state goes, hooks and counters included.
void reset() {
    Lock lock(world().mutex);
    world().clear();
}

void on_entry_listed(std::function<void(OsStringView, OsStringView)> hook) {
    Lock lock(world().mutex);
    world().listed_hook = std::move(hook);
}

void on_metadata(std::function<void(OsStringView path)> hook) {
    Lock lock(world().mutex);
    world().metadata_hook = std::move(hook);
}

void on_list_directory(std::function<void(OsStringView folder)> hook) {
    Lock lock(world().mutex);
    world().list_hook = std::move(hook);
}

void set_location_fast_path(bool enabled) {
    Lock lock(world().mutex);
    world().fast_path = enabled;
}

// The root is stored as given; volume_space compares it with paths as text.
void set_volume(OsStringView root, std::uint64_t total, std::uint64_t free) {
    Lock lock(world().mutex);
    world().volumes[OsString(root)] = VolumeSpace{total, free};
}

void set_volume_unavailable(OsStringView root) {
    Lock lock(world().mutex);
    world().volumes[OsString(root)] = std::nullopt;
}

void set_drive_roots(std::vector<OsString> roots) {
    Lock lock(world().mutex);
    world().drive_roots = std::move(roots);
}

// A value sets or replaces the variable; none removes it.
void set_environment(std::string_view name, std::optional<OsString> value) {
    Lock lock(world().mutex);
    auto& env = world().environment;
    if (value) {
        env[std::string(name)] = std::move(*value);
    } else if (auto it = env.find(name); it != env.end()) {
        env.erase(it);
    }
}

void set_trash_failure(std::optional<std::string> text) {
    Lock lock(world().mutex);
    world().trash_failure = std::move(text);
}

void trash_leaves_files(bool leave) {
    Lock lock(world().mutex);
    world().trash_leaves = leave;
}

void set_file_manager_failure(std::optional<std::string> text) {
    Lock lock(world().mutex);
    world().file_manager_failure = std::move(text);
}

void on_trash(std::function<void(OsStringView path)> hook) {
    Lock lock(world().mutex);
    world().trash_hook = std::move(hook);
}

std::vector<OsString> trash_calls() {
    Lock lock(world().mutex);
    return world().trash_log;
}

std::vector<OsString> file_manager_calls() {
    Lock lock(world().mutex);
    return world().file_manager_log;
}

Calls calls() {
    Lock lock(world().mutex);
    return world().counts;
}

std::vector<OsString> metadata_log() {
    Lock lock(world().mutex);
    return world().metadata_paths;
}

std::size_t open_listings() {
    Lock lock(world().mutex);
    return world().listings;
}

// An empty result for codes not listed, which os_error_text and hresult_text both test.
std::string system_message(std::uint32_t code) {
    switch (code) {
        case 2: return "The system cannot find the file specified.";
        case 3: return "The system cannot find the path specified.";
        case 5: return "Access is denied.";
        case 18: return "There are no more files.";
        case 21: return "The device is not ready.";
        case 32: return "The process cannot access the file because it is being used by another process.";
        case 267: return "The directory name is invalid.";
        case 1920: return "The file cannot be accessed by the system.";
        case 1921: return "The name of the file cannot be resolved by the system.";
        default: return {};
    }
}

// Codes that are zero or negative as signed pass unchanged; others take the 0x8007 form from their
// low 16 bits. Code 5 gives "Access is denied. (0x80070005)", and a code with no message gives the
// hex alone.
std::string hresult_text(std::uint32_t code) {
    const std::uint32_t hresult = static_cast<std::int32_t>(code) <= 0 ? code : (0x80070000u | (code & 0xFFFFu));
    // "0x" plus eight hex digits and the terminator fit in 11 characters.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", hresult);
    const std::string message = system_message(code);
    if (message.empty()) return hex;
    return message + " (" + hex + ")";
}

}  // namespace fake

}  // namespace quorvane
