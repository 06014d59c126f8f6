// The texts items carry as notes, kept once per process.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane {

// Notes are few fixed texts, so items keep a one-byte index into this process-wide table.
// Index 0 means "no note".
using NoteId = std::uint8_t;
NoteId intern_note(std::string_view text);
std::string_view note_text(NoteId id);  // "" for 0

}  // namespace quorvane
