#include "base/failure_note.h"

#include "base/console.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace kelmora {

namespace {

// Longer reasons are cut at a character's boundary: a reason is a line for the player.
constexpr std::size_t note_capacity = 4096;

// A fixed buffer rather than a string: a thread-local object with a destructor is not safe with
// mingw-w64's runtime, which frees a thread's storage before it runs the thread's destructors, so
// the string's destructor freed a pointer read from freed memory when a job's thread ended.
struct Note
{
    std::array<char, note_capacity> bytes;
    std::size_t size;
};

Note& thread_note()
{
    thread_local Note note{};
    return note;
}

} // namespace

void report_failure(std::string_view context, std::string_view reason)
{
    console_line(std::string(context) + ": " + std::string(reason));
    note_failure(std::string(reason));
}

void note_failure(std::string reason)
{
    Note& note = thread_note();
    std::size_t size = std::min(reason.size(), note_capacity);
    if (size < reason.size()) {
        // Not inside a UTF-8 sequence: back to the start of the character that does not fit.
        while (size > 0 && (static_cast<unsigned char>(reason[size]) & 0xC0U) == 0x80U) {
            --size;
        }
    }
    std::memcpy(note.bytes.data(), reason.data(), size);
    note.size = size;
}

std::string noted_failure()
{
    const Note& note = thread_note();
    return {note.bytes.data(), note.size};
}

void clear_noted_failure()
{
    thread_note().size = 0;
}

} // namespace kelmora
