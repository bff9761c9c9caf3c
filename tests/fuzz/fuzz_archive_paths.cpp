// Archive path components and environment expansion: a name from an archive either resolves to
// components that stay inside the folder (none empty, ".", ".." or made only of dots and blanks)
// or is refused; expanding a text replaces exactly the references to variables that are set.

#include "archive/zip_reader.h"
#include "platform/platform.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool environment = [] {
        kelmora::platform::set_env("KELMORA_FUZZ_SET", std::string("v%al"));
        kelmora::platform::set_env("KELMORA_FUZZ_UNSET", std::nullopt);
        return true;
    }();
    (void)environment;
    const auto parts = kelmora::fuzz::fields(data, size, 2);
    const std::string& name = parts[0];

    if (const auto components = kelmora::entry_components(name)) {
        FUZZ_CHECK(!components->empty());
        for (const auto& component : *components) {
            FUZZ_CHECK(!component.empty());
            FUZZ_CHECK(component.find_first_of("/\\") == std::string::npos);
            FUZZ_CHECK(component.find_first_not_of(". ") != std::string::npos);
        }
        const auto destination = kelmora::safe_destination("/base/folder", name);
        FUZZ_CHECK(destination.has_value());
        FUZZ_CHECK(destination->rfind("/base/folder/", 0) == 0);
        FUZZ_CHECK(std::filesystem::path(*destination).lexically_normal().string().rfind("/base/folder/", 0) == 0);
    } else {
        FUZZ_CHECK(!kelmora::safe_destination("/base/folder", name).has_value());
    }

    // Expansion: a text without "%" stays as it is; a reference to an unset variable stays as
    // written; a set one (named in any letter case) becomes its value, which is not expanded again.
    const std::string& text = parts[1];
    const std::string expanded = kelmora::platform::expand_env(text);
    if (text.find('%') == std::string::npos) {
        FUZZ_CHECK(expanded == text);
    }
    if (name.find('%') == std::string::npos) {
        FUZZ_CHECK(kelmora::platform::expand_env(name + "%KELMORA_FUZZ_UNSET%" + name) ==
                   name + "%KELMORA_FUZZ_UNSET%" + name);
        FUZZ_CHECK(kelmora::platform::expand_env(name + "%kelmora_fuzz_set%" + name) == name + "v%al" + name);
    }
    return 0;
}
