"""Reading X window dumps (xwd) of a TrueColor screen, and writing PNGs."""
import struct
import zlib

import numpy as np


def read_xwd(data):
    """Returns an (height, width, 3) uint8 RGB array from xwd's output."""
    header = struct.unpack(">25I", data[:100])
    header_size, _version, _format, depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14:17]
    ncolors = header[19]
    offset = header_size + 12 * ncolors
    # xwd may say 24 bits per pixel for a depth-24 screen stored in 32.
    if bits_per_pixel not in (24, 32) or bytes_per_line < width * 4:
        raise ValueError(f"unsupported xwd: {bits_per_pixel} bits per pixel")
    dtype = "<u4" if byte_order == 0 else ">u4"
    rows = np.frombuffer(data, dtype=np.uint8, count=bytes_per_line * height, offset=offset)
    pixels = rows.reshape(height, bytes_per_line)[:, : width * 4].copy().view(dtype).reshape(height, width)

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return ((pixels & mask) >> shift).astype(np.uint8)

    return np.dstack([channel(red_mask), channel(green_mask), channel(blue_mask)])


def write_png(path, rgb):
    height, width, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[y].tobytes() for y in range(height))

    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))
