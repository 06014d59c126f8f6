/*
 * Interns note texts in one process-wide table of up to 255 texts, where 0 means none, so that
 * items store a one-byte NoteId. Interning holds a mutex and searches linearly, so a repeated text
 * gets its old id. Lookups take no lock and read the stored pointers atomically.
 */
#include "scanner/notes.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

struct NoteTable {
    std::mutex mutex;
    std::array<std::atomic<const std::string*>, 256> texts{};
    std::size_t count = 1;  // 0 is "no note"
};

NoteTable& notes() {
    // Neither the table nor its strings are ever freed, so views returned by note_text stay valid.
    static NoteTable* table = new NoteTable();  // lives for the whole process
    return *table;
}

}  // namespace

NoteId intern_note(std::string_view text) {
    if (text.empty()) return 0;
    NoteTable& t = notes();
    std::lock_guard<std::mutex> hold(t.mutex);
    for (std::size_t i = 1; i < t.count; ++i) {
        if (*t.texts[i].load(std::memory_order_relaxed) == text) return static_cast<NoteId>(i);
    }
    if (t.count >= t.texts.size()) throw std::length_error("too many distinct notes");
    // The release store pairs with the acquire load in note_text, so a reader that sees the
    // pointer also sees the whole string.
    t.texts[t.count].store(new std::string(text), std::memory_order_release);
    return static_cast<NoteId>(t.count++);
}

std::string_view note_text(NoteId id) {
    if (id == 0) return {};
    const std::string* s = notes().texts[id].load(std::memory_order_acquire);
    return s ? std::string_view(*s) : std::string_view();
}

}  // namespace quorvane
