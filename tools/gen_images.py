#!/usr/bin/env python3
"""Draws the launcher page's pictures from code and writes them into ui/.

    python3 tools/gen_images.py [--out DIR]

Writes logo.png, logo-3d.gif, logo-3d.png, logo-3d-frames.png and capes/cape_*.png. Only the standard library is
used: the PNG, animated PNG and GIF encoders are written out below. The output is
deterministic (fixed random seeds, fixed compression settings), so running the script again
gives byte-identical files; the page tests rely on that to check that the committed pictures
still come from this script.
"""

import argparse
import math
import os
import random
import struct
import sys
import zlib

# --------------------------------------------------------------------------------------------
# Encoders
# --------------------------------------------------------------------------------------------

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def filtered_rows(raw, width, height, channels):
    """Scanlines with a filter byte each: "up" for a row equal to the one above (pixel art
    repeats rows), none otherwise. Deflate handles the rest well enough for these pictures."""
    stride = width * channels
    out = bytearray()
    zero = bytes(stride)
    prev = None
    for y in range(height):
        row = raw[y * stride:(y + 1) * stride]
        if prev is not None and row == prev:
            out.append(2)
            out += zero
        else:
            out.append(0)
            out += row
        prev = row
    return bytes(out)


def ihdr(width, height, channels):
    colour_type = {3: 2, 4: 6}[channels]
    return png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))


def deflate(data):
    return zlib.compress(data, 9)


def encode_png(width, height, raw, channels):
    """A still PNG, 8 bits per sample, RGB (3 channels) or RGBA (4)."""
    return (PNG_SIGNATURE + ihdr(width, height, channels)
            + png_chunk(b"IDAT", deflate(filtered_rows(raw, width, height, channels)))
            + png_chunk(b"IEND", b""))


def encode_apng(width, height, frames, delay_ms):
    """An animated PNG (RGBA) that repeats forever; every frame covers the whole picture and
    replaces the previous one. The first frame is also the still picture for viewers without
    animation support."""
    out = bytearray(PNG_SIGNATURE + ihdr(width, height, 4))
    out += png_chunk(b"acTL", struct.pack(">II", len(frames), 0))
    seq = 0
    for index, raw in enumerate(frames):
        # dispose_op 0 (none), blend_op 0 (source): the frame replaces the canvas.
        out += png_chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, width, height, 0, 0,
                                              delay_ms, 1000, 0, 0))
        seq += 1
        data = deflate(filtered_rows(raw, width, height, 4))
        if index == 0:
            out += png_chunk(b"IDAT", data)
        else:
            out += png_chunk(b"fdAT", struct.pack(">I", seq) + data)
            seq += 1
    out += png_chunk(b"IEND", b"")
    return bytes(out)


