// Shared by the POSIX and the Windows platform sources: the parts that need no system call.

namespace kelmora::platform {

FileLock::~FileLock()
{
    if (held()) {
        close(handle_);
    }
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, invalid_handle)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        if (held()) {
            close(handle_);
        }
        handle_ = std::exchange(other.handle_, invalid_handle);
    }
    return *this;
}

std::string expand_env(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('%', pos);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        result.append(text.substr(pos, open - pos));
        const std::string_view name = text.substr(open + 1, close - open - 1);
        std::optional<std::string> value;
        if (!name.empty()) {
            value = get_env(name);
        }
        if (value) {
            result += *value;
            pos = close + 1;
        } else {
            // Undefined: keep the opening percent sign and look for a reference from the closing one,
            // as Windows does ("%NOPE%APPDATA%" keeps "%NOPE" and expands "%APPDATA%").
            result += '%';
            result.append(name);
            pos = close;
        }
    }
    result.append(text.substr(pos));
    return result;
}

std::string join_path(std::string_view left, std::string_view right)
{
    if (left.empty()) {
        return std::string(right);
    }
    std::string result(left);
    const char separator = path_separator();
    const bool ends_with_separator = result.back() == separator || result.back() == '/';
    if (!ends_with_separator) {
        result += separator;
    }
    result.append(right);
    return result;
}

std::string current_dir()
{
    std::error_code error;
    const std::filesystem::path dir = std::filesystem::current_path(error);
    return error ? std::string() : from_path(dir);
}

} // namespace kelmora::platform
