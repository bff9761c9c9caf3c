/*
 * Manages test folders and files. TempDir gets a fresh folder from the platform layer and removes
 * it with all its content when destroyed. The free functions write, read and list files, and read
 * or set modification times through the same platform calls the launcher uses, turning their error
 * codes into filesystem_error exceptions.
 */
#include "support/temp_dir.h"

#include "platform/platform.h"

#include <fstream>
#include <iterator>

namespace kelmora::test {

TempDir::TempDir() : path_(platform::to_path(platform::make_temp_dir("kelmora-test-"))) {}

TempDir::~TempDir()
{
    // Every step takes this error_code, so the destructor never throws, and increment(ignored)
    // ends the walk at an entry it cannot read.
    std::error_code ignored;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Adding owner_all keeps the other bits. The walk visits only what lies under path_, not
        // the folder itself.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string built_file(std::string_view relative_to_test_program)
{
    const std::filesystem::path folder = platform::to_path(platform::executable_dir());
    // lexically_normal folds '..' steps, so bin/tests with ../data/x becomes bin/data/x.
    return platform::from_path((folder / std::filesystem::path(relative_to_test_program)).lexically_normal());
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses stop this from parsing as a function declaration. A file that did not
    // open gives the empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> contents_of(const std::filesystem::path& root)
{
    std::map<std::string, std::string> contents;
    if (!std::filesystem::exists(root)) {
        return contents;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        if (entry.is_directory()) {
            // The trailing '/' keeps a folder's key apart from a file of the same name and sorts
            // it just before its own content.
            contents[relative + "/"] = "";
        } else {
            contents[relative] = read_file(entry.path());
        }
    }
    return contents;
}

std::filesystem::file_time_type modified_at(const std::filesystem::path& path)
{
    std::error_code error;
    const auto time = platform::modification_time(path, error);
    if (error) {
        throw std::filesystem::filesystem_error("cannot read the modification time", path, error);
    }
    return time;
}

void set_modified_at(const std::filesystem::path& path, std::filesystem::file_time_type time)
{
    if (const auto error = platform::set_modification_time(path, time)) {
        throw std::filesystem::filesystem_error("cannot set the modification time", path, error);
    }
}

} // namespace kelmora::test
