# Keeps the metadata and the first N frames of a fixed-blocksize FLAC stream.
import struct, sys

def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc

def header_length(b, p):
    if b[p] != 0xFF or b[p+1] not in (0xF8, 0xF9):
        return None
    bs = b[p+2] >> 4; sr = b[p+2] & 15
    if bs == 0 or sr == 15 or (b[p+3] & 1):
        return None
    q = p + 4
    first = b[q]; n = 0
    while n < 8 and first & (0x80 >> n):
        n += 1
    q += 1 if n == 0 else n
    if bs == 6: q += 1
    elif bs == 7: q += 2
    if sr == 12: q += 1
    elif sr in (13, 14): q += 2
    return q - p if crc8(b[p:q]) == b[q] else None

def frame_number(b, p):
    q = p + 4; first = b[q]
    if first < 0x80: return first
    n = 0
    while first & (0x80 >> n): n += 1
    value = first & (0xFF >> (n + 1))
    for i in range(1, n): value = (value << 6) | (b[q+i] & 0x3F)
    return value

src, dst, keep, keep_total = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "total"
b = bytearray(open(src, 'rb').read())
assert b[:4] == b'fLaC'
p = 4; blocks = []
while True:
    last = b[p] & 0x80; kind = b[p] & 0x7F
    length = int.from_bytes(b[p+1:p+4], 'big')
    blocks.append((kind, p))
    p += 4 + length
    if last: break
audio = p
frames = []
q = audio
while q < len(b) - 4 and len(frames) <= keep:
    if header_length(b, q) and frame_number(b, q) == len(frames):
        frames.append(q)
    q += 1
end = frames[keep]
out = b[:end]
block_size = int.from_bytes(out[8+0:8+2], 'big')
total = keep * block_size
for kind, at in blocks:
    body = at + 4
    if kind == 0:
        if keep_total:
            packed = int.from_bytes(out[body+10:body+18], 'big')
            packed = (packed & ~((1 << 36) - 1)) | total
            out[body+10:body+18] = packed.to_bytes(8, 'big')
        out[body+18:body+34] = bytes(16)  # MD5 unknown
    elif kind == 3:
        length = int.from_bytes(out[at+1:at+4], 'big')
        for point in range(body, body + length, 18):
            if int.from_bytes(out[point:point+8], 'big') >= total:
                out[point:point+8] = b'\xff' * 8
                out[point+8:point+18] = bytes(10)
open(dst, 'wb').write(out)
print(dst, len(out), 'frames kept', keep, 'samples', total)
