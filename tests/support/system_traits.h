#pragma once

// What the system the tests run on can do, so that a test derives its expectation from it (or
// skips, saying why) instead of assuming Linux.

#include <filesystem>

namespace kelmora::test {

// True when the tests run under Wine rather than on Windows itself.
bool running_under_wine();
// Why a test of a refused certificate skips there.
inline constexpr const char* wine_trusts_any_certificate =
    "Wine's Schannel does not check certificates: it accepts an untrusted one";

// True when this process can create symbolic links (Linux; Windows in developer mode; not Wine).
bool symbolic_links_available();
// Why a test that needs them skips without them.
inline constexpr const char* no_symbolic_links =
    "this system cannot create symbolic links (Wine never can; Windows only in developer mode or as administrator)";

// The permissions an entry shows after being given `wanted`: `wanted` itself on POSIX systems; on
// Windows, which records only whether a file is read-only, what that becomes.
std::filesystem::perms recorded_permissions(std::filesystem::perms wanted,
                                            std::filesystem::file_type type = std::filesystem::file_type::regular);

} // namespace kelmora::test
