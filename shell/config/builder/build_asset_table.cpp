// Build tool: compresses every file below the front end's build folder with Brotli and
// writes the C++ source of the shell's asset table.
//
//   build_asset_table <dist folder> <output .cpp>
#include "asset_source_writer.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector rather
// than an error.
std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// Exit status is 2 for wrong usage, 1 for any failure and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: build_asset_table <dist folder> <output .cpp>\n";
        return 2;
    }
    const fs::path dist = argv[1];
    const fs::path output = argv[2];
    if (!fs::is_directory(dist)) {
        std::cerr << "build_asset_table: " << dist << " is not a folder\n";
        return 1;
    }

    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(dist))
        if (item.is_regular_file()) files.push_back(item.path());
    // Sorting makes the asset order independent of the order in which the directory is iterated.
    std::sort(files.begin(), files.end());

    std::vector<yanchu::StoredAsset> assets;
    std::size_t plain_total = 0, compressed_total = 0;
    for (const auto& file : files) {
        // For example, dist/js/app.js becomes "/js/app.js"; generic_string uses forward slashes on
        // every platform.
        const auto key = "/" + fs::relative(file, dist).generic_string();
        const auto plain = read_file(file);
        auto stored = yanchu::compress_asset(key, plain);
        if (!stored) {
            std::cerr << "build_asset_table: " << key << ": " << stored.reason() << "\n";
            return 1;
        }
        // Running totals used only for the summary line printed at the end.
        plain_total += plain.size();
        compressed_total += stored->compressed.size();
        assets.push_back(std::move(stored).value());
    }

    auto table = yanchu::OwnedAssetTable::build(std::move(assets));
    if (!table) {
        std::cerr << "build_asset_table: " << table.reason() << "\n";
        return 1;
    }

    std::ostringstream source;
    yanchu::write_asset_source(source, **table);
    // The output file is opened and truncated only after the table and its source text have been
    // built, so an earlier failure leaves any existing output as it was.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << source.str();
    // Checking the stream after writing catches both a failed open and a failed write.
    if (!out) {
        std::cerr << "build_asset_table: cannot write " << output << "\n";
        return 1;
    }
    std::cout << "asset table: " << files.size() << " entries, " << compressed_total
              << " bytes compressed from " << plain_total << "\n";
    return 0;
}
