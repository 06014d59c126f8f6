/*
 * Keeps a scan's item tree as 56-byte records in chunks of table memory, with names packed into a
 * separate arena of chunks. reset_root must come first: it frees everything and appends record 0,
 * the root. Each add appends a record, stores its name, links it as the last child of its parent,
 * and folds its sizes into every ancestor. Paths are rebuilt on demand by following parent links
 * up to the root. Each call that changes the tree bumps generation_, and summary copies one record
 * into a plain ScanItem.
 */
#include "scanner/item_store.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "scanner/saturating.hpp"

namespace quorvane {

void ItemStore::reset_root(OsString root_os_path, std::string root_name, std::uint64_t modified) {
    chunks_.clear();
    name_chunks_.clear();
    // Marked full so that the first stored name opens a chunk, since name_chunks_ is now empty.
    name_used_ = kNameChunk;
    volumes_.clear();
    // The cached ancestor chain points into the chunks just freed, so it is dropped along with
    // them.
    chain_folder_ = kNone;
    chain_.clear();
    count_ = 0;
    ++generation_;
    root_display_path_ = os_to_display(root_os_path);
    root_os_path_ = std::move(root_os_path);
    root_name_ = std::move(root_name);
    Record& r = append_record();
    r = Record{};
    r.modified = modified;
    // The root is a folder with no children yet; a parent of kNone is what makes parent() answer
    // nothing for it.
    r.u.kids = {kNone, kNone};
    r.parent = kNone;
    r.next_sibling = kNone;
    r.flags = kDirectory;
}

ItemStore::Record& ItemStore::append_record() {
    // Parent and sibling links are 32-bit, and kNone is reserved to mean no item, so ids must stay
    // below it.
    if (count_ >= kNone) throw std::length_error("scan too large");
    // A chunk is opened exactly when count_ reaches a multiple of kChunkItems: with 2 MiB / 56 =
    // 37449 records a chunk, id 37449 becomes index 0 of chunk 1.
    if (count_ % kChunkItems == 0) chunks_.push_back(new_chunk<Record>());
    // Three quarters full: the next chunk is asked for early, so it is ready when this one is full.
    if (count_ % kChunkItems == kChunkItems / 4 * 3) prepare_table_memory(kTableBytes);
    return rec(count_++);
}

std::uint64_t ItemStore::store_name(OsStringView name) {
    // The length must fit the 16 low bits of the packed value, so a longer name is cut to 65535
    // characters.
    const std::size_t len = std::min<std::size_t>(name.size(), 0xFFFF);
    if (len > kNameChunk) throw std::length_error("name too long");
    // A name that does not fit in what is left of the chunk starts a new one, and the tail is left
    // unused, so no name ever spans two chunks; os_name relies on this.
    if (name_used_ + len > kNameChunk) {
        name_chunks_.push_back(new_chunk<OsChar>());
        name_used_ = 0;
    }
    // The offset counts characters across all chunks: the chunk number times kNameChunk plus the
    // position in the last chunk.
    const std::uint64_t offset = (name_chunks_.size() - 1) * kNameChunk + name_used_;
    std::memcpy(name_chunks_.back().get() + name_used_, name.data(), len * sizeof(OsChar));
    constexpr std::size_t kEarly = kNameChunk / 4 * 3;
    // Fires once per chunk, for the name that crosses the three-quarter mark.
    if (name_used_ <= kEarly && name_used_ + len > kEarly) prepare_table_memory(kTableBytes);
    name_used_ += len;
    // For example, offset 5 and length 3 pack to 5 << 16 | 3 = 327683.
    return offset << 16 | len;
}

// Finds a serial by linear search, or appends it; the index must fit the record's 16-bit volume
// field.
std::uint16_t ItemStore::volume_index(std::uint64_t serial) {
    for (std::size_t i = 0; i < volumes_.size(); ++i) {
        if (volumes_[i] == serial) return static_cast<std::uint16_t>(i);
    }
    if (volumes_.size() > 0xFFFF) throw std::length_error("too many volumes");
    volumes_.push_back(serial);
    return static_cast<std::uint16_t>(volumes_.size() - 1);
}

std::uint64_t ItemStore::add(const NewItem& item) { return add_children(std::span<const NewItem>(&item, 1)); }

std::uint64_t ItemStore::add_children(std::span<const NewItem> items) {
    const std::uint64_t first = count_;
    // An empty span changes nothing and does not bump the generation.
    if (items.empty()) return first;
    ++generation_;
    const std::uint64_t parent = items.front().parent;
    // The items' sums reach the ancestors once; what was appended reaches them even when a later
    // item fails, so the tree never holds an item its ancestors do not count. Items that add
    // nothing (empty folders) leave the ancestors alone: a chain of folders costs its length.
    std::uint64_t logical = 0, allocated = 0;
    std::uint32_t files = 0;
    auto count_in_ancestors = [&] {
        if (logical == 0 && allocated == 0 && files == 0) return;
        // The chain is rebuilt only when the parent differs from the cached folder. The cache is
        // marked invalid first, so an allocation failure while rebuilding leaves no half-built
        // chain behind.
        if (chain_folder_ != parent) {
            chain_folder_ = kNone;
            chain_.clear();
            // Climbs from the parent to the root, whose parent is kNone.
            for (std::uint32_t a = static_cast<std::uint32_t>(parent); a != kNone; a = rec(a).parent) chain_.push_back(&rec(a));
            chain_folder_ = static_cast<std::uint32_t>(parent);
        }
        for (Record* ar : chain_) {
            ar->logical = saturating_add(ar->logical, logical);
            ar->allocated = saturating_add(ar->allocated, allocated);
            ar->files += files;
        }
    };
    try {
        for (const NewItem& item : items) {
            // Items that were appended before a mismatched parent stay in the tree and are still
            // counted by the catch below.
            if (item.parent != parent) throw std::invalid_argument("items of different folders");
            append_child(item);
            logical = saturating_add(logical, item.logical);
            allocated = saturating_add(allocated, item.allocated);
            files += static_cast<std::uint32_t>(item.files);
        }
    } catch (...) {
        count_in_ancestors();
        throw;
    }
    count_in_ancestors();
    // The next add comes after the walk's next system calls, which push these lines out of the
    // cache; asking for them now hides that miss behind the calls.
    if (count_ % kChunkItems != 0) __builtin_prefetch(&rec(count_), 1);
    if (name_used_ < kNameChunk) __builtin_prefetch(name_chunks_.back().get() + name_used_, 1);
    return first;
}

void ItemStore::append_child(const NewItem& item) {
    const std::uint64_t id = count_;
    // The name and volume are stored before the record is appended, so if either throws, no
    // half-linked record is left.
    const std::uint64_t name = store_name(item.name);
    const bool with_identity = !item.directory && item.identity;
    const std::uint16_t volume = with_identity ? volume_index(item.identity->volume_serial) : 0;
    // Filled in place, field by field: a record built aside and copied in is read back in pieces
    // wider than they were written, which stalls the copy.
    Record& r = append_record();
    r.logical = item.logical;
    r.allocated = item.allocated;
    r.modified = item.modified;
    r.name = name;
    r.files = static_cast<std::uint32_t>(item.files);
    r.parent = static_cast<std::uint32_t>(item.parent);
    r.next_sibling = kNone;
    r.volume = volume;
    r.note = item.note;
    // Which member of the union is live depends on the flags: kids for folders, file_index for
    // files with an identity.
    if (item.directory) {
        r.flags = kDirectory;
        r.u.kids = {kNone, kNone};
    } else if (with_identity) {
        r.flags = kHasIdentity;
        r.u.file_index = item.identity->file_index;
    } else {
        r.flags = 0;
        r.u.file_index = 0;
    }
    // The parent must be a folder record, because for a file the union holds file_index. Keeping
    // the last child makes appending constant time: with kids {4, 7}, adding 9 sets record 7's
    // next_sibling and last to 9.
    Record& p = rec(item.parent);
    if (p.u.kids.last == kNone) {
        p.u.kids.first = static_cast<std::uint32_t>(id);
    } else {
        rec(p.u.kids.last).next_sibling = static_cast<std::uint32_t>(id);
    }
    p.u.kids.last = static_cast<std::uint32_t>(id);
}

std::optional<FileIdentity> ItemStore::identity(std::uint64_t id) const {
    const Record& r = rec(id);
    if (!(r.flags & kHasIdentity)) return std::nullopt;
    // The record stores only the volume's index; it is mapped back to the serial here.
    return FileIdentity{volumes_[r.volume], r.u.file_index};
}

// Only this record changes; the ancestors' sums are not adjusted.
void ItemStore::set_sizes(std::uint64_t id, std::uint64_t logical, std::uint64_t allocated, std::uint64_t files) {
    ++generation_;
    Record& r = rec(id);
    r.logical = logical;
    r.allocated = allocated;
    r.files = static_cast<std::uint32_t>(files);
}

bool ItemStore::unlink_child(std::uint64_t id) {
    ++generation_;
    const std::uint32_t p = rec(id).parent;
    // The root has no parent and cannot be unlinked; the generation is bumped even so.
    if (p == kNone) return false;
    Record& pr = rec(p);
    std::uint32_t prev = kNone;
    // For children 3 → 5 → 8, removing 8 leaves prev at 5, so 5's next_sibling becomes kNone and
    // last becomes 5.
    for (std::uint32_t c = pr.u.kids.first; c != kNone; prev = c, c = rec(c).next_sibling) {
        if (c != id) continue;
        const std::uint32_t next = rec(c).next_sibling;
        if (prev == kNone) pr.u.kids.first = next; else rec(prev).next_sibling = next;
        if (pr.u.kids.last == c) pr.u.kids.last = prev;
        rec(c).next_sibling = kNone;
        return true;
    }
    return false;
}

bool ItemStore::remove_file(std::uint64_t id) {
    ++generation_;
    if (!unlink_child(id)) return false;
    Record& r = rec(id);
    // unlink_child leaves the parent link intact, so the walk up still finds every ancestor.
    for (std::uint32_t a = r.parent; a != kNone; a = rec(a).parent) {
        Record& ar = rec(a);
        ar.logical = saturating_sub(ar.logical, r.logical);
        ar.allocated = saturating_sub(ar.allocated, r.allocated);
        ar.files = static_cast<std::uint32_t>(saturating_sub(ar.files, r.files));
    }
    r.logical = 0;
    r.allocated = 0;
    return true;
}

OsStringView ItemStore::os_name(std::uint64_t id) const {
    // The root's name is not in the arena, so its OS name is empty.
    if (id == 0) return {};
    const std::uint64_t packed = rec(id).name;
    const std::uint64_t offset = packed >> 16;
    return OsStringView(name_chunks_[offset / kNameChunk].get() + offset % kNameChunk, packed & 0xFFFF);
}

std::string ItemStore::display_name(std::uint64_t id) const {
    if (id == 0) return root_name_;
    return os_to_display(os_name(id));
}

OsString ItemStore::os_path(std::uint64_t id) const {
    if (id == 0) return root_os_path_;
    // Collect the chain bottom-up, then join top-down.
    OsStringView parts[64];
    std::vector<OsStringView> deep;
    std::size_t n = 0;
    std::size_t length = root_os_path_.size();
    for (std::uint64_t a = id; a != 0; a = rec(a).parent) {
        const OsStringView name = os_name(a);
        // Reserves one separator per level, so the result is allocated once.
        length += name.size() + 1;
        if (n < 64) parts[n] = name; else deep.push_back(name);
        ++n;
    }
    OsString out;
    out.reserve(length);
    out = root_os_path_;
    for (std::size_t i = n; i-- > 0;) {
        const OsStringView name = i < 64 ? parts[i] : deep[i - 64];
        // A root that already ends in the separator gets no second one before the first name.
        if (out.empty() || out.back() != kSeparator) out.push_back(kSeparator);
        out.append(name);
    }
    return out;
}

std::string ItemStore::display_path(std::uint64_t id) const {
    if (id == 0) return root_display_path_;
    return os_to_display(os_path(id));
}

std::vector<std::uint64_t> ItemStore::children(std::uint64_t folder) const {
    std::vector<std::uint64_t> out;
    for_each_child(folder, [&](std::uint64_t c) { out.push_back(c); });
    return out;
}

std::uint64_t ItemStore::child_count(std::uint64_t folder) const {
    std::uint64_t n = 0;
    for_each_child(folder, [&](std::uint64_t) { ++n; });
    return n;
}

ScanItem ItemStore::summary(std::uint64_t id) const {
    const Record& r = rec(id);
    ScanItem s;
    s.id = id;
    s.parent = parent(id);
    s.name = display_name(id);
    // The OS path is built once and the display path is derived from it, instead of display_path
    // walking the chain a second time.
    s.os_path = os_path(id);
    s.path = id == 0 ? root_display_path_ : os_to_display(s.os_path);
    s.directory = r.flags & kDirectory;
    s.logical = r.logical;
    s.allocated = r.allocated;
    s.files = r.files;
    if (r.note) s.note = std::string(note_text(r.note));
    s.modified = r.modified;
    s.identity = identity(id);
    return s;
}

}  // namespace quorvane
