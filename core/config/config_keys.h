#pragma once

// Every key of the remote configuration that the launcher reads, in one place. A configuration
// may hold further keys; they stay in the map and have no effect.
//
// "fresh": read from the copy the download resolution fetches on each call.
// "cached": read from the core's per-process copy (LauncherCore::get_remote_config).

#include <string_view>

namespace kelmora::config_keys {

// Repository redirect, on every JSON parse: at the top level, or inside the section below when
// the top-level value is empty. Replace the configuration repository's owner and name.
inline constexpr std::string_view github_username = "github_username";
inline constexpr std::string_view github_repository = "github_repository";
// The section's key: U+1F4C1 (folder emoji), one space, the words in capitals.
inline constexpr std::string_view github_download_settings = "\xF0\x9F\x93\x81 GITHUB DOWNLOAD SETTINGS";

// Direct-link branch (fresh): the client archive's URL; download_url when download_link is empty.
inline constexpr std::string_view download_link = "download_link";
inline constexpr std::string_view download_url = "download_url";
// Version text (fresh and cached): the direct link's tag_name, the release tag when release_tag is
// empty, first choice for the recorded version, third for the target version.
inline constexpr std::string_view version = "version";
// The direct link's release name (fresh).
inline constexpr std::string_view description = "description";
// Tag of the release to install (fresh and cached), first choice.
inline constexpr std::string_view release_tag = "release_tag";
// Name of the release asset to download (fresh), letter case ignored; download_file when empty.
inline constexpr std::string_view zip_file = "zip_file";
inline constexpr std::string_view download_file = "download_file";
// The direct link's archive digest (fresh): 64 hex digits, optionally after "sha256:".
inline constexpr std::string_view sha256 = "sha256";
// Second choice for the target version (cached).
inline constexpr std::string_view current_version = "current_version";
// Array of folder names, or one string of names separated by "," (fresh).
inline constexpr std::string_view protected_folders = "protected_folders";
// The login service for the boosted-creature cache, surrounding white space ignored (cached).
inline constexpr std::string_view login_url = "login_url";
// Flags (cached).
inline constexpr std::string_view auto_install_updates = "auto_install_updates";
inline constexpr std::string_view auto_install_launcher_updates = "auto_install_launcher_updates";
inline constexpr std::string_view auto_update_launcher = "auto_update_launcher";
// The launcher-update check runs only when this is non-empty, whatever it holds (cached).
inline constexpr std::string_view enable_auto_update = "enable_auto_update";
// The launcher's release repository (cached).
inline constexpr std::string_view launcher_github_username = "launcher_github_username";
inline constexpr std::string_view launcher_github_repository = "launcher_github_repository";

// Values used where a key is absent.
inline constexpr std::string_view default_direct_tag_name = "1.0";
inline constexpr std::string_view default_direct_release_name = "Direct Download";
inline constexpr std::string_view default_launcher_repository = "zididoreradezuv";

} // namespace kelmora::config_keys
