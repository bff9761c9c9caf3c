#include "base/failure_note.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace kelmora {
namespace {

// Each thread has its own note, and a thread that ends with a long note (longer than any
// small-string buffer) ends cleanly: on Windows the runtime once freed such a note through freed
// memory as the thread ended, which corrupted the launcher's heap after its jobs.
TEST(FailureNote, EachThreadKeepsItsOwnNoteAndEndsCleanlyWithIt)
{
    note_failure("the main thread's reason");
    for (int round = 0; round < 64; ++round) {
        const std::string reason =
            "could not reach http://127.0.0.1/" + std::string(200, 'x') + "/" + std::to_string(round);
        std::string seen;
        std::thread([&] {
            seen = noted_failure() + "|";
            note_failure(reason);
            seen += noted_failure();
        }).join();
        EXPECT_EQ(seen, "|" + reason);
    }
    EXPECT_EQ(noted_failure(), "the main thread's reason");
    clear_noted_failure();
    EXPECT_EQ(noted_failure(), "");
}

TEST(FailureNote, AVeryLongReasonIsKeptUpToTheLastWholeCharacterThatFits)
{
    const struct
    {
        const char* name;
        std::string reason;
        std::string kept;
    } cases[] = {
        {"fits exactly", std::string(4096, 'a'), std::string(4096, 'a')},
        {"longer", std::string(5000, 'a'), std::string(4096, 'a')},
        {"a two-byte character across the end", std::string(4095, 'a') + "\xC3\xA9", std::string(4095, 'a')},
        {"a four-byte character across the end", std::string(4094, 'a') + "\xF0\x9F\x98\x80", std::string(4094, 'a')},
    };
    for (const auto& c : cases) {
        note_failure(c.reason);
        EXPECT_EQ(noted_failure(), c.kept) << c.name;
    }
    clear_noted_failure();
}

} // namespace
} // namespace kelmora
