// A stand-in for the Kelmora game client, for tests and the demo. It records how it was started
// (its own path, working folder and arguments) as one JSON line appended to the file named by
// KELMORA_DEMO_CLIENT_RECORD, or to launches.log beside itself. With that variable set it ends
// right away; otherwise, when there is a display, it opens a small window showing the boosted
// creature from the client's cache file.
//
// With KELMORA_DEMO_CLIENT_WAIT_FOR=<file> it first waits (up to 60 s) until that file exists and
// records nothing if it never does: a test can so check that the client still runs after the
// process that started it has ended.

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path own_path(const char* argv0)
{
    std::error_code error;
    const auto self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::absolute(argv0, error) : self;
}

void record_start(int argc, char** argv)
{
    const fs::path self = own_path(argv[0]);
    nlohmann::ordered_json line;
    line["executable"] = self.string();
    std::error_code error;
    line["cwd"] = fs::current_path(error).string();
    line["args"] = nlohmann::ordered_json::array();
    for (int i = 1; i < argc; ++i) {
        line["args"].push_back(argv[i]);
    }
    const char* target = std::getenv("KELMORA_DEMO_CLIENT_RECORD");
    const fs::path file = target ? fs::path(target) : self.parent_path() / "launches.log";
    // Arguments need not be UTF-8: such bytes are recorded as U+FFFD rather than ending the client.
    std::ofstream(file, std::ios::app) << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                                       << '\n';
}

// The cache file lies in client/cache; the client runs from client/bin, client or above it.
QString boosted_creature_text(const fs::path& self)
{
    std::error_code error;
    const fs::path candidates[] = {self.parent_path().parent_path() / "cache" / "boostedcreature.json",
                                   self.parent_path() / "cache" / "boostedcreature.json",
                                   fs::current_path(error) / "client" / "cache" / "boostedcreature.json"};
    for (const auto& candidate : candidates) {
        std::ifstream in(candidate);
        if (!in) {
            continue;
        }
        const auto cache = nlohmann::ordered_json::parse(in, nullptr, false);
        if (cache.is_object() && cache.contains("boostedcreature")) {
            const auto& name = cache["boostedcreature"];
            return QStringLiteral("Today's boosted creature: %1")
                .arg(QString::fromStdString(name.is_string() ? name.get<std::string>() : name.dump()));
        }
    }
    return QStringLiteral("No boosted creature in the cache");
}

// A window someone can see. The offscreen and minimal platforms (tests, a launcher run without a
// display) show nothing, so a window there would only keep the process running unseen.
bool has_display()
{
#ifdef _WIN32
    return true;
#else
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
        const std::string name = platform;
        return name.rfind("offscreen", 0) != 0 && name.rfind("minimal", 0) != 0;
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (const char* value = std::getenv(name); value && *value) {
            return true;
        }
    }
    return false;
#endif
}

// False when the file named by KELMORA_DEMO_CLIENT_WAIT_FOR did not appear in time.
bool wait_for_signal_file()
{
    const char* name = std::getenv("KELMORA_DEMO_CLIENT_WAIT_FOR");
    if (!name || !*name) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code error;
    while (!fs::exists(fs::path(name), error)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int run(int argc, char** argv)
{
    if (!wait_for_signal_file()) {
        return 1;
    }
    record_start(argc, argv);
    if (std::getenv("KELMORA_DEMO_CLIENT_RECORD") || !has_display()) {
        return 0;
    }
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Kelmora (demo client)"));
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(QStringLiteral("Kelmora demo client is running"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 700;"));
    layout->addWidget(title);
    layout->addWidget(new QLabel(boosted_creature_text(own_path(argv[0]))));
    window.resize(420, 120);
    window.show();
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    // A failure (an unreadable record file, a cache it cannot read) says why instead of aborting.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelmora_demo_client: %s\n", error.what());
        return 1;
    }
}
