// Draws the application icon and writes the bundle icon set next to this folder:
// 32x32.png, 128x128.png, 128x128@2x.png, icon.ico and icon.icns.
//
// The icon: a rounded square in the product's indigo-to-violet gradient holding a white
// speech bubble shaped like a cloud, with three indigo dots for a conversation in progress.
//
//   make_icons <output folder>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void rounded_square(cairo_t* cr, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The cloud bubble in a 0..1 design space: three puffs over a flat base, plus a tail.
void cloud_bubble(cairo_t* cr) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0.35, 0.52, 0.15, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0.52, 0.43, 0.19, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0.68, 0.53, 0.14, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_rectangle(cr, 0.35, 0.50, 0.33, 0.17);
    // Tail, pointing down-left like a speech bubble's.
    cairo_new_sub_path(cr);
    cairo_move_to(cr, 0.33, 0.60);
    cairo_line_to(cr, 0.46, 0.66);
    cairo_line_to(cr, 0.27, 0.80);
    cairo_close_path(cr);
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

Bytes draw_png(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);

    // A small margin as the platforms' icon grids expect; less at tiny sizes where every
    // pixel counts.
    const double margin = size <= 32 ? size * 0.03 : size * 0.06;
    const double body = size - 2 * margin;
    cairo_translate(cr, margin, margin);

    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, body, body);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0x4f / 255.0, 0x46 / 255.0, 0xe5 / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0x7c / 255.0, 0x3a / 255.0, 0xed / 255.0);
    rounded_square(cr, body, body * 0.22);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);

    cairo_save(cr);
    cairo_scale(cr, body, body);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cloud_bubble(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);

    cairo_set_source_rgb(cr, 0x4f / 255.0, 0x46 / 255.0, 0xe5 / 255.0);
    for (double x : {0.40, 0.52, 0.64}) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, 0.55, size <= 32 ? 0.045 : 0.035, 0, 2 * M_PI);
    }
    cairo_fill(cr);
    cairo_restore(cr);

    cairo_destroy(cr);
    Bytes png;
    cairo_surface_write_to_png_stream(surface, &append_png, &png);
    cairo_surface_destroy(surface);
    return png;
}

void put_le16(Bytes& out, unsigned value) {
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}
void put_le32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back((value >> (8 * i)) & 0xFF);
}
void put_be32(Bytes& out, std::uint32_t value) {
    for (int i = 3; i >= 0; --i)
        out.push_back((value >> (8 * i)) & 0xFF);
}

// ICO with PNG-compressed images, which every current Windows reads.
Bytes make_ico(const std::vector<int>& sizes) {
    std::vector<Bytes> images;
    for (int size : sizes)
        images.push_back(draw_png(size));
    Bytes out;
    put_le16(out, 0);
    put_le16(out, 1);
    put_le16(out, sizes.size());
    std::uint32_t offset = 6 + 16 * sizes.size();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        out.push_back(sizes[i] >= 256 ? 0 : sizes[i]);
        out.push_back(sizes[i] >= 256 ? 0 : sizes[i]);
        out.push_back(0); // no palette
        out.push_back(0);
        put_le16(out, 1);  // colour planes
        put_le16(out, 32); // bits per pixel
        put_le32(out, images[i].size());
        put_le32(out, offset);
        offset += images[i].size();
    }
    for (const auto& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

// ICNS with PNG entries of the usual types.
Bytes make_icns() {
    const std::vector<std::pair<std::string, int>> entries = {
        {"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"ic12", 64},  {"ic07", 128},
        {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024},
    };
    Bytes body;
    for (const auto& [type, size] : entries) {
        const auto png = draw_png(size);
        body.insert(body.end(), type.begin(), type.end());
        put_be32(body, png.size() + 8);
        body.insert(body.end(), png.begin(), png.end());
    }
    Bytes out{'i', 'c', 'n', 's'};
    put_be32(out, body.size() + 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool write(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_icons <output folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const bool ok = write(folder / "32x32.png", draw_png(32)) &&
                    write(folder / "128x128.png", draw_png(128)) &&
                    write(folder / "128x128@2x.png", draw_png(256)) &&
                    write(folder / "icon.ico", make_ico({16, 24, 32, 48, 64, 256})) &&
                    write(folder / "icon.icns", make_icns());
    if (!ok) {
        std::cerr << "make_icons: cannot write into " << folder << "\n";
        return 1;
    }
    return 0;
}
