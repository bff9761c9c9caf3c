// Writes a deterministic folder tree that looks like a game client to an archiver: a given number
// of files and total size, a few large files among many small ones, in folders of a hundred. Half
// of each file's bytes are random (as compressed textures are); the other half are drawn from 8
// symbols, which deflate packs to about half their size or less. The same arguments always give the same
// bytes, so an archive made from the tree can be kept between benchmark runs.
//
//   make_client_tree FOLDER FILES MEBIBYTES SEED

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// SplitMix64: fast, and the same sequence everywhere.
class Random
{
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

// File sizes summing to `total`: every hundredth file is large and the large ones hold 40 % of the
// bytes; the others vary between a fifth and nine fifths of their mean.
std::vector<std::uint64_t> file_sizes(std::size_t files, std::uint64_t total, Random& random)
{
    std::vector<double> weights(files);
    const std::size_t large = (files + 99) / 100;
    const std::size_t small = files - large;
    for (std::size_t i = 0; i < files; ++i) {
        const double spread = 0.2 + 1.6 * static_cast<double>(random.next() % 1000) / 1000.0;
        weights[i] = (i % 100 == 0) ? 0.4 * spread / static_cast<double>(large)
                                    : (small ? 0.6 * spread / static_cast<double>(small) : 0.0);
    }
    double sum = 0;
    for (const double weight : weights) {
        sum += weight;
    }
    std::vector<std::uint64_t> sizes(files);
    std::uint64_t assigned = 0;
    for (std::size_t i = 0; i < files; ++i) {
        sizes[i] = static_cast<std::uint64_t>(static_cast<double>(total) * weights[i] / sum);
        assigned += sizes[i];
    }
    sizes[0] += total - assigned;
    return sizes;
}

bool write_file(const std::filesystem::path& path, std::uint64_t size, Random& random, std::vector<char>& buffer)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const std::uint64_t random_part = size / 2;
    std::uint64_t written = 0;
    while (written < size) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - written));
        for (std::size_t i = 0; i < piece; i += 8) {
            const std::uint64_t bits = random.next();
            for (std::size_t b = 0; b < 8 && i + b < piece; ++b) {
                const auto byte = static_cast<unsigned char>(bits >> (8 * b));
                buffer[i + b] = static_cast<char>(written + i + b < random_part ? byte : 'a' + (byte & 0x07));
            }
        }
        if (std::fwrite(buffer.data(), 1, piece, file) != piece) {
            std::fclose(file);
            return false;
        }
        written += piece;
    }
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_client_tree FOLDER FILES MEBIBYTES SEED\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::size_t files = std::strtoull(argv[2], nullptr, 10);
    const std::uint64_t total = std::strtoull(argv[3], nullptr, 10) << 20;
    Random random(std::strtoull(argv[4], nullptr, 10));
    if (files == 0) {
        std::fprintf(stderr, "make_client_tree: FILES must be at least 1\n");
        return 2;
    }

    const std::vector<std::uint64_t> sizes = file_sizes(files, total, random);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (std::size_t i = 0; i < files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "pack%03zu/file%05zu.dat", i / 100, i);
        const std::filesystem::path path = root / name;
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error || !write_file(path, sizes[i], random, buffer)) {
            std::fprintf(stderr, "make_client_tree: could not write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
