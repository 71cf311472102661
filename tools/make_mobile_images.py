#!/usr/bin/env python3
"""Draws the mobile page's images: resources/mobile/zbicons.png and loader.gif.

zbicons.png is a row of 32x32 icons (shown at 16x16 by the page):
  0 idle, 1-3 downloading (a quarter, half, three quarters), 4 done,
  5 failed, 6 inactive, 7 deleted, 8 done with new figures, 9 entered by hand,
  10 up arrow, 11 down arrow, 12 refresh, 13 lock.
Indices 0-9 are the download state images of "zbdata.dat".
loader.gif is a 32x32 spinner of 12 frames on a transparent background.

Only the standard library: shapes are sampled 4x4 per pixel for smooth edges,
the PNG is written with zlib, the GIF with a small LZW encoder.

Usage: tools/make_mobile_images.py [output folder]  (default resources/mobile)
"""
import math
import os
import struct
import sys
import zlib

SIZE = 32
SUB = 4  # samples per pixel side

# Colours (r, g, b).
GREY = (140, 148, 158)
LIGHT = (200, 206, 212)
BLUE = (33, 118, 214)
GREEN = (38, 160, 80)
RED = (214, 54, 54)
ORANGE = (232, 140, 30)
DARK = (80, 86, 96)
WHITE = (255, 255, 255)


# ---- shapes: functions (x, y) -> bool on a 32x32 canvas ----

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, w):
    return lambda x, y: (r - w) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def pie(cx, cy, r, fraction):
    """A filled sector from 12 o'clock, clockwise."""
    def inside(x, y):
        dx, dy = x - cx, y - cy
        if dx * dx + dy * dy > r * r:
            return False
        angle = math.atan2(dx, -dy) % (2 * math.pi)
        return angle <= fraction * 2 * math.pi
    return inside


def segment(x1, y1, x2, y2, w):
    def inside(x, y):
        vx, vy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * vx + (y - y1) * vy) / (vx * vx + vy * vy)))
        px, py = x1 + t * vx, y1 + t * vy
        return (x - px) ** 2 + (y - py) ** 2 <= (w / 2) ** 2
    return inside


