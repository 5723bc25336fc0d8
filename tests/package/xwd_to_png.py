#!/usr/bin/env python3
"""Turns Xvfb's frame buffer (an XWD file written with -fbdir) into a PNG, and says how many
colours it holds, so a test can tell a drawn window from an empty screen.

Usage: xwd_to_png.py SCREEN_FILE OUT.png   (prints the number of distinct colours)
Reads the 24/32-bit TrueColor screens Xvfb makes; anything else is refused.
"""
import struct
import sys
import zlib


def main(source, target):
    data = open(source, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    width, height, depth = fields[4], fields[5], fields[3]
    byte_order, bits_per_pixel, line_bytes = fields[7], fields[11], fields[12]
    ncolors = fields[19]
    if version != 7 or bits_per_pixel != 32 or depth < 24:
        sys.exit(f"unsupported screen: version {version}, {bits_per_pixel} bits per pixel")
    pixels = data[header_size + ncolors * 12:]
    rows = []
    colours = set()
    for y in range(height):
        line = pixels[y * line_bytes:y * line_bytes + width * 4]
        rgb = bytearray(width * 3)
        # Little-endian pixels are B, G, R, X in memory; big-endian X, R, G, B.
        if byte_order == 0:
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        else:
            rgb[0::3], rgb[1::3], rgb[2::3] = line[1::4], line[2::4], line[3::4]
        rgb = bytes(rgb)
        if y % 8 == 0:
            colours.update(rgb[i:i + 3] for i in range(0, len(rgb), 24))
        rows.append(b"\0" + rgb)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
    open(target, "wb").write(png)
    print(len(colours))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
