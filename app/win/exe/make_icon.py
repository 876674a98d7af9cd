#!/usr/bin/env python3
"""Draws the program's icon (orvane.ico): a blue tile with a white monitor on it.

Run from this folder after changing the drawing; the build uses the committed orvane.ico.
Sizes 16, 24, 32 and 48 are 32-bit bitmaps, 256 is PNG, as Windows expects.
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4  # per axis, for smooth edges

TILE = (0x1F, 0x5F, 0xBF)
SCREEN = (0x6C, 0xB4, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF)


def rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y):
    """The drawing on a unit square: (r, g, b) or None for transparent."""
    if not rounded_rect(x, y, 0.02, 0.02, 0.98, 0.98, 0.18):
        return None
    if rounded_rect(x, y, 0.18, 0.22, 0.82, 0.66, 0.05):  # the monitor's frame
        if rounded_rect(x, y, 0.24, 0.28, 0.76, 0.60, 0.02):
            return SCREEN
        return WHITE
    if 0.45 <= x <= 0.55 and 0.66 <= y <= 0.74:  # neck
        return WHITE
    if rounded_rect(x, y, 0.32, 0.73, 0.68, 0.79, 0.03):  # foot
        return WHITE
    return TILE


def render(size):
    """Rows of BGRA pixels, top row first."""
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            total = [0, 0, 0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                  (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            total[i] += c[i]
            if hits == 0:
                row += bytes(4)
            else:
                r, g, b = (round(t / hits) for t in total)
                row += bytes((b, g, r, round(255 * hits / SAMPLES ** 2)))
        rows.append(bytes(row))
    return rows


def bitmap_entry(size, rows):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(reversed(rows))  # bottom-up
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # alpha decides; the AND mask stays clear
    return header + pixels + mask


def png_entry(size, rows):
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b''.join(b'\0' + bytes(row[i + j] for i in range(0, len(row), 4) for j in (2, 1, 0, 3))
                   for row in rows)  # BGRA to RGBA
    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main(path):
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bitmap_entry(size, rows)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(data for _, data in images)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'orvane.ico')
