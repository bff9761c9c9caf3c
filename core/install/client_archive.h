#pragma once

// Extraction of client archives into a folder: the installation's extraction step with its layout
// rules, the plain whole-archive extraction, and the check made before anything is touched.

#include "files/tree_operations.h"
#include "install/install_record.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// What the check before an installation needs to know of a downloaded archive.
struct ArchiveSummary
{
    std::uint64_t entry_count = 0;
    // Recorded uncompressed sizes summed: the most the extraction will write.
    std::uint64_t uncompressed_total = 0;
};

// Opens the archive and reads its directory. Throws ArchiveError when it is not a readable ZIP
// archive (an HTML error page, a truncated download).
ArchiveSummary inspect_archive(const std::string& zip_path);

// What an installation's extraction writes, known before the client folder is touched.
struct ExtractionPlan
{
    std::uint64_t files = 0;
    // The recorded sizes of the files it writes, summed.
    std::uint64_t bytes = 0;
};

// Reads the archive's directory and plans the installation's extraction (see
// extract_client_archive) without writing anything. Throws ArchiveError, naming the reason, for an
// archive that cannot be installed: one that is no readable ZIP archive, whose recorded sizes add
// up beyond 64 bits, with no file to write, with a file and a folder of the same name (compared
// as the file system compares names), with a destination longer than the system allows, or with
// a colon in any component of an entry's name (Windows reads it as a drive or a data stream).
ExtractionPlan plan_client_archive(const std::string& zip_path,
                                   const std::string& client_dir,
                                   const std::vector<std::string>& protected_list,
                                   bool first_install);

// The files the installation's extraction (extract_client_archive) writes outside the protected
// entries, in archive order, under the names they get in the client folder (the common top folder
// stripped, components joined with "/"), with the size and CRC-32 that the archive's directory
// records and that reading each entry checks. A name written twice keeps its last entry, as the
// extraction does. Throws ArchiveError when the archive cannot be opened.
std::vector<RecordedFile> client_archive_files(const std::string& zip_path,
                                               const std::vector<std::string>& protected_list);

// The folder level every entry of the archive sits under, "name/", or the empty text when there
// is none: the first entry's first component, when every name equals it or begins with it and
// "/", and at least one name begins with it and "/". An archive holding a single file at its top
// level therefore keeps that file.
std::string common_top_folder(const std::vector<std::string>& names);

// The number of threads extraction uses by default: two where the machine has two cores or more.
unsigned default_extraction_threads();

// The installation's extraction: the archive's entries in archive order, with the common top
// folder stripped, names that would leave `client_dir` skipped, and, unless `first_install`,
// entries skipped whose top-level folder in the client folder is protected (judged on the name as
// it resolves, so "conf\x" and "./conf/x" count as inside "conf"). Link entries are written as
// plain files; extraction never creates a link. A file that cannot be written because access is
// denied is moved aside under "{path}.old_{timestamp}" and written again. Any other entry that
// cannot be read (a CRC error) or written ends the extraction with FileSystemError "Could not
// extract {name}: {reason}" once the files being written are complete; a partly written file is
// removed. Throws ArchiveError when the archive cannot be opened and FileSystemError when a folder
// cannot be created. Check the archive with plan_client_archive first.
//
// With more than one thread, entries are written in parallel, each thread with its own reader;
// an archive whose entries collide (the same file twice, a file where another entry needs a
// folder) is extracted in order on one thread so that the result is the same.
//
// `stop` is looked at before each entry: a stop requested there ends the extraction, once the files
// being written have been completed, and the result is false. True when every entry was handled.
[[nodiscard]] bool extract_client_archive(const std::string& zip_path,
                                          const std::string& client_dir,
                                          const std::vector<std::string>& protected_list,
                                          bool first_install,
                                          unsigned threads = default_extraction_threads(),
                                          const std::stop_token& stop = {});

// Extracts every entry into `destination` (created when missing) through extract_entries,
// recreating folders and replacing files; names that would leave it are skipped. The first failure
// passes to the caller as ArchiveError or FileSystemError naming the entry. A stop requested in
// `stop`, looked at before each entry, ends the extraction there with the result false; true when
// every entry was written.
[[nodiscard]] bool
extract_archive(const std::string& zip_path, const std::string& destination, const std::stop_token& stop);
// The same for the entries that `keep` accepts.
[[nodiscard]] bool extract_archive(const std::string& zip_path,
                                   const std::string& destination,
                                   const std::stop_token& stop,
                                   const EntryFilter& keep);
// The same without a way to stop it.
void extract_archive(const std::string& zip_path, const std::string& destination);

} // namespace kelmora
