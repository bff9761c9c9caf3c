#pragma once

#include <filesystem>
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

// Writes a file, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// A file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

} // namespace kelmora::test
