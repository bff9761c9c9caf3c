/*
 * Builds test archives in two ways. ZipBuilder records entries in order; write() hands them to
 * libzip, then rereads the file and edits bytes in place to get what libzip will not make:
 * repeated names, a corrupted data byte and an understated size. write_zip64 assembles a whole
 * ZIP64 archive with the little-endian helpers.
 */
#include "support/zip_builder.h"

#include "platform/platform.h"
#include "support/temp_dir.h"

#include <zip.h>

#include <set>
#include <stdexcept>

namespace kelmora::test {

namespace {

std::uint32_t crc32(std::string_view data)
{
    // CRC-32 as ZIP uses it, bit by bit with the reflected polynomial. 0u - (crc & 1u) is all ones
    // when the low bit is set and zero otherwise, so the polynomial is applied only then.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Writes the lowest byte first, so put(out, 0x1234, 2) appends 0x34 and then 0x12.
void put(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Reads from the highest byte down, so each shift makes room for the next one. at() throws when a
// record runs past the file.
std::uint64_t get(const std::string& in, std::size_t pos, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(in.at(pos + static_cast<std::size_t>(i)));
    }
    return value;
}

void set(std::string& out, std::size_t pos, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.at(pos + static_cast<std::size_t>(i)) = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void check(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::runtime_error("ZipBuilder: " + what);
    }
}

// A name of the same length as `name` that no other entry uses, so it can be patched back later.
std::string stand_in_for(const std::string& name, std::set<std::string>& taken)
{
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Tries the last character first. Inserting into taken both tests a name and reserves it: for
    // "ab" with "ab" taken, "aA" comes back unless it is taken too.
    for (std::size_t pos = name.size(); pos-- > 0;) {
        for (const char letter : letters) {
            std::string candidate = name;
            candidate[pos] = letter;
            if (taken.insert(candidate).second) {
                return candidate;
            }
        }
    }
    // An empty name always ends here.
    throw std::runtime_error("ZipBuilder: no stand-in name for " + name);
}

} // namespace

ZipBuilder& ZipBuilder::file(std::string name, std::string data, Method method)
{
    entries_.push_back(Entry{Kind::file, std::move(name), std::move(data), method});
    return *this;
}

ZipBuilder& ZipBuilder::folder(std::string name)
{
    if (name.empty() || name.back() != '/') {
        name += '/';
    }
    entries_.push_back(Entry{Kind::folder, std::move(name), {}});
    return *this;
}

ZipBuilder& ZipBuilder::encrypted(std::string name, std::string data)
{
    // The method stays deflated, the default, here and for executable entries.
    entries_.push_back(Entry{Kind::encrypted, std::move(name), std::move(data)});
    return *this;
}

ZipBuilder& ZipBuilder::damaged(std::string name, std::string data)
{
    // The entry is stored, so the byte that write() changes lies in the raw data.
    entries_.push_back(Entry{Kind::damaged, std::move(name), std::move(data), Method::stored});
    return *this;
}

ZipBuilder& ZipBuilder::understated(std::string name, std::string data, std::uint64_t recorded_size)
{
    entries_.push_back(Entry{Kind::understated, std::move(name), std::move(data), Method::stored, recorded_size});
    return *this;
}

ZipBuilder& ZipBuilder::executable(std::string name, std::string data)
{
    entries_.push_back(Entry{Kind::executable, std::move(name), std::move(data)});
    return *this;
}

ZipBuilder& ZipBuilder::symlink(std::string name, std::string target)
{
    entries_.push_back(Entry{Kind::symlink, std::move(name), std::move(target), Method::stored});
    return *this;
}

void ZipBuilder::write(const std::filesystem::path& path) const
{
    // libzip refuses a name twice: later copies go in under stand-in names of the same length,
    // which are patched back afterwards.
    std::set<std::string> taken;
    // Reserving every real name first keeps a substitute from matching a name that a later entry
    // uses.
    for (const auto& entry : entries_) {
        taken.insert(entry.name);
    }
    std::vector<std::string> written_names;
    std::set<std::string> seen;
    for (const auto& entry : entries_) {
        // The first entry with a name keeps it, and each later one gets a name of the same length.
        // A second "a.txt" becomes "a.txA", so the patch later on moves no offset.
        written_names.push_back(seen.insert(entry.name).second ? entry.name : stand_in_for(entry.name, taken));
    }

    int error = 0;
    zip_t* archive = zip_open(platform::from_path(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    check(archive != nullptr, "cannot create " + platform::from_path(path));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        const char* name = written_names[i].c_str();
        zip_int64_t index = -1;
        if (entry.kind == Kind::folder) {
            std::string bare = written_names[i];
            bare.pop_back();
            index = zip_dir_add(archive, bare.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // With freep 0, libzip does not take ownership of entry.data. zip_close reads it, and
            // entries_ still holds it at that point.
            zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                // When zip_file_add fails, the source stays with the caller, so it is freed here.
                zip_source_free(source);
            }
        }
        check(index >= 0, std::string("cannot add ") + name + ": " + zip_strerror(archive));
        const auto entry_index = static_cast<zip_uint64_t>(index);
        if (entry.method == Method::stored) {
            check(zip_set_file_compression(archive, entry_index, ZIP_CM_STORE, 0) == 0, "cannot store");
        }
        if (entry.kind == Kind::executable) {
            // A regular file with rwxr-xr-x. Unix modes go in the upper 16 bits of the external
            // attributes.
            const zip_uint32_t program_mode = 0100755;
            check(zip_file_set_external_attributes(archive, entry_index, 0, ZIP_OPSYS_UNIX, program_mode << 16) == 0,
                  "cannot mark as a program");
        }
        if (entry.kind == Kind::symlink) {
            const zip_uint32_t link_mode = 0120777; // S_IFLNK | 0777
            check(zip_file_set_external_attributes(archive, entry_index, 0, ZIP_OPSYS_UNIX, link_mode << 16) == 0,
                  "cannot mark as a link");
        }
        if (entry.kind == Kind::encrypted) {
            check(zip_file_set_encryption(archive, entry_index, ZIP_EM_TRAD_PKWARE, "secret") == 0, "cannot encrypt");
        }
    }
    check(zip_close(archive) == 0, std::string("cannot write: ") + zip_strerror(archive));

    // Patch names, data and sizes through the central directory.
    std::string bytes = read_file(path);
    // The last end-of-central-directory signature is taken; its offset 16 holds where the central
    // directory starts.
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    check(end != std::string::npos, "no end record");
    std::size_t central = get(bytes, end + 16, 4);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        check(get(bytes, central, 4) == 0x02014b50, "central directory");
        const std::size_t name_length = get(bytes, central + 28, 2);
        // A record is 46 fixed bytes plus its name, extra field and comment. With a 5-byte name
        // and nothing else, that is 51 bytes to the next record.
        const std::size_t record_length = 46 + name_length + get(bytes, central + 30, 2) + get(bytes, central + 32, 2);
        const std::size_t local = get(bytes, central + 42, 4);
        // The data follows the 30-byte local header, the name and the local extra field, whose
        // length can differ from the central one.
        const std::size_t data = local + 30 + get(bytes, local + 26, 2) + get(bytes, local + 28, 2);
        const Entry& entry = entries_[i];
        if (written_names[i] != entry.name) {
            bytes.replace(central + 46, name_length, entry.name);
            bytes.replace(local + 30, name_length, entry.name);
        }
        if (entry.kind == Kind::damaged) {
            check(!entry.data.empty(), "a damaged entry needs data");
            // Flips bits in the middle stored byte, the sixth of ten, and leaves the recorded CRC
            // as it was.
            bytes[data + entry.data.size() / 2] ^= 0x5A;
        }
        // The uncompressed size is at offset 24 of the central record and 22 of the local header.
        // The compressed size still covers all the data.
        if (entry.kind == Kind::understated) {
            set(bytes, central + 24, entry.recorded_size, 4);
            set(bytes, local + 22, entry.recorded_size, 4);
        }
        central += record_length;
    }
    write_file(path, bytes);
}

void write_zip64(const std::filesystem::path& path,
                 const std::vector<std::pair<std::string, std::string>>& files,
                 std::optional<std::uint64_t> recorded_size)
{
    // Local headers and data go into out as they are made. The matching central records collect in
    // directory and follow the last file.
    std::string out;
    std::string directory;
    for (const auto& [name, data] : files) {
        const std::uint64_t offset = out.size();
        const std::uint32_t crc = crc32(data);
        put(out, 0x04034b50, 4);
        put(out, 45, 2);     // version needed: ZIP64
        put(out, 0x0800, 2); // UTF-8 name
        put(out, 0, 2);      // stored
        put(out, 0, 2);      // time
        put(out, 0x21, 2);   // date: 1980-01-01
        put(out, crc, 4);
        put(out, 0xFFFFFFFF, 4); // sizes in the ZIP64 field
        put(out, 0xFFFFFFFF, 4);
        put(out, name.size(), 2);
        // An extra length of 20 is a 4-byte header plus two 8-byte sizes.
        put(out, 20, 2);
        out += name;
        // The uncompressed size comes first, and recorded_size replaces it. Then comes the
        // compressed size, the true length.
        put(out, 0x0001, 2);
        put(out, 16, 2);
        put(out, recorded_size.value_or(data.size()), 8);
        put(out, data.size(), 8);
        out += data;

        put(directory, 0x02014b50, 4);
        put(directory, 45, 2);
        put(directory, 45, 2);
        put(directory, 0x0800, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0x21, 2);
        put(directory, crc, 4);
        put(directory, 0xFFFFFFFF, 4);
        put(directory, 0xFFFFFFFF, 4);
        put(directory, name.size(), 2);
        // A length of 28 holds both sizes plus the 8-byte local header offset that the 0xFFFFFFFF
        // below defers to.
        put(directory, 28, 2);
        put(directory, 0, 2);          // comment
        put(directory, 0, 2);          // disk
        put(directory, 0, 2);          // internal attributes
        put(directory, 0, 4);          // external attributes
        put(directory, 0xFFFFFFFF, 4); // offset in the ZIP64 field
        directory += name;
        put(directory, 0x0001, 2);
        put(directory, 24, 2);
        put(directory, recorded_size.value_or(data.size()), 8);
        put(directory, data.size(), 8);
        put(directory, offset, 8);
    }
    const std::uint64_t directory_offset = out.size();
    out += directory;
    const std::uint64_t record_offset = out.size();
    put(out, 0x06064b50, 4);
    // This counts the bytes after the signature and this field: 56 minus 12.
    put(out, 44, 8);
    put(out, 45, 2);
    put(out, 45, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, files.size(), 8);
    put(out, files.size(), 8);
    put(out, directory.size(), 8);
    put(out, directory_offset, 8);
    put(out, 0x07064b50, 4);
    put(out, 0, 4);
    put(out, record_offset, 8);
    put(out, 1, 4);
    put(out, 0x06054b50, 4);
    put(out, 0, 2);
    put(out, 0, 2);
    // These all-ones counts, size and offset send readers to the ZIP64 records.
    put(out, 0xFFFF, 2);
    put(out, 0xFFFF, 2);
    put(out, 0xFFFFFFFF, 4);
    put(out, 0xFFFFFFFF, 4);
    put(out, 0, 2);
    write_file(path, out);
}

void prepend(const std::filesystem::path& path, std::string_view bytes)
{
    write_file(path, std::string(bytes) + read_file(path));
}

} // namespace kelmora::test
