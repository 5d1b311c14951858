#!/usr/bin/env bash
# Makes the example project's pictures and font. The results are committed;
# run this again only to change them. Needs ImageMagick's convert and
# /usr/bin/python3 (see scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")"

ppi=(-units PixelsPerInch -density 72)
# An 8-bit palette BMP, a colour JPEG without resolution and a small GIF.
convert -size 32x16 xc: -sparse-color bilinear "0,0 red 31,0 blue 0,15 yellow 31,15 green" -colors 64 -type palette "${ppi[@]}" BMP3:logo.bmp
convert -size 32x16 gradient:yellow-navy -strip -quality 85 photo.jpg
convert -size 16x16 xc: -sparse-color barycentric "0,0 white 15,0 red 8,15 navy" -colors 32 "${ppi[@]}" icon.gif

# A 5 x 7 digit font in the panel's bitmap font file: a short header and one
# 5-byte column pattern per digit. The package carries it unchanged.
/usr/bin/python3 - <<'PY'
glyphs = [
    0x3E, 0x51, 0x49, 0x45, 0x3E,  0x00, 0x42, 0x7F, 0x40, 0x00,
    0x42, 0x61, 0x51, 0x49, 0x46,  0x21, 0x41, 0x45, 0x4B, 0x31,
    0x18, 0x14, 0x12, 0x7F, 0x10,  0x27, 0x45, 0x45, 0x45, 0x39,
    0x3C, 0x4A, 0x49, 0x49, 0x30,  0x01, 0x71, 0x09, 0x05, 0x03,
    0x36, 0x49, 0x49, 0x49, 0x36,  0x06, 0x49, 0x49, 0x29, 0x1E,
]
header = b"KFT\x00" + bytes([5, 7, ord("0"), 10])
with open("digits.kft", "wb") as f:
    f.write(header + bytes(glyphs))
PY
