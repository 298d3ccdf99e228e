#!/usr/bin/env python3
"""Writes the large photos and hostile animations big_pictures.sh measures, into DIR.

    bench/big_pictures.py DIR [NAME...]

Photographic content, not flat colour: a patch of ImageMagick's plasma fractal with
Gaussian noise (2048 x 2048), laid over the picture shifted at every repeat, so that every
8 x 8 block and every tile is coded as a photo's is. The pictures are written by the tools
a phone's photos pass through: cjpeg (libjpeg-turbo-progs) for JPEG, heif-enc
(libheif-examples, x265) for HEIC, img2webp (webp) for WebP; TIFF, PNG and GIF are laid
out here byte by byte. A HEIC grid is made as a phone makes it: every 512 x 512 tile coded
on its own (heif-enc), then laid into one grid item. Without NAME every picture is written;
one already there is kept.
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib
from concurrent.futures import ThreadPoolExecutor

PATCH = 2048


def run(*cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)


class Content:
    """Rows of a photographic picture of any size, 8 or 16 bits a sample."""

    def __init__(self, work):
        path = os.path.join(work, "patch.rgb")
        if not os.path.exists(path):
            run("convert", "-size", "%dx%d" % (PATCH, PATCH), "-seed", "7", "plasma:fractal",
                "-attenuate", "0.6", "+noise", "Gaussian", "-depth", "8", "rgb:" + path)
        data = open(path, "rb").read()
        self.rows = [data[y * PATCH * 3:(y + 1) * PATCH * 3] for y in range(PATCH)]

    def row(self, y, width, sixteen=False):
        # Each band of PATCH rows is shifted along the row, so no two repeats line up.
        band = y // PATCH
        src = self.rows[y % PATCH]
        shift = (band * 613 * 3) % len(src)
        src = src[shift:] + src[:shift]
        line = (src * (width // PATCH + 1))[:width * 3]
        if sixteen:
            # Big-endian samples: the 8-bit sample high, the next row's low.
            low = self.rows[(y + 1) % PATCH]
            low = (low * (width // PATCH + 1))[:width * 3]
            out = bytearray(len(line) * 2)
            out[0::2] = line
            out[1::2] = low
            return bytes(out)
        return line


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, width, height, row, sixteen=False):
    z = zlib.compressobj(1)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16 if sixteen else 8, 2, 0, 0, 0)))
        pending = []
        size = 0
        for y in range(height):
            pending.append(z.compress(b"\x00" + row(y)))
            size += len(pending[-1])
            if size > (1 << 22):
                f.write(png_chunk(b"IDAT", b"".join(pending)))
                pending, size = [], 0
        pending.append(z.flush())
        f.write(png_chunk(b"IDAT", b"".join(pending)))
        f.write(png_chunk(b"IEND", b""))


def write_ppm(path, width, height, row):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            f.write(row(y))


def write_tiff(path, width, height, content, bits):
    """An RGB TIFF of one uncompressed strip, little-endian."""
    sample = bits // 8
    strip = width * height * 3 * sample
    entries = 10
    ifd = 8
    bits_at = ifd + 2 + entries * 12 + 4
    strip_at = bits_at + 6

    def entry(tag, kind, count, value):
        head = struct.pack("<HHI", tag, kind, count)
        return head + (struct.pack("<HH", value, 0) if kind == 3 and count == 1 else struct.pack("<I", value))

    with open(path, "wb") as f:
        f.write(b"II" + struct.pack("<HI", 42, ifd))
        f.write(struct.pack("<H", entries))
        for e in [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 3, bits_at), (259, 3, 1, 1),
                  (262, 3, 1, 2), (273, 4, 1, strip_at), (277, 3, 1, 3), (278, 4, 1, height),
                  (279, 4, 1, strip), (284, 3, 1, 1)]:
            f.write(entry(*e))
        f.write(struct.pack("<I", 0))
        f.write(struct.pack("<HHH", bits, bits, bits))
        for y in range(height):
            line = content.row(y, width, bits == 16)
            if bits == 16:  # little-endian samples
                swapped = bytearray(len(line))
                swapped[0::2] = line[1::2]
                swapped[1::2] = line[0::2]
                line = bytes(swapped)
            f.write(line)


# ---- HEIF boxes (ISO/IEC 14496-12, 23008-12)

def box(kind, data):
    return struct.pack(">I", len(data) + 8) + kind + data


def full_box(kind, version, flags, data):
    return box(kind, struct.pack(">I", (version << 24) | flags) + data)


def find_box(data, kind):
    at = data.find(kind)
    size = struct.unpack(">I", data[at - 4:at])[0]
    return data[at + 4:at - 4 + size]


def write_heic_grid(path, width, height, content, tile, ten_bit, work):
    """A grid of tile x tile pictures, each coded by heif-enc, laid into one grid item."""
    columns = (width + tile - 1) // tile
    rows = (height + tile - 1) // tile
    tmp = tempfile.mkdtemp(dir=work)

    def code(index):
        r, c = divmod(index, columns)
        png = os.path.join(tmp, "t%d.png" % index)
        out = os.path.join(tmp, "t%d.heic" % index)

        def tile_row(y):
            line = content.row(r * tile + y, (c + 1) * tile, ten_bit)
            step = 6 if ten_bit else 3
            return line[c * tile * step:(c + 1) * tile * step]

        write_png(png, tile, tile, tile_row, ten_bit)
        cmd = ["heif-enc", "-q", "60", "-p", "preset=ultrafast", png, "-o", out]
        if ten_bit:
            cmd[1:1] = ["-b", "10"]
        run(*cmd)
        os.remove(png)
        data = open(out, "rb").read()
        os.remove(out)
        return find_box(data, b"hvcC"), find_box(data, b"mdat")

    with ThreadPoolExecutor(max_workers=4) as pool:
        coded = list(pool.map(code, range(rows * columns)))
    os.rmdir(tmp)
    hvcc = coded[0][0]
    tiles = len(coded)
    grid = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, width, height)
    ids = list(range(2, tiles + 2))

    def meta(mdat_at):
        infos = full_box(b"infe", 2, 0, struct.pack(">HH", 1, 0) + b"grid" + b"\0")
        for i in ids:  # tiles are hidden items
            infos += full_box(b"infe", 2, 1, struct.pack(">HH", i, 0) + b"hvc1" + b"\0")
        iloc = bytes([0x44, 0x00]) + struct.pack(">H", tiles + 1)
        iloc += struct.pack(">HHHHII", 1, 1, 0, 1, 0, len(grid))
        at = mdat_at
        for i, (_, data) in zip(ids, coded):
            iloc += struct.pack(">HHHHII", i, 0, 0, 1, at, len(data))
            at += len(data)
        dimg = box(b"dimg", struct.pack(">HH", 1, tiles) + b"".join(struct.pack(">H", i) for i in ids))
        ipco = box(b"hvcC", hvcc) + full_box(b"ispe", 0, 0, struct.pack(">II", tile, tile)) \
            + full_box(b"ispe", 0, 0, struct.pack(">II", width, height))
        ipma = struct.pack(">I", tiles + 1) + struct.pack(">HBB", 1, 1, 3)
        for i in ids:
            ipma += struct.pack(">HBBB", i, 2, 0x81, 2)
        hdlr = full_box(b"hdlr", 0, 0, struct.pack(">I", 0) + b"pict" + b"\0" * 13)
        return full_box(b"meta", 0, 0, hdlr + full_box(b"pitm", 0, 0, struct.pack(">H", 1))
                        + full_box(b"iinf", 0, 0, struct.pack(">H", tiles + 1) + infos)
                        + full_box(b"iloc", 1, 0, iloc) + box(b"idat", grid)
                        + full_box(b"iref", 0, 0, dimg)
                        + box(b"iprp", box(b"ipco", ipco) + full_box(b"ipma", 0, 0, ipma)))

    ftyp = box(b"ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
    mdat_at = len(ftyp) + len(meta(0)) + 8
    with open(path, "wb") as f:
        f.write(ftyp + meta(mdat_at))
        f.write(box(b"mdat", b"".join(data for _, data in coded)))


def write_heic(path, width, height, content, ten_bit, work):
    png = os.path.join(work, "single.png")
    write_png(png, width, height, lambda y: content.row(y, width, ten_bit), ten_bit)
    cmd = ["heif-enc", "-q", "60", "-p", "preset=ultrafast", png, "-o", path]
    if ten_bit:
        cmd[1:1] = ["-b", "10"]
    run(*cmd)
    os.remove(png)


def write_jpeg(path, width, height, content, sampling, scans=None, work="."):
    ppm = os.path.join(work, "jpeg.ppm")
    write_ppm(ppm, width, height, lambda y: content.row(y, width))
    cmd = ["cjpeg", "-quality", "85", "-sample", sampling]
    cmd += ["-scans", scans] if scans else ["-progressive"]
    with open(path, "wb") as out:
        subprocess.run(cmd + [ppm], check=True, stdout=out)
    os.remove(ppm)


def write_many_scans(path, work):
    """An 8000 x 6000 progressive JPEG of one grey in 200 scans: cjpeg writes 100 (its most),
    whose 99 AC scans are then written once more before the end (a decoder warns of the
    repeated bands and goes on), and the last one a third time."""
    script = os.path.join(work, "scans.txt")
    lines = ["0,1,2: 0-0, 0, 0;"]
    lines += ["%d: %d-%d, 0, 0;" % (c, k, k) for c in range(3) for k in range(1, 34)]
    assert len(lines) == 100
    open(script, "w").write("\n".join(lines) + "\n")
    ppm = os.path.join(work, "grey.ppm")
    write_ppm(ppm, 8000, 6000, lambda y: b"\x80\x80\x80" * 8000)
    data = subprocess.run(["cjpeg", "-quality", "50", "-scans", script, ppm], check=True,
                          stdout=subprocess.PIPE).stdout
    os.remove(ppm)
    # Entropy-coded data stuffs every FF byte (FF 00): FF DA and FF C4 are markers.
    scans = [i for i in range(len(data) - 1) if data[i] == 0xFF and data[i + 1] == 0xDA]
    tables = [i for i in range(scans[0], scans[1]) if data[i] == 0xFF and data[i + 1] == 0xC4]
    start = tables[0] if tables else scans[1]
    end = data.rindex(b"\xff\xd9")
    last = max(i for i in range(scans[-1] - 64, scans[-1]) if data[i] == 0xFF and data[i + 1] in (0xC4, 0xDA))
    out = data[:end] + data[start:end] + data[last:end] + b"\xff\xd9"
    open(path, "wb").write(out)


def write_animated_webp(path, work):
    """100 lossy frames of a 6000 x 6000 canvas, each a gradient of its own."""
    frames = []
    for i in range(100):
        png = os.path.join(work, "frame%d.png" % i)
        shade = bytes([(i * 2) & 0xFF, 96, 160])
        write_png(png, 6000, 6000, lambda y, s=shade: bytes([s[0], (y // 24) & 0xFF, s[2]]) * 6000)
        frames.append(png)
    run("img2webp", "-loop", "0", "-lossy", "-q", "30", "-m", "0", "-d", "100", *frames, "-o", path)
    for f in frames:
        os.remove(f)


def write_gif_of_many_frames(path):
    """10,000 frames of 1 x 1 on an 8000 x 8000 logical screen."""
    out = b"GIF89a" + struct.pack("<HHBBB", 8000, 8000, 0x80, 0, 0) + b"\x00\x00\x00\xff\xff\xff"
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for i in range(10000):
        out += b"\x21\xf9\x04\x00\x01\x00\x00\x00"  # 10 ms, no transparency
        out += b"\x2c" + struct.pack("<HHHHB", (i * 7) % 8000, (i * 13) % 8000, 1, 1, 0)
        out += b"\x02\x02\x44\x01\x00"  # clear, index 0, end (3-bit codes)
    open(path, "wb").write(out + b"\x3b")


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="big-pictures-")
    content = Content(work)
    makers = {
        "s1-heic-grid-16000x4000.heic": lambda p: write_heic_grid(p, 16000, 4000, content, 512, False, work),
        "s1-heic-16000x4000.heic": lambda p: write_heic(p, 16000, 4000, content, False, work),
        "s1-heic-grid-16128x3904.heic": lambda p: write_heic_grid(p, 16128, 3904, content, 512, False, work),
        "s1-heic-8064x6048-10bit.heic": lambda p: write_heic(p, 8064, 6048, content, True, work),
        "s1-heic-grid-8064x6048-10bit.heic": lambda p: write_heic_grid(p, 8064, 6048, content, 512, True, work),
        "s1-jpeg-progressive-16320x12240-420.jpg":
            lambda p: write_jpeg(p, 16320, 12240, content, "2x2", work=work),
        "s1-jpeg-progressive-12000x9000-444.jpg":
            lambda p: write_jpeg(p, 12000, 9000, content, "1x1", work=work),
        "s1-tiff-8064x6048-8bit.tif": lambda p: write_tiff(p, 8064, 6048, content, 8),
        "s1-tiff-6000x4000-16bit.tif": lambda p: write_tiff(p, 6000, 4000, content, 16),
        "s1-png-1290x100000.png": lambda p: write_png(p, 1290, 100000, lambda y: content.row(y, 1290)),
        "s3-webp-animated-6000x6000-100.webp": lambda p: write_animated_webp(p, work),
        "s3-jpeg-8000x6000-200-scans.jpg": lambda p: write_many_scans(p, work),
        "s3-gif-10000-frames-8000x8000.gif": write_gif_of_many_frames,
    }
    names = sys.argv[2:] or list(makers)
    for name in names:
        path = os.path.join(out, name)
        if os.path.exists(path):
            continue
        print("writing", name, flush=True)
        makers[name](path + ".part")
        os.rename(path + ".part", path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
