// kelmora that stops at a chosen point of an installation and waits there to be killed, so that a
// test can end it with SIGKILL exactly there. KELMORA_PAUSE_AT names the point:
//   download    the archive's partial download is opened in the download folder
//   cleaning    the second old entry is about to leave the client folder
//   extraction  the third new file is about to be written in the client folder
//   version     version.txt is about to be replaced
//   record      the new installation record is about to be written beside the journal
//   adopting    the new installation record is about to replace the old one
//   settings    the settings that record the new version are about to be replaced
//   finishing   the old client's entries are being removed
//   idle        the command has ended
// On reaching it, "paused at {point}" goes to standard error.

#include "commands.h"
#include "fs/files.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelmora::files::Operation;

[[noreturn]] void pause_here(const std::string& point)
{
    std::fprintf(stderr, "paused at %s\n", point.c_str());
    std::fflush(stderr);
    for (;;) {
        ::pause();
    }
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0;
}

bool inside_client(const fs::path& path)
{
    for (fs::path folder = path.parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        if (folder.filename() == "client") {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    const char* variable = std::getenv("KELMORA_PAUSE_AT");
    const std::string point = variable ? variable : "";
    auto moves = std::make_shared<std::atomic<int>>(0);
    auto writes = std::make_shared<std::atomic<int>>(0);
    auto version_written = std::make_shared<std::atomic<bool>>(false);
    kelmora::files::set_fault_hook_for_testing([=](Operation operation, const fs::path& path) -> std::error_code {
        const std::string name = path.filename().string();
        if (point == "download" && operation == Operation::open_for_writing && path.extension() == ".part") {
            pause_here(point);
        }
        if (point == "cleaning" && operation == Operation::rename && path.parent_path().filename() == "client" &&
            ++*moves == 2) {
            pause_here(point);
        }
        if (point == "extraction" && operation == Operation::open_for_writing && inside_client(path) &&
            ++*writes == 3) {
            pause_here(point);
        }
        if (operation == Operation::rename && starts_with(name, "version.txt.tmp-")) {
            if (point == "version") {
                pause_here(point);
            }
            version_written->store(true);
        }
        if (point == "record" && operation == Operation::rename &&
            starts_with(name, "install_record.pending.json.tmp-")) {
            pause_here(point);
        }
        if (point == "adopting" && operation == Operation::rename && name == "install_record.pending.json") {
            pause_here(point);
        }
        if (point == "settings" && operation == Operation::rename && version_written->load() &&
            starts_with(name, "launcher_config.json.tmp-")) {
            pause_here(point);
        }
        if (point == "finishing" && operation == Operation::remove &&
            path.string().find("/previous_client/") != std::string::npos) {
            pause_here(point);
        }
        return {};
    });
    const int status = kelmora::cli::run_program(argc, argv);
    if (point == "idle") {
        std::fflush(stdout);
        pause_here(point);
    }
    return status;
}
