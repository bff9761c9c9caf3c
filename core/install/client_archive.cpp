#include "install/client_archive.h"

#include "archive/zip_reader.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/disk_names.h"
#include "base/errors.h"
#include "files/protected_names.h"
#include "files/time_stamps.h"
#include "files/tree_operations.h"
#include "fs/files.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace kelmora {

namespace {

// One entry of the archive that the extraction writes.
struct Task
{
    const ZipEntry* entry = nullptr;
    std::string name;        // the relative name, "/" separators, as the warnings show it
    std::string destination; // inside the client folder
};

std::vector<Task> plan_extraction(const ZipReader& reader,
                                  const std::string& client_dir,
                                  const std::vector<std::string>& protected_list,
                                  bool first_install)
{
    std::vector<std::string> names;
    names.reserve(reader.entries().size());
    for (const auto& entry : reader.entries()) {
        names.push_back(entry.name);
    }
    const std::string prefix = common_top_folder(names);

    std::vector<Task> tasks;
    tasks.reserve(reader.entries().size());
    for (const auto& entry : reader.entries()) {
        if (entry.name.size() <= prefix.size()) {
            continue; // the common folder's own entry
        }
        std::string relative = entry.name.substr(prefix.size());
        const auto components = entry_components(relative);
        if (!components) {
            continue; // it would leave the client folder
        }
        // Protection looks at the top-level folder the entry actually lands in, so that neither
        // "conf\options.ini" nor "./conf/options.ini" slips into a protected folder.
        if (!first_install && is_protected_name(protected_list, components->front())) {
            continue;
        }
        std::string destination = client_dir;
        for (const auto& component : *components) {
            destination = platform::join_path(destination, component);
        }
        tasks.push_back(Task{&entry, std::move(relative), std::move(destination)});
    }
    return tasks;
}

std::string fold_case(std::string text)
{
    for (char& c : text) {
        c = ascii_lower(c);
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

// True when writing the tasks in another order could give another result: the same file twice,
// or a file where another task needs a folder. Names are compared without regard to case, as a
// Windows file system would.
bool tasks_collide(const std::vector<Task>& tasks, const std::string& client_dir)
{
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    for (const auto& task : tasks) {
        const std::string key = fold_case(task.destination.substr(client_dir.size()));
        for (std::size_t slash = key.find('/', 1); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            folders.insert(key.substr(0, slash));
        }
        if (task.entry->is_folder) {
            folders.insert(key);
        } else if (!files.insert(key).second) {
            return true;
        }
    }
    return std::any_of(files.begin(), files.end(), [&](const std::string& file) { return folders.count(file) != 0; });
}

// Writes one task's file; the reason when it could not be written.
std::optional<std::string> write_task(const ZipReader& reader, const Task& task)
{
    try {
        reader.extract_to_file(*task.entry, task.destination);
        return std::nullopt;
    } catch (const EntryWriteError& error) {
        if (!files::is_access_denied(error.code())) {
            return error.what();
        }
    } catch (const ArchiveError& error) {
        return error.what();
    }

    // Access denied: the file is in use or read-only. Move it aside and write the new one.
    const fs::path target = platform::to_path(task.destination);
    if (!files::entry_exists(target)) {
        return "permission denied";
    }
    const std::string aside =
        task.destination + std::string(disk_names::moved_aside_marker) + local_timestamp14(clock_now());
    if (files::rename(target, platform::to_path(aside))) {
        return "the file is locked by another program";
    }
    try {
        reader.extract_to_file(*task.entry, task.destination);
        return std::nullopt;
    } catch (const EntryWriteError& error) {
        return files::is_access_denied(error.code()) ? "the file is locked by another program" : error.what();
    } catch (const ArchiveError& error) {
        return error.what();
    }
}

[[noreturn]] void fail_entry(const Task& task, const std::string& reason)
{
    throw FileSystemError("Could not extract " + task.name + ": " + reason);
}

// Writes the files on `threads` threads, the caller's among them, each with its own reader.
// Returns each file's failure, in the order of `writes`; after the first failure, and once a stop
// was asked for, the threads write no more files.
std::vector<std::optional<std::string>> write_in_parallel(const ZipReader& reader,
                                                          const std::vector<const Task*>& writes,
                                                          unsigned threads,
                                                          const std::stop_token& stop,
                                                          bool& stopped)
{
    std::vector<std::optional<std::string>> warnings(writes.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const auto work = [&](const ZipReader& own) {
        try {
            for (std::size_t i = next.fetch_add(1); i < writes.size(); i = next.fetch_add(1)) {
                if (stopping.load() || stop.stop_requested()) {
                    stopping.store(true);
                    break;
                }
                warnings[i] = write_task(own, *writes[i]);
                if (warnings[i]) {
                    failed.store(true);
                    stopping.store(true);
                }
            }
        } catch (...) {
            std::lock_guard lock(failure_mutex);
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };

    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min<std::size_t>(threads, writes.size());
    for (std::size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back([&] {
                platform::lower_thread_priority();
                std::optional<ZipReader> own;
                try {
                    own.emplace(reader.reopen());
                } catch (const std::exception&) {
                    return; // the other threads do this one's share
                }
                work(*own);
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    work(reader);
    for (auto& helper : helpers) {
        helper.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    stopped = stopping.load() && !failed.load();
    return warnings;
}

} // namespace

ExtractionPlan plan_client_archive(const std::string& zip_path,
                                   const std::string& client_dir,
                                   const std::vector<std::string>& protected_list,
                                   bool first_install)
{
    const ZipReader reader(zip_path);
    std::uint64_t recorded = 0;
    for (const auto& entry : reader.entries()) {
        for (std::size_t start = 0; start <= entry.name.size();) {
            const std::size_t end = std::min(entry.name.find_first_of("/\\", start), entry.name.size());
            if (entry.name.find(':', start) < end) {
                throw ArchiveError("The archive entry \"" + entry.name +
                                   "\" has a colon in its name, which Windows reads as a drive or a data stream");
            }
            start = end + 1;
        }
        if (recorded + entry.size < recorded) {
            throw ArchiveError("The archive's recorded file sizes add up to more than any disk holds");
        }
        recorded += entry.size;
    }

    const std::vector<Task> tasks = plan_extraction(reader, client_dir, protected_list, first_install);
    const auto key = [&](const Task& task) {
        std::string relative = task.destination.substr(client_dir.size());
        return platform::names_ignore_case() ? fold_case(std::move(relative)) : relative;
    };
    ExtractionPlan plan;
    std::unordered_set<std::string> files;
    std::unordered_set<std::string> folders;
    for (const auto& task : tasks) {
        if (!platform::path_fits(task.destination)) {
            throw ArchiveError("The archive entry \"" + task.name +
                               "\" would need a path longer than the system allows: " + task.destination);
        }
        const std::string name = key(task);
        for (std::size_t separator = name.find_first_of("/\\", 1); separator != std::string::npos;
             separator = name.find_first_of("/\\", separator + 1)) {
            folders.insert(name.substr(0, separator));
        }
        if (task.entry->is_folder) {
            folders.insert(name);
            continue;
        }
        files.insert(name);
        ++plan.files;
        plan.bytes += task.entry->size;
    }
    if (plan.files == 0) {
        throw ArchiveError("The archive holds no files to install");
    }
    for (const auto& task : tasks) {
        if (!task.entry->is_folder && folders.count(key(task)) != 0) {
            throw ArchiveError("The archive holds both a file and a folder named \"" + task.name + "\"");
        }
    }
    return plan;
}

std::vector<RecordedFile> client_archive_files(const std::string& zip_path,
                                               const std::vector<std::string>& protected_list)
{
    const ZipReader reader(zip_path);
    std::vector<RecordedFile> files;
    std::unordered_map<std::string, std::size_t> position;
    // Protected entries are left out as an update leaves them: from the first installation on they
    // are the player's.
    for (const auto& task : plan_extraction(reader, {}, protected_list, false)) {
        if (task.entry->is_folder) {
            continue;
        }
        const std::optional<std::vector<std::string>> components = entry_components(task.name);
        if (!components) {
            continue; // never: the plan keeps only names inside the folder
        }
        std::string name;
        for (const auto& component : *components) {
            name += (name.empty() ? "" : "/") + component;
        }
        RecordedFile file{name, task.entry->size, task.entry->crc};
        const auto [it, added] =
            position.try_emplace(platform::names_ignore_case() ? fold_case(name) : name, files.size());
        if (added) {
            files.push_back(std::move(file));
        } else {
            files[it->second] = std::move(file);
        }
    }
    return files;
}

ArchiveSummary inspect_archive(const std::string& zip_path)
{
    const ZipReader reader(zip_path);
    return ArchiveSummary{reader.entries().size(), reader.uncompressed_total()};
}

std::string common_top_folder(const std::vector<std::string>& names)
{
    if (names.empty()) {
        return {};
    }
    const std::string component = names.front().substr(0, names.front().find('/'));
    if (component.empty()) {
        return {};
    }
    // Each name is the folder itself or something below it; the folder's name compares as the file
    // system compares names, since "Client/" and "client/" are one folder on Windows.
    bool goes_below = false;
    for (const auto& name : names) {
        const std::string_view first = std::string_view(name).substr(0, name.find('/'));
        if (!platform::same_entry_name(first, component)) {
            return {};
        }
        goes_below = goes_below || first.size() < name.size();
    }
    return goes_below ? component + "/" : std::string();
}

unsigned default_extraction_threads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
}

bool extract_client_archive(const std::string& zip_path,
                            const std::string& client_dir,
                            const std::vector<std::string>& protected_list,
                            bool first_install,
                            unsigned threads,
                            const std::stop_token& stop)
{
    const ZipReader reader(zip_path);
    const std::vector<Task> tasks = plan_extraction(reader, client_dir, protected_list, first_install);
    FolderMaker folders;

    if (threads <= 1 || tasks_collide(tasks, client_dir)) {
        for (const auto& task : tasks) {
            if (stop.stop_requested()) {
                return false;
            }
            if (task.entry->is_folder) {
                folders.make(task.destination);
                continue;
            }
            folders.make_parent_of(task.destination);
            if (auto failure = write_task(reader, task)) {
                fail_entry(task, *failure);
            }
        }
        return true;
    }

    // No entry depends on another's file, so the folders are made first, in archive order, and the
    // files written afterwards in any order give the same result.
    std::vector<const Task*> writes;
    std::exception_ptr folder_failure;
    for (const auto& task : tasks) {
        if (stop.stop_requested()) {
            return false;
        }
        try {
            if (task.entry->is_folder) {
                folders.make(task.destination);
            } else {
                folders.make_parent_of(task.destination);
                writes.push_back(&task);
            }
        } catch (const FileSystemError&) {
            folder_failure = std::current_exception();
            break;
        }
    }
    bool stopped = false;
    const auto failures = write_in_parallel(reader, writes, threads, stop, stopped);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (failures[i]) {
            fail_entry(*writes[i], *failures[i]);
        }
    }
    if (folder_failure) {
        std::rethrow_exception(folder_failure);
    }
    return !stopped;
}

bool extract_archive(const std::string& zip_path,
                     const std::string& destination,
                     const std::stop_token& stop,
                     const EntryFilter& keep)
{
    ExtractionChoices choices;
    choices.keep = keep;
    choices.stop = stop;
    // Opened before the destination is made, so that an archive that cannot be read leaves no trace.
    const ZipReader reader(zip_path);
    files::create_folders(destination);
    return !extract_entries(reader, destination, choices).stopped;
}

bool extract_archive(const std::string& zip_path, const std::string& destination, const std::stop_token& stop)
{
    return extract_archive(zip_path, destination, stop, EntryFilter());
}

void extract_archive(const std::string& zip_path, const std::string& destination)
{
    static_cast<void>(extract_archive(zip_path, destination, std::stop_token()));
}

} // namespace kelmora
