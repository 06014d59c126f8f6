// A scan's item tree in memory, and the plain copies of its items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.hpp"
#include "scanner/notes.hpp"

namespace quorvane {

// The plain copy of one item, as it leaves a scan's lock and as the item JSON is written from.
struct ScanItem {
    std::uint64_t id = 0;
    std::optional<std::uint64_t> parent;
    std::string name;
    std::string path;
    bool directory = false;
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    std::uint64_t files = 0;
    std::optional<std::string> note;
    std::uint64_t modified = 0;
    std::vector<std::uint64_t> children;  // always empty in summaries
    OsString os_path;
    std::optional<FileIdentity> identity;
};

// What the walk knows of a new entry when it adds it.
struct NewItem {
    std::uint64_t parent = 0;
    OsStringView name;  // exactly as the system gave it
    bool directory = false;
    std::uint64_t logical = 0;
    std::uint64_t allocated = 0;
    std::uint64_t files = 0;
    NoteId note = 0;
    std::uint64_t modified = 0;
    std::optional<FileIdentity> identity;
};

// A scan's item tree, compact: about 56 bytes per item plus its name's bytes. Names are kept as the
// system gave them in an arena; paths are derived from the parent chain when asked; children are
// linked through sibling indices so a folder holds no list of its own. Storage grows in fixed
// chunks, so adding never copies what is already there.
class ItemStore {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Starts the store with the root item (id 0).
    void reset_root(OsString root_os_path, std::string root_name, std::uint64_t modified);

    std::uint64_t size() const { return count_; }
    // The memory the records and names take: whole table chunks.
    std::size_t table_bytes() const { return (chunks_.size() + name_chunks_.size()) * kTableBytes; }
    bool contains(std::uint64_t id) const { return id < count_; }
    // Changes with every change of the tree (every call below that writes), so what was derived
    // from it can be kept while it stays the same.
    std::uint64_t generation() const { return generation_; }

    // Appends an item as the last child of its parent and adds its sizes to every ancestor
    // (saturating sums, plain addition of file counts). Returns the new id.
    std::uint64_t add(const NewItem& item);
    // Appends items of one folder in order, as add() would one by one; the ids follow each other
    // from the one returned.
    std::uint64_t add_children(std::span<const NewItem> items);

    std::optional<std::uint64_t> parent(std::uint64_t id) const {
        const std::uint32_t p = rec(id).parent;
        return p == kNone ? std::nullopt : std::optional<std::uint64_t>(p);
    }
    bool is_directory(std::uint64_t id) const { return rec(id).flags & kDirectory; }
    std::uint64_t logical(std::uint64_t id) const { return rec(id).logical; }
    std::uint64_t allocated(std::uint64_t id) const { return rec(id).allocated; }
    std::uint64_t files(std::uint64_t id) const { return rec(id).files; }
    std::uint64_t modified(std::uint64_t id) const { return rec(id).modified; }
    NoteId note(std::uint64_t id) const { return rec(id).note; }
    std::optional<FileIdentity> identity(std::uint64_t id) const;

    // The name as the system gave it (the root's is its display name).
    OsStringView os_name(std::uint64_t id) const;
    std::string display_name(std::uint64_t id) const;
    OsString os_path(std::uint64_t id) const;
    std::string display_path(std::uint64_t id) const;

    // Children in the order they were added.
    template <class F>
    void for_each_child(std::uint64_t folder, F&& f) const {
        if (!(rec(folder).flags & kDirectory)) return;
        for (std::uint32_t c = rec(folder).u.kids.first; c != kNone; c = rec(c).next_sibling) f(std::uint64_t{c});
    }
    std::vector<std::uint64_t> children(std::uint64_t folder) const;
    std::uint64_t child_count(std::uint64_t folder) const;

    // Changes made by recycling.
    void set_note(std::uint64_t id, NoteId note) {
        rec(id).note = note;
        ++generation_;
    }
    void set_sizes(std::uint64_t id, std::uint64_t logical, std::uint64_t allocated, std::uint64_t files);
    // Takes a child out of its parent's child list; false when it was not there.
    bool unlink_child(std::uint64_t id);
    // Takes a file out of the tree: out of its parent's child list, and its sizes and file count out
    // of every ancestor's sums (each stops at 0, as a saturated sum may hold less than its parts).
    // The record keeps its name and file count, with sizes 0, so its id still names it. False, with
    // the sums untouched, when it was in no child list.
    bool remove_file(std::uint64_t id);

    ScanItem summary(std::uint64_t id) const;

private:
    static constexpr std::uint8_t kDirectory = 1;
    static constexpr std::uint8_t kHasIdentity = 2;
    // Each chunk fills one 2 MiB region, the unit in which the platform hands out table memory.
    static constexpr std::size_t kTableBytes = std::size_t{2} << 20;
    static constexpr std::size_t kChunkItems = kTableBytes / 56;
    static constexpr std::size_t kNameChunk = kTableBytes / sizeof(OsChar);

    struct Record {
        std::uint64_t logical;
        std::uint64_t allocated;
        std::uint64_t modified;
        union {
            struct { std::uint32_t first, last; } kids;  // folders
            std::uint64_t file_index;                    // files with an identity
        } u;
        std::uint64_t name;  // arena offset << 16 | length
        std::uint32_t files;
        std::uint32_t parent;
        std::uint32_t next_sibling;
        std::uint16_t volume;
        std::uint8_t flags;
        NoteId note;
    };
    static_assert(sizeof(Record) == 56 && kChunkItems * sizeof(Record) <= kTableBytes);
    static_assert(std::is_trivially_copyable_v<Record>);

    Record& rec(std::uint64_t id) { return chunks_[id / kChunkItems][id % kChunkItems]; }
    const Record& rec(std::uint64_t id) const { return chunks_[id / kChunkItems][id % kChunkItems]; }
    Record& append_record();
    void append_child(const NewItem& item);  // record and sibling link; no sums
    std::uint64_t store_name(OsStringView name);
    std::uint16_t volume_index(std::uint64_t serial);

    struct ChunkRelease {
        void operator()(void* p) const { release_table_memory(p, kTableBytes); }
    };
    template <class T>
    using Chunk = std::unique_ptr<T[], ChunkRelease>;
    template <class T>
    static Chunk<T> new_chunk() { return Chunk<T>(static_cast<T*>(allocate_table_memory(kTableBytes))); }

    std::vector<Chunk<Record>> chunks_;
    std::uint64_t count_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<Chunk<OsChar>> name_chunks_;
    std::size_t name_used_ = kNameChunk;  // bytes used in the last name chunk
    std::vector<std::uint64_t> volumes_;
    // The folder items are added to and its ancestors up to the root, kept from one add to the
    // next: entries arrive folder by folder, and with the records at hand the ancestors' lines are
    // fetched side by side instead of one parent link after another.
    std::uint32_t chain_folder_ = kNone;
    std::vector<Record*> chain_;
    OsString root_os_path_;
    std::string root_name_;
    std::string root_display_path_;
};

}  // namespace quorvane
