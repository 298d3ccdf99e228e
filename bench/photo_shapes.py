#!/usr/bin/env python3
"""Writes large pictures of photographic content (colour gradients and noise) in the shapes
cameras, phones and screenshots give, for picture_decode --each and hostile_pictures.sh:

  progressive JPEG 16320 x 12240 (4:2:0) and 12000 x 9000 (4:4:4), a baseline JPEG of
  16320 x 12240, uncompressed TIFF 8064 x 6048 (8-bit RGB) and 6000 x 4000 (16-bit RGB)
  in one strip, a PNG of 1290 x 100000 (a long screenshot), and an animated WebP of a
  6000 x 6000 canvas in 100 lossy frames.

  bench/photo_shapes.py DIR [NAME ...]     (python3 with PIL and numpy)
"""
import os
import struct
import sys

import numpy as np
from PIL import Image

rng = np.random.default_rng(7)


def photo(w, h, noise=4.0, phase=0.0):
    y = np.linspace(0, 1, h, dtype=np.float32)[:, None]
    x = np.linspace(0, 1, w, dtype=np.float32)[None, :]
    a = np.empty((h, w, 3), np.uint8)
    for r0 in range(0, h, 1024):
        yy = y[r0:r0 + 1024]
        base = [40 + 180 * (0.6 * x + 0.4 * yy) + 25 * np.sin(9 * x + 5 * yy + phase),
                60 + 150 * (1 - x) * yy + 30 * np.cos(7 * yy - 3 * x + phase),
                200 - 150 * yy + 20 * np.sin(13 * x * yy + phase)]
        n = rng.normal(0, noise, (yy.shape[0], w, 3)).astype(np.float32) if noise else 0
        for c in range(3):
            a[r0:r0 + 1024, :, c] = np.clip(base[c] + (n[:, :, c] if noise else 0), 0, 255)
    return a


def tiff_one_strip(path, a, bits):
    h, w, _ = a.shape
    data = (a.astype('<u2') * 257).tobytes() if bits == 16 else a.tobytes()
    n = 11
    ifd_at = 8
    bps_at = ifd_at + 2 + n * 12 + 4
    strip_at = bps_at + 8
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, bps_at), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, strip_at), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(data)), (284, 3, 1, 1),
               (296, 3, 1, 1)]
    with open(path, 'wb') as f:
        f.write(b'II*\0' + struct.pack('<IH', ifd_at, n))
        for tag, typ, count, value in entries:
            if typ == 3 and count == 1:
                f.write(struct.pack('<HHIHH', tag, typ, count, value, 0))
            else:
                f.write(struct.pack('<HHII', tag, typ, count, value))
        f.write(struct.pack('<I', 0) + struct.pack('<HHHH', bits, bits, bits, 0))
        f.write(data)


def chunk(kind, data):
    return kind + struct.pack('<I', len(data)) + data + (b'\0' if len(data) % 2 else b'')


def vp8_of(a, quality):
    import io
    out = io.BytesIO()
    Image.fromarray(a).save(out, 'WEBP', quality=quality, method=0)
    b = out.getvalue()
    at = 12
    while at + 8 <= len(b):
        kind, size = b[at:at + 4], struct.unpack('<I', b[at + 4:at + 8])[0]
        if kind == b'VP8 ':
            return b[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise SystemExit('no VP8 chunk')


def animated_webp(path, side, frames):
    # A few distinct smooth frames of the whole canvas, shown in turn.
    bitstreams = [vp8_of(photo(side, side, 0, phase=i), 20) for i in range(4)]
    le24 = lambda v: struct.pack('<I', v)[:3]
    body = b'WEBP' + chunk(b'VP8X', bytes([0x02, 0, 0, 0]) + le24(side - 1) + le24(side - 1))
    body += chunk(b'ANIM', struct.pack('<IH', 0, 0))
    for i in range(frames):
        anmf = le24(0) + le24(0) + le24(side - 1) + le24(side - 1) + le24(100) + bytes([0x02])
        body += chunk(b'ANMF', anmf + chunk(b'VP8 ', bitstreams[i % len(bitstreams)]))
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', len(body)) + body)


SHAPES = {
    'jpeg-progressive-16320x12240-420.jpg':
        lambda p: Image.fromarray(photo(16320, 12240)).save(p, quality=88, progressive=True, subsampling=2),
    'jpeg-progressive-12000x9000-444.jpg':
        lambda p: Image.fromarray(photo(12000, 9000)).save(p, quality=88, progressive=True, subsampling=0),
    'jpeg-baseline-16320x12240-420.jpg':
        lambda p: Image.fromarray(photo(16320, 12240)).save(p, quality=88, subsampling=2),
    'tiff-8064x6048-rgb8-one-strip.tiff': lambda p: tiff_one_strip(p, photo(8064, 6048, 6), 8),
    'tiff-6000x4000-rgb16-one-strip.tiff': lambda p: tiff_one_strip(p, photo(6000, 4000, 6), 16),
    'png-1290x100000.png': lambda p: Image.fromarray(photo(1290, 100000, 3)).save(p, compress_level=6),
    'webp-animated-6000x6000-100-lossy-frames.webp': lambda p: animated_webp(p, 6000, 100),
}

if __name__ == '__main__':
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name in sys.argv[2:] or list(SHAPES):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            SHAPES[name](path)
        print(name, os.path.getsize(path))
