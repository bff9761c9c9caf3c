#pragma once

#include <stdexcept>
#include <string>

namespace kelmora {

// Base of every error the core raises; what() is the message the user sees.
class LauncherError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A request that failed: no connection, time-out, an HTTP status from 400 to 599, a refused scheme.
class NetworkError : public LauncherError
{
public:
    using LauncherError::LauncherError;
};

// A file or folder that could not be created, read, written, renamed or removed.
class FileSystemError : public LauncherError
{
public:
    using LauncherError::LauncherError;
};

// An archive that could not be opened or read.
class ArchiveError : public LauncherError
{
public:
    using LauncherError::LauncherError;
};

// An installation (of the client or of a minimap pack) stopped because its caller asked it to.
class InstallationCancelled : public LauncherError
{
public:
    using LauncherError::LauncherError;
};

} // namespace kelmora
