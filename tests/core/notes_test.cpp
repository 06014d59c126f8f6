/*
 * Checks that interning gives each distinct text one stable nonzero id, which maps back to that
 * text, while the empty text gets 0.
 */
#include <gtest/gtest.h>

#include "scanner/notes.hpp"

namespace quorvane {
namespace {

TEST(Notes, InternedTextsRoundTrip) {
    const NoteId a = intern_note("Metadata unavailable");
    const NoteId b = intern_note("Moved to Recycle Bin");
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(intern_note("Metadata unavailable"), a);
    EXPECT_EQ(note_text(b), "Moved to Recycle Bin");
    EXPECT_EQ(intern_note(""), 0);
}

}  // namespace
}  // namespace quorvane
