// Version comparison as an order: the client's three-way comparison and the launcher's "newer"
// test are reflexive, antisymmetric and transitive on any version texts.

#include "release/version_status.h"
#include "self_update/self_update.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is cut at bytes 0xFF into three version texts; with fewer than two such bytes the
    // later texts are empty, so empty and equal versions are compared too.
    const auto parts = kelmora::fuzz::fields(data, size, 3);
    const nlohmann::ordered_json a = parts[0];
    const nlohmann::ordered_json b = parts[1];
    const nlohmann::ordered_json c = parts[2];

    // Each comparison must return exactly -1, 0 or 1, because the antisymmetry check below negates
    // it; a result such as 2 against -1 would break that check.
    const auto compare = [](const nlohmann::ordered_json& x, const nlohmann::ordered_json& y) {
        const int order = kelmora::compare_versions(x, y);
        FUZZ_CHECK(order == -1 || order == 0 || order == 1);
        return order;
    };
    FUZZ_CHECK(compare(a, a) == 0);
    const int ab = compare(a, b);
    const int bc = compare(b, c);
    const int ac = compare(a, c);
    FUZZ_CHECK(compare(b, a) == -ab);
    // Transitivity is checked in both directions and for equality: from a ≤ b ≤ c, a = b = c and a
    // ≥ b ≥ c follow a ≤ c, a = c and a ≥ c.
    if (ab <= 0 && bc <= 0) {
        FUZZ_CHECK(ac <= 0);
    }
    if (ab == 0 && bc == 0) {
        FUZZ_CHECK(ac == 0);
    }
    if (ab >= 0 && bc >= 0) {
        FUZZ_CHECK(ac >= 0);
    }

    const auto newer = [](const nlohmann::ordered_json& x, const nlohmann::ordered_json& y) {
        return kelmora::SelfUpdater::is_newer_version(x, y);
    };
    // Newer must be a strict order: never newer than itself, never both ways, and transitive; it
    // is checked on its own, not against compare_versions.
    FUZZ_CHECK(!newer(a, a));
    FUZZ_CHECK(!(newer(a, b) && newer(b, a)));
    if (newer(a, b) && newer(b, c)) {
        FUZZ_CHECK(newer(a, c));
    }
    return 0;
}
