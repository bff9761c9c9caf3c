#include "base/failure_note.h"

#include "base/console.h"

#include <utility>

namespace kelmora {

namespace {

std::string& thread_note()
{
    thread_local std::string note;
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
    thread_note() = std::move(reason);
}

std::string noted_failure()
{
    return thread_note();
}

void clear_noted_failure()
{
    thread_note().clear();
}

} // namespace kelmora
