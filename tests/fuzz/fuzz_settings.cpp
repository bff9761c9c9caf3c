// The settings file: whatever a file holds, reading it, writing what was read and reading that
// again gives the same settings; and any settings written read back equal.

#include "base/utf8.h"
#include "config/settings_store.h"
#include "json/ascii_json.h"

#include "fuzz_support.h"

namespace {

std::string written(const kelmora::LocalConfigRecord& record, const std::vector<std::string>& folders)
{
    return kelmora::json::dump_local_config(record.last_version, record.last_update, folders);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Any bytes as the file.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto read = kelmora::parse_local_config(bytes)) {
        const std::vector<std::string> folders = read->protected_folders.value_or(std::vector<std::string>{"minimap"});
        const auto again = kelmora::parse_local_config(written(*read, folders));
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->last_version == read->last_version);
        FUZZ_CHECK(again->last_update == read->last_update);
        FUZZ_CHECK(again->protected_folders == std::optional<std::vector<std::string>>(folders));
    }

    // Any settings (valid UTF-8 texts): the fields are the version, the time and the folders.
    const auto parts = kelmora::fuzz::fields(data, size, 8);
    for (const auto& part : parts) {
        if (!kelmora::utf8::is_valid(part)) {
            return 0;
        }
    }
    kelmora::LocalConfigRecord record{parts[0], parts[1], std::nullopt};
    const std::vector<std::string> folders(parts.begin() + 2, parts.end());
    const std::string file = written(record, folders);
    for (const char c : file) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte < 0x80);
    }
    const auto read = kelmora::parse_local_config(file);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(read->last_version == record.last_version);
    FUZZ_CHECK(read->last_update == record.last_update);
    FUZZ_CHECK(read->protected_folders == std::optional<std::vector<std::string>>(folders));
    return 0;
}
