// Listings: a folder's entries as the system lists them or as read-ahead kept them, each one
// measured; held folders, and the walk's own descriptor table.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "platform/linux/linux_fs.hpp"

namespace quorvane {

using linux_fs::device_of;
using linux_fs::is_mount_root;
using linux_fs::kNoFollow;
using linux_fs::kStatxMask;
using linux_fs::PathArg;
using linux_fs::to_allocation;
using linux_fs::to_metadata;
using linux_fs::UniqueFd;

struct Listing {
    UniqueFd fd;
    // The folder's own device: as its parent's listing measured it, or asked for when the first
    // sub-folder needs comparing with it (most folders hold no sub-folders and never pay for it).
    std::optional<std::uint64_t> device;
    // The folder's mount id, asked for only where statx cannot tell a mount's top (kernels before
    // 5.8); none when the system does not tell.
    std::optional<std::optional<std::uint64_t>> mount;
    std::unique_ptr<char[]> buffer;
    std::size_t filled = 0;
    std::size_t position = 0;
    // What read-ahead kept of the folder, when the listing answers from it; the next entry's index.
    ReadFolderHandle handed;
    std::size_t handed_at = 0;
    NextPiece more;             // the folder's further pieces
    bool alongside = false;     // kept in part: the system's listing is read beside the kept entries
    std::size_t listed = 0;     // the system's entries yielded
    std::size_t joined_at = 0;  // joined by a helper: where its first piece begins
    // The kept measurement of the entry yielded last, and its name as yielded.
    const linux_fs::ReadEntry* kept = nullptr;
    const char* kept_name = nullptr;
    int failed = 0;  // the errno its next read answers with
};

namespace {

constexpr std::size_t kListingBuffer = std::size_t{64} * 1024;

ListingHandle listing_of(UniqueFd fd) {
    ListingHandle listing(new Listing);
    listing->fd = std::move(fd);
    return listing;
}

}  // namespace

void ListingCloser::operator()(Listing* listing) const { delete listing; }

namespace {

// A folder that is gone, or is no longer a folder, since it was listed in its parent: the missing
// entity, as for a folder path that leads nowhere on Windows. An empty folder just lists nothing.
SystemError listing_failure(int code) {
    return SystemError{static_cast<std::uint32_t>(code == ENOTDIR ? ENOENT : code)};
}

}  // namespace

SystemResult<ListingHandle> list_directory(OsStringView folder) {
    const PathArg arg(folder);
    if (arg.error()) return listing_failure(arg.error());
    // O_NOFOLLOW: a folder swapped for a link after its check is not entered.
    UniqueFd fd(::openat(arg.dirfd(), arg.name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return listing_failure(errno);
    return listing_of(std::move(fd));
}

std::optional<ListingHandle> open_confirmed_listing(OsStringView folder, std::optional<std::uint64_t> volume) {
    // The resolution location_confirmed makes, opening the folder for reading at its end. Long
    // paths, and any refusal, take the usual way, which gives each case its own answer.
    if (!linux_fs::openat2_takes(folder) || folder.size() >= PATH_MAX) return std::nullopt;
    char path[PATH_MAX];
    std::memcpy(path, folder.data(), folder.size());
    path[folder.size()] = '\0';
    UniqueFd fd(linux_fs::openat2_no_symlinks(AT_FDCWD, path, O_RDONLY | O_DIRECTORY));
    if (!fd) return std::nullopt;
    ListingHandle listing = listing_of(std::move(fd));
    listing->device = volume;
    return listing;
}


// Held folders: what lies below one is reached from its descriptor, never from the root.

void HeldFolderCloser::operator()(HeldFolder* folder) const { delete folder; }

HeldFolderHandle hold_folder(const Listing& listing) {
    if (!listing.fd) return nullptr;
    UniqueFd fd(::fcntl(listing.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd) return nullptr;
    return HeldFolderHandle(new HeldFolder{std::move(fd)});
}

using linux_fs::open_below;

std::optional<ListingHandle> open_confirmed_listing_at(const HeldFolder& base, OsStringView relative,
                                                       std::optional<std::uint64_t> volume) {
    UniqueFd fd(open_below(base.fd.get(), relative, O_RDONLY | O_DIRECTORY));
    if (!fd) return std::nullopt;
    ListingHandle listing = listing_of(std::move(fd));
    listing->device = volume;
    return listing;
}

SystemResult<ListingHandle> list_directory_at(const HeldFolder& base, OsStringView relative) {
    UniqueFd fd(open_below(base.fd.get(), relative, O_RDONLY | O_DIRECTORY));
    if (!fd) return listing_failure(errno);
    return listing_of(std::move(fd));
}

void detach_descriptor_table() {
    // While threads share one descriptor table, every call on a descriptor takes and drops a
    // reference to its file; a thread with a table of its own is spared that on each statx. Only
    // the standard three are copied, so nothing another thread opens or closes is held here.
    // Without the call (older systems) the walk works the same, a little slower.
    (void)::close_range(3, ~0U, CLOSE_RANGE_UNSHARE);
}

namespace {

OsStringView handed_name(const ReadFolder& folder, std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : folder.entries[i - 1].name_end;
    return OsStringView(folder.names + begin, folder.entries[i].name_end - begin);
}

bool same_time(const struct statx_timestamp& a, const struct statx_timestamp& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A kept folder was written by a helper's core and is read by the walk's once, entry after entry:
// its lines are asked for this many entries before the walk reaches them, so their misses overlap.
constexpr std::size_t kPrefetchEntries = 8;

void prefetch_handed(const ReadFolder& folder, std::size_t from, std::size_t to) {
    const auto* begin = reinterpret_cast<const char*>(folder.entries + std::min(from, folder.count));
    const auto* end = reinterpret_cast<const char*>(folder.entries + std::min(to, folder.count));
    for (const char* p = begin; p < end; p += 64) __builtin_prefetch(p);
}

// Whether the open folder is still the one read, with the times it had when the reading began.
bool unchanged_since_read(const Listing& listing, const ReadFolder& folder) {
    constexpr unsigned kIdentity = STATX_INO | STATX_MTIME | STATX_CTIME;
    struct statx now;
    if (::statx(listing.fd.get(), "", AT_EMPTY_PATH, kIdentity, &now) != 0 || (now.stx_mask & kIdentity) != kIdentity) return false;
    return device_of(now) == folder.device && now.stx_ino == folder.inode && same_time(now.stx_ctime, folder.changed) &&
           same_time(now.stx_mtime, folder.modified);
}

void prefetch_names(const ReadFolder& folder) {
    prefetch_handed(folder, 0, kPrefetchEntries);
    for (std::size_t i = 0; i < 256; i += 64) __builtin_prefetch(folder.names + i);
}

// The kept entries end here: the rest is the system's.
void drop_handed(Listing& listing) {
    listing.handed.reset();
    listing.more = nullptr;
}

// The folder's next piece, taken while the folder is still unchanged and where it was to begin
// (where the last one said, or where a joining helper began); else the rest is the system's.
void take_piece(Listing& listing, std::size_t first) {
    ReadFolderHandle piece = listing.more ? listing.more() : nullptr;
    if (!piece || piece->first != first || !unchanged_since_read(listing, *piece)) {
        drop_handed(listing);
        return;
    }
    prefetch_names(*piece);
    listing.handed = std::move(piece);
    listing.handed_at = 0;
}

// The system's own next entry.
ListedEntry next_listed(Listing& listing) {
    for (;;) {
        if (!listing.fd) return {};
        if (listing.failed) {
            ListedEntry out;
            out.kind = ListedEntry::Kind::error;
            out.error = SystemError{static_cast<std::uint32_t>(listing.failed)};
            listing.fd = UniqueFd();
            return out;
        }
        if (listing.position >= listing.filled) {
            // Asked for at the first read: a listing handed what read-ahead kept never needs one.
            if (!listing.buffer) listing.buffer.reset(new char[kListingBuffer]);
            const ssize_t n = ::getdents64(listing.fd.get(), listing.buffer.get(), kListingBuffer);
            if (n <= 0) {
                const int e = errno;
                listing.fd = UniqueFd();
                listing.buffer.reset();
                if (n == 0) return {};
                ListedEntry out;
                out.kind = ListedEntry::Kind::error;
                out.error = SystemError{static_cast<std::uint32_t>(e)};
                return out;
            }
            listing.filled = static_cast<std::size_t>(n);
            listing.position = 0;
        }
        const auto* d = reinterpret_cast<const struct dirent64*>(listing.buffer.get() + listing.position);
        listing.position += d->d_reclen;
        const char* name = d->d_name;
        if (linux_fs::is_dot(name)) continue;
        ++listing.listed;
        ListedEntry out;
        out.kind = ListedEntry::Kind::entry;
        out.name = OsStringView(name, std::strlen(name));
        return out;
    }
}

}  // namespace

bool adopt_read_folder(Listing& listing, ReadFolderHandle folder, NextPiece more) {
    if (!listing.fd || !folder || listing.position != 0 || listing.filled != 0 || folder->first != 0) return false;
    if (!unchanged_since_read(listing, *folder)) return false;
    if (!listing.device) listing.device = folder->device;
    prefetch_names(*folder);
    listing.alongside = !folder->complete;
    listing.more = listing.alongside ? std::move(more) : nullptr;
    listing.handed = std::move(folder);
    listing.handed_at = 0;
    return true;
}

bool join_read_folder(Listing& listing, NextPiece more, std::size_t from) {
    if (!listing.fd || listing.handed || !more || from < listing.listed) return false;
    listing.alongside = true;
    listing.more = std::move(more);
    listing.joined_at = from;
    return true;
}

ListedEntry next_entry(Listing& listing) {
    listing.kept = nullptr;
    if (listing.handed && !listing.alongside) {
        if (listing.handed_at < listing.handed->count) {
            const std::size_t ahead = listing.handed_at + kPrefetchEntries;
            prefetch_handed(*listing.handed, ahead, ahead + 1);
            ListedEntry out;
            out.kind = ListedEntry::Kind::entry;
            out.kept = true;
            const std::size_t i = listing.handed_at++;
            out.name = handed_name(*listing.handed, i);
            listing.kept = &listing.handed->entries[i];
            listing.kept_name = out.name.data();
            return out;
        }
        listing.handed.reset();
        listing.fd = UniqueFd();
        return {};
    }
    ListedEntry out = next_listed(listing);
    if (!listing.handed && listing.more && out.kind == ListedEntry::Kind::entry && listing.listed > listing.joined_at) {
        take_piece(listing, listing.joined_at);
    }
    if (!listing.handed) return out;
    if (out.kind != ListedEntry::Kind::entry) {
        drop_handed(listing);
        return out;
    }
    // The entry's place in the listing: past this piece, the next one is taken where it begins;
    // entries before it are the system's to answer.
    const std::size_t place = listing.listed - 1;
    while (listing.handed && place >= listing.handed->first + listing.handed->count) {
        if (place < listing.handed->next_first) return out;
        if (listing.handed->complete) {
            drop_handed(listing);
        } else {
            take_piece(listing, listing.handed->next_first);
        }
    }
    if (!listing.handed || place < listing.handed->first) return out;
    // Beside the system's listing, a kept entry answers only at its own place: a folder changed
    // since it was read goes on as the system lists it.
    const std::size_t i = place - listing.handed->first;
    if (out.name != handed_name(*listing.handed, i)) {
        drop_handed(listing);
        return out;
    }
    listing.handed_at = i + 1;
    prefetch_handed(*listing.handed, i + kPrefetchEntries, i + kPrefetchEntries + 1);
    out.kept = true;
    listing.kept = &listing.handed->entries[i];
    listing.kept_name = out.name.data();
    return out;
}

bool entry_at_hand(const Listing& listing) {
    if (listing.handed && !listing.alongside) return listing.handed_at < listing.handed->count;
    // The next piece may have to be waited for.
    if (listing.handed && listing.listed >= listing.handed->next_first && !listing.handed->complete) return false;
    if (!listing.handed && listing.more && listing.listed >= listing.joined_at) return false;
    return listing.fd && listing.position < listing.filled;
}

namespace {

// Whether an entry of the listing lies on the folder's own file system. A folder whose device
// cannot be read treats every sub-folder as another file system: the walk then stays out.
bool same_device(Listing& listing, const struct statx& entry) {
    if (!listing.device) {
        struct statx s;
        if (::statx(listing.fd.get(), "", AT_EMPTY_PATH, STATX_TYPE, &s) != 0) return false;
        listing.device = device_of(s);
    }
    return device_of(entry) == *listing.device;
}

// Whether `name` is one this listing handed out and still holds: the system's own, in the buffer
// and ended there by its zero, so it goes to the call as it stands.
bool held_by(const Listing& listing, OsStringView name) {
    if (!listing.buffer) return false;
    const auto begin = reinterpret_cast<std::uintptr_t>(listing.buffer.get());
    const auto at = reinterpret_cast<std::uintptr_t>(name.data());
    return at >= begin && at + name.size() < begin + listing.filled && name.data()[name.size()] == '\0';
}

}  // namespace

namespace {

// One entry measured from statx's answer about it.
MeasuredEntry measured(Listing& listing, OsStringView name, const struct statx& s);

// The entry the kept listing yielded last, when `name` is its name as it yielded it.
const linux_fs::ReadEntry* handed_entry(const Listing& listing, OsStringView name) {
    return listing.kept && listing.kept_name == name.data() ? listing.kept : nullptr;
}

}  // namespace

MeasuredEntry measure_entry(Listing& listing, OsStringView name) {
    MeasuredEntry out;
    if (const linux_fs::ReadEntry* kept = handed_entry(listing, name)) {
        if (kept->error) {
            out.metadata = SystemError{static_cast<std::uint32_t>(kept->error)};
            return out;
        }
        // Made where it stays: a copy of it would read back in wide pieces what was just written
        // field by field, and stall on every piece.
        const struct statx from_kept = linux_fs::measured_of(*kept);
        return measured(listing, name, from_kept);
    }
    struct statx s;
    char copy[NAME_MAX + 1];
    const char* c_name = name.data();
    if (!listing.fd || !held_by(listing, name)) {
        if (!listing.fd || name.size() > NAME_MAX || name.find('\0') != OsStringView::npos || name.find('/') != OsStringView::npos) {
            out.metadata = SystemError{static_cast<std::uint32_t>(listing.fd ? EINVAL : EBADF)};
            return out;
        }
        std::memcpy(copy, name.data(), name.size());
        copy[name.size()] = '\0';
        c_name = copy;
    }
    if (::statx(listing.fd.get(), c_name, kNoFollow, kStatxMask, &s) != 0) {
        out.metadata = SystemError{static_cast<std::uint32_t>(errno)};
        return out;
    }
    return measured(listing, name, s);
}

namespace {

// Whether an entry lies on another mount than its folder by mount ids: where statx cannot tell a
// mount's top, a bind mount of the folder's own file system, or a file mounted over a file, shows
// in nothing else.
bool other_mount(Listing& listing, OsStringView name) {
    if (!listing.mount) listing.mount = linux_fs::mount_id_of(listing.fd.get());
    if (!*listing.mount || name.size() > NAME_MAX) return false;
    char c_name[NAME_MAX + 1];
    std::memcpy(c_name, name.data(), name.size());
    c_name[name.size()] = '\0';
    const std::optional<std::uint64_t> id = linux_fs::mount_id_at(listing.fd.get(), c_name);
    return id && *id != **listing.mount;
}

MeasuredEntry measured(Listing& listing, OsStringView name, const struct statx& s) {
    MeasuredEntry out;
    // Another file system met inside this folder is a mounted folder: the walk does not enter it.
    // Devices are compared for folders only: an overlay may report its files' devices from the
    // layers below it.
    const bool folder = S_ISDIR(s.stx_mode);
    const bool mounted = !S_ISLNK(s.stx_mode) && (is_mount_root(s) || (folder && !same_device(listing, s)) ||
                                                  (!linux_fs::knows_mount_root(s) && other_mount(listing, name)));
    const EntryMetadata metadata = to_metadata(s, mounted);
    out.metadata = metadata;
    out.link_count = s.stx_nlink;
    out.volume = device_of(s);
    if (!(metadata.attributes & (kAttributeDirectory | kLocationMask))) out.allocation = to_allocation(s);
    return out;
}

}  // namespace


}  // namespace quorvane
