"""Reads a packed RGBA image ("VTPK") on its own and compares it with the expected pixels.

Usage: vtpk_decode.py PACKED RAW. RAW holds the expected RGBA bytes, rows top first.
Prints "ok WxH" and exits 0 when they match; otherwise names the first difference, exits 1.
"""
import struct
import sys


def decode(data):
    if len(data) < 8 or data[:4] != b"VTPK":
        raise ValueError("no VTPK header")
    width, height = struct.unpack_from("<HH", data, 4)
    want = width * height
    pixels = bytearray()
    at = 8
    while len(pixels) < want * 4:
        if at >= len(data):
            raise ValueError("ran out after %d of %d pixels" % (len(pixels) // 4, want))
        control = data[at]
        at += 1
        if control < 0x80:
            count = control + 1
            chunk = data[at:at + 4 * count]
            if len(chunk) != 4 * count:
                raise ValueError("literal packet cut short")
            pixels += chunk
            at += 4 * count
        else:
            count = control - 126
            colour = data[at:at + 4]
            if len(colour) != 4:
                raise ValueError("run packet cut short")
            pixels += colour * count
            at += 4
        if len(pixels) > want * 4:
            raise ValueError("a packet runs past the last pixel")
    if at != len(data):
        raise ValueError("%d bytes follow the last pixel" % (len(data) - at))
    return width, height, bytes(pixels)


def main():
    with open(sys.argv[1], "rb") as f:
        packed = f.read()
    with open(sys.argv[2], "rb") as f:
        expected = f.read()
    try:
        width, height, pixels = decode(packed)
    except ValueError as e:
        print("bad file: %s" % e)
        return 1
    if pixels != expected:
        first = next((i for i in range(min(len(pixels), len(expected))) if pixels[i] != expected[i]),
                     min(len(pixels), len(expected)))
        print("pixels differ at byte %d (%d decoded, %d expected)" % (first, len(pixels), len(expected)))
        return 1
    print("ok %dx%d" % (width, height))
    return 0


if __name__ == "__main__":
    sys.exit(main())
