#pragma once

// The jobs the window runs: the game client's installation, a minimap pack, the check for a newer
// client and PLAY's refresh of the boosted creature. Each holds the core by std::shared_ptr.

#include "client_installer.h"
#include "job.h"
#include "launcher_core.h"
#include "progress_throttle.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelmora::gui {

// The installation's progress callback. For a total above 0 it prints "Download progress:
// {done}/{total} = {p:.1f}%" with the figures as called, and reports the installation's overall
// percentage o and the status "⬇️ Downloading: {o:.1f}%", those two only when the throttle lets
// them through; nothing for a total of 0 or less.
//
// The core calls it with its steps out of 100 (10 before the download, then 40, 55, 60, 80, 90 and
// 100) and, in between, with the download's byte counts. On one scale the download fills the
// stretch from 10 to 40 %, so the figure never runs backwards (the bar would otherwise go from 10 %
// to 0.6 % at the first byte, and from 100 % back to 40 % after the download); a figure below one
// already shown (a download that starts over) shows the earlier one.
class InstallationProgress
{
public:
    explicit InstallationProgress(JobReporter& reporter, ProgressThrottle throttle = ProgressThrottle());

    void operator()(std::int64_t done, std::int64_t total);

private:
    JobReporter& reporter_;
    ProgressThrottle throttle_;
    InstallationFigure figure_;
};

// Installs the game client (the core's download_and_install) reporting its progress, and whether
// the client folder is changing (JobReporter::client_changing: true from the first progress call
// after the old client's entries begin to move aside, false at the end); its value is the core's
// answer. A stop ends the installation at its next safe point, as a failure.
Job<bool> installation_job(std::shared_ptr<LauncherCore> core, ProgressThrottle::Clock clock = {});

// Installs the minimap pack with that key: the status "🗺️ Downloading {key} minimap...", the
// download's percentages with the status "🗺️ Downloading: {p:.1f}%" (throttled), then "📂
// Extracting minimap...". Its value: false at once, with no report, for a key that names no pack;
// true once the pack is in place. A stop ends it within about a second, as a failure.
Job<bool> minimap_job(std::shared_ptr<LauncherCore> core, std::string pack_key, ProgressThrottle::Clock clock = {});

// One check for a newer game client. Unless silent, it first reports the status "🔍 Checking for
// updates..." and the log lines "🔍 Checking for Kelmora game updates..." and "📋 Current version:
// {current}". Its value is the core's decision; errors of the release lookup are its failure. A
// stop ends it after the request under way (the configuration or the release lookup, which cannot
// be interrupted).
Job<UpdateDecision> update_check_job(std::shared_ptr<LauncherCore> core, bool silent);

// A newer launcher that the start-up check found, and how to install it.
struct LauncherUpdateOffer
{
    // The release's version as shown ("" when the release gave none).
    std::string latest_version;
    std::string download_url;
    // The configuration says to install it without asking the player.
    bool without_asking = false;
};

// The start-up check for a newer launcher (the packaged executable's only). Its value is the offer, or no value when
// the check failed (the core printed why), no update is available or the release names nothing to download.
Job<std::optional<LauncherUpdateOffer>> launcher_update_check_job(std::shared_ptr<LauncherCore> core);

// The launcher update's progress: the whole part of each percentage, clamped to 0 to 100, shown
// in the progress bar with the status "⬇️ Downloading launcher update... {pct}%", each value once.
class LauncherUpdateProgress
{
public:
    explicit LauncherUpdateProgress(JobReporter& reporter) : reporter_(reporter) {}

    void operator()(double percent);

private:
    JobReporter& reporter_;
    std::optional<int> shown_;
};

// Downloads the new launcher from the address and starts the script that puts it in place (the
// core verifies the file first), then leaves the note that tells the new launcher it is new. Its value is true once the
// script runs; its failures are "Failed to download launcher update" (no file came) and "Failed to apply launcher
// update", each followed by ": {reason}" when the core noted why.
Job<bool> launcher_update_job(std::shared_ptr<LauncherCore> core, std::string download_url);

// What the configuration dialog's check for a newer game client came to: the core's version status
// and, when the check failed (status.success false), why, as the failing request noted it.
struct VersionCheck
{
    VersionStatus status;
    std::string failure_reason;
};
Job<VersionCheck> version_status_job(std::shared_ptr<LauncherCore> core);

// What the configuration dialog's check for a newer launcher came to: the core's answer, no value
// when the check could not run, and then why when a request noted it.
struct LauncherCheck
{
    std::optional<LauncherUpdateStatus> status;
    std::string failure_reason;
};
Job<LauncherCheck> launcher_status_job(std::shared_ptr<LauncherCore> core);

// The version that ran before a self-update replaced this launcher (the core's note, taken once);
// no value when this start follows no self-update.
Job<std::optional<std::string>> launcher_update_note_job(std::shared_ptr<LauncherCore> core);

// Whether a client executable is there for PLAY to start (the core's game_client_present).
Job<bool> client_presence_job(std::shared_ptr<LauncherCore> core);

// What the game's services answered: whether the game server's web site answered at all, and the
// players online it gave (the core's players-online lookup).
struct GameServicesCheck
{
    bool online = false;
    std::optional<int> players_online;
};
Job<GameServicesCheck> game_services_job(std::shared_ptr<LauncherCore> core);

// PLAY's first step: refreshes the boosted-creature cache through the login service. Its value
// says whether the cache was written. A stop ends the login request within about a second.
Job<bool> boosted_creature_job(std::shared_ptr<LauncherCore> core);

} // namespace kelmora::gui