def lzw_encode(indices, min_code_size):
    """GIF's variable-length LZW, codes packed least significant bit first."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    acc = 0
    nbits = 0
    code_size = min_code_size + 1

    def emit(code):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += code_size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    table = {}
    next_code = end + 1
    emit(clear)
    prefix = indices[0]
    for k in indices[1:]:
        key = (prefix << 8) | k
        code = table.get(key)
        if code is not None:
            prefix = code
            continue
        emit(prefix)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            emit(clear)
            table = {}
            next_code = end + 1
            code_size = min_code_size + 1
        prefix = k
    emit(prefix)
    emit(end)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif_sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out.append(len(part))
        out += part
    out.append(0)
    return bytes(out)


def encode_gif(width, height, palette, frames, delay_cs, transparent):
    """A GIF89a with one global palette (a power of two, at most 256 entries), full frames,
    the given delay in hundredths of a second, a transparent palette index, repeating forever."""
    size = len(palette)
    bits = size.bit_length() - 1
    assert 1 << bits == size and 2 <= size <= 256
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    for r, g, b in palette:
        out += bytes((r, g, b))
    # NETSCAPE2.0 application extension: loop count 0 = forever.
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    min_code_size = max(2, bits)
    for indices in frames:
        # Graphic control: disposal 1 (leave in place), transparency on.
        out += b"\x21\xf9\x04" + struct.pack("<BHB", (1 << 2) | 1, delay_cs, transparent) + b"\x00"
        out += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        out.append(min_code_size)
        out += gif_sub_blocks(lzw_encode(indices, min_code_size))
    out += b"\x3b"
    return bytes(out)


# --------------------------------------------------------------------------------------------
# Drawing helpers
# --------------------------------------------------------------------------------------------


def hex_rgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def ramp(stops, t):
    """Colour at t (0..1) along evenly spaced colour stops."""
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    pos = t * (len(stops) - 1)
    i = min(int(pos), len(stops) - 2)
    return mix(stops[i], stops[i + 1], pos - i)


class Canvas:
    """A small RGBA picture of floats (0..255) drawn in logical pixels and enlarged with
    nearest-neighbour scaling, which gives the pixel-art look."""

    def __init__(self, width, height, colour=(0, 0, 0), alpha=255.0):
        self.w = width
        self.h = height
        self.px = [[float(colour[0]), float(colour[1]), float(colour[2]), float(alpha)]
                   for _ in range(width * height)]

    def put(self, x, y, colour, opacity=1.0):
        x = int(x)
        y = int(y)
        if 0 <= x < self.w and 0 <= y < self.h and opacity > 0:
            p = self.px[y * self.w + x]
            o = min(1.0, opacity)
            for i in range(3):
                p[i] += (colour[i] - p[i]) * o
            p[3] = 255.0

    def rect(self, x0, y0, x1, y1, colour, opacity=1.0):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.put(x, y, colour, opacity)

    def to_rgba(self, scale):
        out = bytearray()
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                row += bytes((clamp8(r), clamp8(g), clamp8(b), clamp8(a))) * scale
            out += bytes(row) * scale
        return bytes(out)


def clamp8(v):
    v = int(round(v))
    return 0 if v < 0 else 255 if v > 255 else v


def in_rounded_square(x, y, size, radius):
    """Whether the point (pixel centre) lies in a square of the given size with round corners."""
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


# --------------------------------------------------------------------------------------------
# The flat emblem: a violet eye with a white pupil on a black rounded square
# --------------------------------------------------------------------------------------------


def draw_logo():
    size = 128
    ss = 4  # supersampling for smooth edges
    violet = hex_rgb("#8b5cf6")
    violet_deep = hex_rgb("#6d28d9")
    black = hex_rgb("#050507")
    out = bytearray()
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    px = x + (sx + 0.5) / ss
                    py = y + (sy + 0.5) / ss
                    if not in_rounded_square(px, py, size, 26):
                        continue
                    colour = black
                    dx = (px - 64) / 64
                    dy = (py - 64) / 64
                    # Almond outline: the lens between two circles above and below the centre.
                    lens_r = 1.06
                    d_top = math.hypot(dx, dy + 0.62)
                    d_bottom = math.hypot(dx, dy - 0.62)
                    inside_eye = d_top < lens_r and d_bottom < lens_r
                    inner = d_top < lens_r - 0.09 and d_bottom < lens_r - 0.09
                    dist = math.hypot(dx, dy)
                    if inside_eye and not inner:
                        colour = violet
                    elif inner:
                        if dist < 0.14:
                            colour = (255, 255, 255)
                        elif dist < 0.36:
                            colour = mix(violet, violet_deep, (dist - 0.14) / 0.22)
                        else:
                            colour = hex_rgb("#140a24")
                    acc[0] += colour[0]
                    acc[1] += colour[1]
                    acc[2] += colour[2]
                    acc[3] += 255
            n = ss * ss
            a = acc[3] / n
            if a > 0:
                cov = acc[3] / 255
                out += bytes((clamp8(acc[0] / cov), clamp8(acc[1] / cov), clamp8(acc[2] / cov),
                              clamp8(a)))
            else:
                out += b"\x00\x00\x00\x00"
    return encode_png(size, size, bytes(out), 4)


# --------------------------------------------------------------------------------------------
# The animated emblem: a violet ring turning about its upright axis, pixel art
# --------------------------------------------------------------------------------------------

EMBLEM_GRID = 64          # logical pixels across
EMBLEM_FRAMES = 100       # 100 frames of 40 ms: a four-second turn
EMBLEM_RADIUS = 12        # corner radius of the rounded square, logical pixels
PAGE_BG = hex_rgb("#09090c")

RING_STOPS = [hex_rgb(c) for c in ("#1e0b3d", "#3b1675", "#5b21b6", "#7c3aed", "#8b5cf6",
                                   "#a78bfa", "#c4b5fd", "#ede9fe")]
PANEL_STOPS = [hex_rgb(c) for c in ("#0d0618", "#160a28", "#1f0f38", "#2b1650")]


def emblem_palette():
    """128 colours: 0 transparent, then the panel shades, the ring shades, the glow and white."""
    pal = [(0, 0, 0)]
    for i in range(24):
        pal.append(tuple(clamp8(v) for v in ramp(PANEL_STOPS, i / 23)))
    for i in range(72):
        pal.append(tuple(clamp8(v) for v in ramp(RING_STOPS, i / 71)))
    glow = [hex_rgb("#2b1650"), hex_rgb("#6d28d9"), hex_rgb("#c4b5fd"), (255, 255, 255)]
    while len(pal) < 128:
        pal.append(tuple(clamp8(v) for v in ramp(glow, (len(pal) - 97) / 30)))
    return pal


def nearest(pal, colour, cache, first=1):
    key = (clamp8(colour[0]) >> 1, clamp8(colour[1]) >> 1, clamp8(colour[2]) >> 1)
    hit = cache.get(key)
    if hit is None:
        best = None
        for i in range(first, len(pal)):
            p = pal[i]
            d = (p[0] - colour[0]) ** 2 * 3 + (p[1] - colour[1]) ** 2 * 4 + (p[2] - colour[2]) ** 2 * 2
            if best is None or d < best[0]:
                best = (d, i)
        hit = best[1]
        cache[key] = hit
    return hit


def emblem_frame(frame, pal, cache):
    """Palette indices of one logical 64 x 64 frame."""
    n = EMBLEM_GRID
    theta = 2 * math.pi * frame / EMBLEM_FRAMES
    colours = [None] * (n * n)
    centre = n / 2
    # Panel: dark purple, a little lighter towards the top, a dark disc behind the ring.
    for y in range(n):
        for x in range(n):
            if not in_rounded_square(x + 0.5, y + 0.5, n, EMBLEM_RADIUS):
                continue
            shade = 1 - y / (n - 1)
            dist = math.hypot(x + 0.5 - centre, y + 0.5 - centre)
            # Quantised rings of shade keep the pixel-art look.
            level = round(shade * 3) / 3 * 0.8
            colour = ramp(PANEL_STOPS, level)
            if dist < 13:
                colour = ramp(PANEL_STOPS, 0.0)
            elif dist < 25:
                colour = mix(colour, ramp(PANEL_STOPS, 0.0), 0.5 if dist < 19 else 0.25)
            edge = not in_rounded_square(x + 0.5, y + 0.5 - 1, n, EMBLEM_RADIUS) or \
                not in_rounded_square(x + 0.5 - 1, y + 0.5, n, EMBLEM_RADIUS) or \
                not in_rounded_square(x + 1.5, y + 0.5, n, EMBLEM_RADIUS)
            if edge:
                colour = ramp(PANEL_STOPS, 1.0)
            colours[y * n + x] = colour
    # The white point in the middle with a pale rim, pulsing softly over the cycle.
    pulse = 0.5 + 0.5 * math.cos(2 * math.pi * frame / EMBLEM_FRAMES * 2)
    for y in range(n):
        for x in range(n):
            d = math.hypot(x + 0.5 - centre, y + 0.5 - centre)
            if d < 2.2:
                colours[y * n + x] = (255, 255, 255)
            elif d < 3.6 and colours[y * n + x] is not None:
                colours[y * n + x] = mix(colours[y * n + x], hex_rgb("#c4b5fd"), 0.45 + 0.35 * pulse)
    # The ring: a torus splatted through a depth buffer, lit from the upper left front.
    big_r = 18.0
    small_r = 5.2
    light = (-0.45, -0.55, 0.70)
    ll = math.sqrt(sum(v * v for v in light))
    light = tuple(v / ll for v in light)
    depth = [-1e9] * (n * n)
    cos_t = math.cos(theta)
    sin_t = math.sin(theta)
    steps_u = 360
    steps_v = 56
    for iu in range(steps_u):
        u = 2 * math.pi * iu / steps_u
        cu, su = math.cos(u), math.sin(u)
        for iv in range(steps_v):
            v = 2 * math.pi * iv / steps_v
            cv, sv = math.cos(v), math.sin(v)
            x = (big_r + small_r * cv) * cu
            y = (big_r + small_r * cv) * su
            z = small_r * sv
            nx, ny, nz = cv * cu, cv * su, sv
            # Turn about the upright (y) axis.
            xr = x * cos_t + z * sin_t
            zr = -x * sin_t + z * cos_t
            nxr = nx * cos_t + nz * sin_t
            nzr = -nx * sin_t + nz * cos_t
            px = int(math.floor(centre + xr))
            py = int(math.floor(centre - y))
            if not (0 <= px < n and 0 <= py < n):
                continue
            k = py * n + px
            if zr <= depth[k]:
                continue
            depth[k] = zr
            diffuse = max(0.0, nxr * light[0] + (-ny) * light[1] + nzr * light[2])
            # Specular from the view direction (0, 0, 1).
            rz = 2 * diffuse * nzr - light[2]
            specular = max(0.0, rz) ** 12
            lum = 0.12 + 0.70 * diffuse + 0.55 * specular
            lum = round(lum * 7) / 7  # a few flat shades: pixel art
            colours[k] = ramp(RING_STOPS, lum)
    out = bytearray(n * n)
    for k, colour in enumerate(colours):
        out[k] = 0 if colour is None else nearest(pal, colour, cache)
    return out


def scale_indices(indices, n, scale):
    out = bytearray()
    for y in range(n):
        row = bytearray()
        for x in range(n):
            row += bytes((indices[y * n + x],)) * scale
        out += bytes(row) * scale
    return bytes(out)


def draw_emblems():
    pal = emblem_palette()
    cache = {}
    frames = [emblem_frame(f, pal, cache) for f in range(EMBLEM_FRAMES)]
    gif = encode_gif(320, 320, pal, [scale_indices(f, EMBLEM_GRID, 5) for f in frames], 4, 0)
    # The still picture: the first frame at 128 x 128, RGB, corners in the page's ground colour.
    first = scale_indices(frames[0], EMBLEM_GRID, 2)
    rgb = bytearray()
    for i in first:
        rgb += bytes(PAGE_BG if i == 0 else pal[i])
    still = encode_png(128, 128, bytes(rgb), 3)
    # The same turn as one strip of frames at the logical size, for a page painted on the CPU:
    # there its style sheet steps through the strip with the rest of the decoration, where the
    # GIF would have the window repainted 25 times a second on a clock of its own.
    texel = [bytes((0, 0, 0, 0))] + [bytes(pal[i]) + b"\xff" for i in range(1, len(pal))]
    strip = bytearray()
    for y in range(EMBLEM_GRID):
        for f in frames:
            for x in range(EMBLEM_GRID):
                strip += texel[f[y * EMBLEM_GRID + x]]
    frames_png = encode_png(EMBLEM_GRID * EMBLEM_FRAMES, EMBLEM_GRID, bytes(strip), 4)
    return gif, still, frames_png


# --------------------------------------------------------------------------------------------
# Cape pictures: the cape's back, 10 x 16, at 16 times its size (160 x 256)
# --------------------------------------------------------------------------------------------

CAPE_W = 160
CAPE_H = 256


def bands(colours):
    c = Canvas(10, 16)
    per = 16 / len(colours)
    for y in range(16):
        c.rect(0, y, 10, y + 1, hex_rgb(colours[min(len(colours) - 1, int(y / per))]))
    return c


def cape_germany():
    # Three bands over 16 rows do not divide evenly: draw at 30 x 48 (scale 16/3 is not whole),
    # so use a 20 x 32 grid with 8 x enlargement and rows 0-10, 11-21, 22-31.
    c = Canvas(20, 32)
    for y in range(32):
        colour = "#000000" if y < 11 else "#dd0000" if y < 22 else "#ffce00"
        c.rect(0, y, 20, y + 1, hex_rgb(colour))
    shade_edges(c)
    return c.to_rgba(8)


def cape_austria():
    c = Canvas(20, 32)
    for y in range(32):
        colour = "#c8102e" if y < 11 or y >= 22 else "#ffffff"
        c.rect(0, y, 20, y + 1, hex_rgb(colour))
    shade_edges(c)
    return c.to_rgba(8)


def shade_edges(c, amount=0.18):
    """A slightly darker outer ring of pixels so the cape reads as cloth, not a flag."""
    dark = (0, 0, 0)
    for x in range(c.w):
        c.put(x, c.h - 1, dark, amount)
    for y in range(c.h):
        c.put(0, y, dark, amount)
        c.put(c.w - 1, y, dark, amount)


def cape_ocean():
    c = Canvas(40, 64)
    pale = hex_rgb("#d6efff")
    deep = hex_rgb("#0a2a6e")
    band_h = 7
    for y in range(64):
        for x in range(40):
            wave = 1.6 * math.sin(x * 0.42 + y // band_h * 1.3)
            band = int((y + wave) // band_h)
            t = band / (64 // band_h)
            colour = mix(pale, deep, t)
            # A light crest on the upper edge of every band.
            if int((y - 1 + wave) // band_h) != band:
                colour = mix(colour, (255, 255, 255), 0.35)
            c.put(x, y, colour)
    shade_edges(c, 0.15)
    return c.to_rgba(4)


def cape_sakura():
    rnd = random.Random(7)
    c = Canvas(40, 64, hex_rgb("#fde7ef"))
    branch = hex_rgb("#3f1d24")
    blossom = hex_rgb("#f7a1c4")
    blossom_light = hex_rgb("#fbcfe0")
    heart = hex_rgb("#c0265e")
    # The branch: a thick bough that sags across the top, with two twigs.
    points = []
    for x in range(40):
        y = 7 + 3.2 * math.sin((x + 4) / 40 * math.pi) - x * 0.04
        points.append((x, y))
        c.rect(x, int(y), x + 1, int(y) + 2, branch)
    for start, length, slope in ((12, 9, 0.8), (27, 8, -0.9)):
        x0, y0 = points[start]
        for i in range(length):
            c.put(x0 + i * 0.6, y0 - i * slope * 0.6 + 1, branch)
    # Blossoms on the branch: five petals around a dark heart.
    for bx, by in ((5, 8), (14, 7), (20, 10), (31, 9), (37, 6), (9, 4), (25, 4)):
        for dx, dy in ((0, -1), (-1, 0), (1, 0), (0, 1), (-1, -1), (1, 1)):
            c.put(bx + dx, by + dy, blossom if (dx + dy) % 2 else blossom_light)
        c.put(bx, by, heart)
    # Falling blossoms: single petals and small pairs down the cape.
    for _ in range(34):
        x = rnd.randrange(1, 39)
        y = rnd.randrange(15, 62)
        c.put(x, y, blossom)
        if rnd.random() < 0.5:
            c.put(x + 1, y, blossom_light)
        if rnd.random() < 0.3:
            c.put(x, y + 1, blossom_light)
    shade_edges(c, 0.08)
    return c.to_rgba(4)


def cape_royal():
    c = Canvas(40, 64, hex_rgb("#5c0b17"))
    gold = hex_rgb("#e0b23a")
    gold_dark = hex_rgb("#9c7417")
    # Velvet: alternate rows a touch darker.
    for y in range(64):
        if y % 4 == 2:
            c.rect(0, y, 40, y + 1, hex_rgb("#4a0812"))
    # Gold frame, two pixels, with a dark inner line.
    for i in range(2):
        c.rect(i, i, 40 - i, i + 1, gold)
        c.rect(i, 63 - i, 40 - i, 64 - i, gold)
        c.rect(i, i, i + 1, 64 - i, gold)
        c.rect(39 - i, i, 40 - i, 64 - i, gold)
    c.rect(2, 2, 38, 3, gold_dark)
    c.rect(2, 61, 38, 62, gold_dark)
    c.rect(2, 2, 3, 62, gold_dark)
    c.rect(37, 2, 38, 62, gold_dark)
    # The crown: a band with three points, set with blue, red and green stones.
    top = 10
    c.rect(10, top + 8, 30, top + 13, gold)
    c.rect(10, top + 12, 30, top + 13, gold_dark)
    for px in (10, 18, 26):
        for row in range(8):
            width = max(1, 4 - abs(row - 0) // 2) if px != 18 else max(1, 4 - row // 3)
            c.rect(px + 2 - width // 2, top + 8 - row, px + 2 + (width + 1) // 2, top + 9 - row, gold)
    for px in (10, 18, 26):
        c.rect(px + 1, top - 1, px + 3, top + 1, gold)  # little balls on the points
    for sx, colour in ((13, "#2563eb"), (19, "#dc2626"), (25, "#16a34a")):
        c.rect(sx, top + 9, sx + 2, top + 12, hex_rgb(colour))
        c.put(sx, top + 9, (255, 255, 255), 0.6)
    # The gold bar below the crown.
    c.rect(8, 30, 32, 33, gold)
    c.rect(8, 32, 32, 33, gold_dark)
    return c.to_rgba(4)


def cape_quorvane():
    c = Canvas(40, 64, hex_rgb("#1a0d2e"))
    violet = hex_rgb("#8b5cf6")
    violet_light = hex_rgb("#a78bfa")
    for y in range(64):
        if y % 6 == 3:
            c.rect(0, y, 40, y + 1, hex_rgb("#1f1038"))
    # Violet frame.
    c.rect(0, 0, 40, 2, violet)
    c.rect(0, 62, 40, 64, violet)
    c.rect(0, 0, 2, 64, violet)
    c.rect(38, 0, 40, 64, violet)
    c.rect(2, 2, 38, 3, hex_rgb("#5b21b6"))
    # The ring emblem near the top, with its dark centre and white point.
    cx, cy = 20, 17
    for y in range(64):
        for x in range(40):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if 5.2 <= d < 8.6:
                lit = (x - cx) + (y - cy) < 0
                c.put(x, y, violet_light if lit else violet)
            elif d < 5.2:
                c.put(x, y, hex_rgb("#0d0618"))
            if d < 1.3:
                c.put(x, y, (255, 255, 255))
    # Four violet lines below it, getting shorter.
    for i, half in enumerate((13, 11, 9, 7)):
        y = 33 + i * 6
        c.rect(20 - half, y, 20 + half, y + 2, violet if i % 2 == 0 else violet_light)
    return c.to_rgba(4)


def cape_inferno_frames():
    frames = []
    n_frames = 16
    w, h = 80, 128
    rnd = random.Random(11)
    stops = [hex_rgb(c) for c in ("#0b0507", "#2a0606", "#7f1d1d", "#dc2626", "#f97316",
                                  "#fbbf24", "#fef3c7")]
    # Flame tongues: columns with their own phase; integer temporal frequencies loop cleanly.
    tongues = [(rnd.uniform(0, 2 * math.pi), rnd.choice((1, 2)),
                0.78 + 0.14 * math.sin(x * 0.19) + 0.06 * math.sin(x * 0.53 + 1.0))
               for x in range(w)]
    sparks = [(rnd.randrange(w), rnd.randrange(h), rnd.choice((1, 2)), rnd.random())
              for _ in range(26)]
    for f in range(n_frames):
        t = f / n_frames
        c = Canvas(w, h, stops[0])
        for x in range(w):
            phase, freq, height = tongues[x]
            # Neighbouring columns share a slow wave so the flames come in tongues.
            wave = (0.55 + 0.25 * math.sin(x * 0.23 + 2 * math.pi * t * 1 + phase * 0.2)
                    + 0.12 * math.sin(x * 0.71 - 2 * math.pi * t * 2)
                    + 0.08 * math.sin(phase + 2 * math.pi * t * freq))
            top = h * (1 - wave * height * 0.95)
            for y in range(h):
                if y < top - 10:
                    continue
                heat = (y - top) / (h - top + 1e-6)
                flick = 0.06 * math.sin(y * 0.5 + phase + 2 * math.pi * t * 2)
                level = max(0.0, min(1.0, heat * 1.15 + flick))
                level = round(level * 12) / 12
                if y < top:
                    level = 0.12 * (1 - (top - y) / 10)
                c.put(x, y, ramp(stops, level))
        # Sparks rise over the dark top; each loops a whole number of times per cycle.
        for sx, sy, speed, bright in sparks:
            y = (sy - speed * h * t) % h
            x = sx + 2 * math.sin(2 * math.pi * (t * speed + bright))
            if y < h * 0.75:
                colour = ramp(stops, 0.75 + 0.25 * bright)
                c.put(x, y, colour)
                c.put(x, y + 1, ramp(stops, 0.5), 0.7)
        frames.append(c.to_rgba(2))
    return frames


def cape_galaxy_frames():
    n_frames = 24
    w, h = 80, 128
    rnd = random.Random(23)
    base_top = hex_rgb("#070a1f")
    base_bottom = hex_rgb("#120828")
    nebulae = [(22, 34, 26, hex_rgb("#7c3aed"), 0.55), (58, 78, 30, hex_rgb("#2563eb"), 0.45),
               (30, 104, 22, hex_rgb("#c026d3"), 0.35), (64, 22, 16, hex_rgb("#6366f1"), 0.35)]
    background = []
    for y in range(h):
        for x in range(w):
            colour = mix(base_top, base_bottom, y / (h - 1))
            for nx, ny, radius, ncol, strength in nebulae:
                d = math.hypot(x - nx, (y - ny) * 0.85) / radius
                if d < 1:
                    colour = mix(colour, ncol, strength * (1 - d) ** 2)
            background.append(colour)
    stars = [(rnd.randrange(w), rnd.randrange(h), rnd.choice((1, 1, 2, 3)), rnd.random(),
              rnd.random() < 0.15) for _ in range(120)]
    frames = []
    for f in range(n_frames):
        t = f / n_frames
        c = Canvas(w, h)
        for k, colour in enumerate(background):
            p = c.px[k]
            p[0], p[1], p[2] = colour
        for sx, sy, freq, phase, big in stars:
            glow = 0.5 + 0.5 * math.cos(2 * math.pi * (t * freq + phase))
            colour = mix(hex_rgb("#c7d2fe"), (255, 255, 255), glow)
            c.put(sx, sy, colour, 0.25 + 0.75 * glow)
            if big and glow > 0.35:
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    c.put(sx + dx, sy + dy, colour, (glow - 0.35) * 0.9)
        frames.append(c.to_rgba(2))
    return frames


# --------------------------------------------------------------------------------------------


def pictures():
    """File name (relative to ui/) -> bytes, in a fixed order."""
    gif, still, strip = draw_emblems()
    files = {
        "logo.png": draw_logo(),
        "logo-3d.gif": gif,
        "logo-3d.png": still,
        "logo-3d-frames.png": strip,
        "capes/cape_austria.png": encode_png(CAPE_W, CAPE_H, cape_austria(), 4),
        "capes/cape_germany.png": encode_png(CAPE_W, CAPE_H, cape_germany(), 4),
        "capes/cape_ocean.png": encode_png(CAPE_W, CAPE_H, cape_ocean(), 4),
        "capes/cape_quorvane.png": encode_png(CAPE_W, CAPE_H, cape_quorvane(), 4),
        "capes/cape_royal.png": encode_png(CAPE_W, CAPE_H, cape_royal(), 4),
        "capes/cape_sakura.png": encode_png(CAPE_W, CAPE_H, cape_sakura(), 4),
        "capes/cape_inferno.png": encode_apng(CAPE_W, CAPE_H, cape_inferno_frames(), 100),
        "capes/cape_galaxy.png": encode_apng(CAPE_W, CAPE_H, cape_galaxy_frames(), 100),
    }
    return files


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "ui"),
                        help="folder to write into (default: the page folder ui/)")
    args = parser.parse_args(argv)
    for name, data in pictures().items():
        path = os.path.join(args.out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as fh:
            fh.write(data)
        print("%-26s %7d bytes" % (name, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
