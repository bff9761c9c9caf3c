#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kelmora::test {

// A fresh folder for one test, removed with its content when the test ends.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// A file of this build or of the source tree, which the build names to the test programs by its
// path relative to their folder (KELMORA_... definitions), made absolute. Relative paths read the
// same in every clone, so the sources that use them stay in the compiler cache.
std::string built_file(std::string_view relative_to_test_program);

// Writes a file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// A file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Every file and folder under a folder with its content: relative paths with "/" separators,
// folders ending with "/" and holding the empty text. Empty when the folder does not exist.
std::map<std::string, std::string> contents_of(const std::filesystem::path& root);

// An entry's modification time, and setting it, as the launcher reads and sets them (the platform
// layer: folders too, and on Windows to the system's full precision, which the C++ library there
// lacks). Throw std::filesystem::filesystem_error.
std::filesystem::file_time_type modified_at(const std::filesystem::path& path);
void set_modified_at(const std::filesystem::path& path, std::filesystem::file_time_type time);

} // namespace kelmora::test
