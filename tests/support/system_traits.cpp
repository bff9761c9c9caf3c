/*
 * Reports what the host system can do by asking or trying: Wine is told apart from Windows by an
 * export of ntdll, while symbolic links and the permissions an entry keeps are each found by
 * trying them on entries inside a TempDir.
 */
#include "support/system_traits.h"

#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kelmora::test {

namespace fs = std::filesystem;

bool running_under_wine()
{
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version, and Windows' own does not.
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

bool symbolic_links_available()
{
    // The probe runs once per process and its answer is cached. Each error_code call resets error,
    // so only the link attempt and is_symlink decide the answer.
    static const bool available = [] {
        const TempDir dir;
        std::error_code error;
        fs::create_directory(dir / "target", error);
        fs::create_directory_symlink(dir / "target", dir / "link", error);
        return !error && fs::is_symlink(dir / "link", error);
    }();
    return available;
}

fs::perms recorded_permissions(fs::perms wanted, fs::file_type type)
{
    const TempDir dir;
    const fs::path probe = dir / "probe";
    if (type == fs::file_type::directory) {
        fs::create_directory(probe);
    } else {
        write_file(probe, "");
    }
    fs::permissions(probe, wanted);
    return fs::status(probe).permissions();
}

} // namespace kelmora::test
