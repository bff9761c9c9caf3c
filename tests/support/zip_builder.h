#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelmora::test {

// Builds ZIP archives for tests with libzip, including the kinds a careful reader must cope with:
// names that try to leave the target folder (written as given), the same name twice, an
// encrypted entry, an entry whose data is damaged, and one holding more data than it records.
class ZipBuilder
{
public:
    enum class Method
    {
        deflated,
        stored,
    };

    ZipBuilder& file(std::string name, std::string data, Method method = Method::deflated);
    // A folder entry; "/" is added to the name when it lacks one.
    ZipBuilder& folder(std::string name);
    // Encrypted with the traditional PKWARE method and a password the reader is never given.
    ZipBuilder& encrypted(std::string name, std::string data);
    // Stored, with one byte of its data changed after the fact: reading it ends in a CRC error.
    ZipBuilder& damaged(std::string name, std::string data);
    // Records `recorded_size` as its uncompressed size although it holds all of `data`.
    ZipBuilder& understated(std::string name, std::string data, std::uint64_t recorded_size);
    // A regular file stored with Unix permissions rwxr-xr-x.
    ZipBuilder& executable(std::string name, std::string data);
    // A symbolic link as Unix archivers store one: the target is the entry's data.
    ZipBuilder& symlink(std::string name, std::string target);

    // Writes the archive; entries keep the order they were added in, names given twice included.
    void write(const std::filesystem::path& path) const;

private:
    enum class Kind
    {
        file,
        folder,
        encrypted,
        damaged,
        understated,
        symlink,
        executable,
    };
    struct Entry
    {
        Kind kind;
        std::string name;
        std::string data;
        Method method = Method::deflated;
        std::uint64_t recorded_size = 0;
    };
    std::vector<Entry> entries_;
};

// A ZIP64 archive of stored files, written byte by byte: ZIP64 extra fields in every header and
// the ZIP64 end records, with the classic end record saying "see ZIP64". With `recorded_size`,
// every entry records that uncompressed size whatever it holds.
void write_zip64(const std::filesystem::path& path,
                 const std::vector<std::pair<std::string, std::string>>& files,
                 std::optional<std::uint64_t> recorded_size = std::nullopt);

// Puts bytes in front of a file, as a self-extracting stub does, without adjusting the archive's
// recorded offsets.
void prepend(const std::filesystem::path& path, std::string_view bytes);

} // namespace kelmora::test