def polyline(points, w):
    parts = [segment(*points[i], *points[i + 1], w) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            (x1, y1), (x2, y2) = points[i], points[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
        return hit
    return inside


def rect(x1, y1, x2, y2):
    return lambda x, y: x1 <= x <= x2 and y1 <= y <= y2


def arc(cx, cy, r, w, start, end):
    """A ring between two angles (degrees, clockwise from 12 o'clock)."""
    def inside(x, y):
        dx, dy = x - cx, y - cy
        d2 = dx * dx + dy * dy
        if not (r - w) ** 2 <= d2 <= r * r:
            return False
        a = math.degrees(math.atan2(dx, -dy)) % 360
        return start <= a <= end
    return inside


def render(layers):
    """layers: [(shape, (r, g, b))], later layers on top. Returns RGBA rows."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    x = px + (sx + 0.5) / SUB
                    y = py + (sy + 0.5) / SUB
                    colour = None
                    for shape, c in layers:
                        if shape(x, y):
                            colour = c
                    if colour:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = acc[3]
            if n:
                row.append((round(acc[0] / n), round(acc[1] / n), round(acc[2] / n),
                            round(255 * n / (SUB * SUB))))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


C = SIZE / 2
CHECK = [(9, 16.5), (14, 21.5), (23, 11)]


def icons():
    progress = lambda f: [(circle(C, C, 14), WHITE), (ring(C, C, 14, 2.5), BLUE),
                          (pie(C, C, 10, f), BLUE)]
    arrow_up = polygon([(16, 4), (28, 17), (20, 17), (20, 28), (12, 28), (12, 17), (4, 17)])
    arrow_down = polygon([(16, 28), (28, 15), (20, 15), (20, 4), (12, 4), (12, 15), (4, 15)])
    return [
        [(ring(C, C, 12, 2.5), LIGHT)],                                   # 0 idle
        progress(0.25),                                                   # 1
        progress(0.5),                                                    # 2
        progress(0.75),                                                   # 3
        [(polyline(CHECK, 4), GREY)],                                     # 4 done
        [(circle(C, C, 14), RED), (segment(10, 10, 22, 22, 4), WHITE),
         (segment(22, 10, 10, 22, 4), WHITE)],                            # 5 failed
        [(circle(C, C, 14), LIGHT), (rect(9, 14, 23, 18), WHITE)],        # 6 inactive
        [(ring(C, C, 13, 2.5), DARK), (segment(7, 25, 25, 7, 3), DARK)],  # 7 deleted
        [(circle(C, C, 14), GREEN), (polyline(CHECK, 4), WHITE)],         # 8 new figures
        [(polygon([(6, 3), (26, 3), (26, 29), (6, 29)]), ORANGE),
         (rect(10, 9, 22, 11), WHITE), (rect(10, 15, 22, 17), WHITE),
         (rect(10, 21, 18, 23), WHITE)],                                  # 9 by hand
        [(arrow_up, GREEN)],                                              # 10 up
        [(arrow_down, RED)],                                              # 11 down
        [(arc(C, C, 12, 4, 40, 330), BLUE),
         (polygon([(16, 1), (24, 7.5), (16, 13)]), BLUE)],                # 12 refresh
        [(arc(C, 13, 7, 3, 0, 360), DARK), (rect(7, 14, 25, 29), DARK),
         (circle(C, 20, 2.5), WHITE), (rect(15, 20, 17, 25), WHITE)],     # 13 lock
    ]


# ---- PNG ----

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for p in row:
            raw.extend(p)
    data = (b"\x89PNG\r\n\x1a\n" +
            png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + png_chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def icon_sheet():
    sheets = [render(layers) for layers in icons()]
    return [sum((s[y] for s in sheets), []) for y in range(SIZE)]


# ---- GIF ----

def lzw_encode(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, bits, nbits = bytearray(), 0, 0
    size = min_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    def reset():
        return {(i,): i for i in range(clear)}, end + 1

    table, next_code = reset()
    emit(clear)
    w = ()
    for k in indices:
        wk = w + (k,)
        if wk in table:
            w = wk
            continue
        emit(table[w])
        # The decoder widens its codes one entry later than the encoder adds them.
        if next_code >= (1 << size) and size < 12:
            size += 1
        if next_code < 4096:
            table[wk] = next_code
            next_code += 1
        else:
            emit(clear)
            size = min_size + 1
            table, next_code = reset()
        w = (k,)
    if w:
        emit(table[w])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def lzw_decode(data, min_size):
    """The inverse, to check the encoder."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    pos, bits, nbits, size = 0, 0, 0, min_size + 1
    table, prev, out = None, None, []
    while True:
        while nbits < size:
            bits |= data[pos] << nbits
            pos += 1
            nbits += 8
        code = bits & ((1 << size) - 1)
        bits >>= size
        nbits -= size
        if code == clear:
            table = [(i,) for i in range(clear)] + [None, None]
            size, prev = min_size + 1, None
            continue
        if code == end:
            return out
        if prev is None:
            entry = table[code]
        else:
            entry = table[code] if code < len(table) else prev + prev[:1]
            table.append(prev + entry[:1])
            if len(table) == (1 << size) and size < 12:
                size += 1
        out.extend(entry)
        prev = entry


def spinner_frames(count=12):
    """Palette indices 0 (transparent) .. 4 (darkest) of each frame."""
    frames = []
    for f in range(count):
        layers = []
        for dot in range(count):
            age = (f - dot) % count  # 0: the newest, darkest dot
            shade = max(1, 4 - age // 2) if age < 8 else 0
            if shade == 0:
                continue
            a = 2 * math.pi * dot / count
            layers.append((circle(C + 11 * math.sin(a), C - 11 * math.cos(a), 3.2), shade))
        frame = []
        for py in range(SIZE):
            for px in range(SIZE):
                value = 0
                for shape, shade in layers:
                    if shape(px + 0.5, py + 0.5):
                        value = shade
                frame.append(value)
        frames.append(frame)
    return frames


def write_gif(path, frames, delay_cs=8):
    palette = [(255, 255, 255), (196, 214, 236), (140, 178, 224), (84, 142, 214), (33, 118, 214),
               (0, 0, 0), (0, 0, 0), (0, 0, 0)]
    min_size = 3
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", SIZE, SIZE, 0xF0 | 2, 0, 0)  # global table of 8 colours
    for c in palette:
        data += bytes(c)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for frame in frames:
        data += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 0, 0)  # dispose, transparent 0
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        encoded = lzw_encode(frame, min_size)
        assert lzw_decode(encoded, min_size) == frame
        data.append(min_size)
        for i in range(0, len(encoded), 255):
            block = encoded[i:i + 255]
            data.append(len(block))
            data += block
        data.append(0)
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(bytes(data))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "resources", "mobile")
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "zbicons.png"), icon_sheet())
    write_gif(os.path.join(out, "loader.gif"), spinner_frames())


if __name__ == "__main__":
    main()
