#!/usr/bin/env python3
"""Writes small Ogg Vorbis files bit by bit, with whatever header values a test
needs, including ones no encoder would write: a sample rate of 0x80000001 Hz, nine
channels, a length that the last page does not tell, or thousands of one-byte
packets that each decode to 4096 frames.

Every file has one codebook set-up: a floor 1 with two points (its level comes
from the packet) and a residue of type 1 that covers one spectral line, so a
"tone" packet decodes to a steady sine near 440 Hz and a "silent" packet (one
byte) decodes to a block of silence.

    tools/hostile_ogg.py KIND OUTPUT      (KIND from KINDS below)
    tools/hostile_ogg.py --all FOLDER     (every kind, as FOLDER/KIND.ogg)
"""

import struct
import sys

# Frames one long block adds to the output (half of 2^LONG_BLOCK_LOG).
LONG_BLOCK_LOG = 13
FRAMES_PER_PACKET = 1 << (LONG_BLOCK_LOG - 1)
# The spectral line the residue covers: (81 + 0.5) * 44100 / 8192 is about 439 Hz.
TONE_LINE = 81
UNKNOWN_GRANULE = 0xFFFFFFFFFFFFFFFF
# The residue's value and the floor's level: together a sine of about 0.39 of full scale.
AMPLITUDE = 1.0
TONE_LEVEL = 240


def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


CRC_TABLE = _crc_table()


def ogg_crc(data):
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC_TABLE[((crc >> 24) & 0xFF) ^ b]
    return crc


class Bits:
    """Vorbis bit packing: values are written least significant bit first."""

    def __init__(self):
        self.out = bytearray()
        self.used = 0

    def put(self, value, count):
        for i in range(count):
            if self.used % 8 == 0:
                self.out.append(0)
            if (value >> i) & 1:
                self.out[-1] |= 1 << (self.used % 8)
            self.used += 1

    def data(self):
        return bytes(self.out)


def vorbis_float(value):
    """The 32-bit float form of codebook values (21-bit mantissa, biased exponent)."""
    if value == 0:
        return 0
    sign = 0x80000000 if value < 0 else 0
    value = abs(value)
    exponent = 0
    while value < (1 << 20):
        value *= 2
        exponent -= 1
    while value >= (1 << 21):
        value /= 2
        exponent += 1
    return sign | ((exponent + 788) << 21) | int(value)


def identification(channels, rate):
    return (b"\x01vorbis" + struct.pack("<IBIiiiB", 0, channels, rate, 0, 0, 0, 8 | (LONG_BLOCK_LOG << 4))
            + b"\x01")


def comment(vendor_length=None, count=0):
    """The comment header; `vendor_length` and `count` may claim more than it holds."""
    vendor = b"hostile_ogg"
    if vendor_length is None:
        vendor_length = len(vendor)
    return b"\x03vorbis" + struct.pack("<I", vendor_length) + vendor + struct.pack("<I", count) + b"\x01"


def setup():
    b = Bits()
    for byte in b"\x05vorbis":
        b.put(byte, 8)
    b.put(2 - 1, 8)  # two codebooks
    # Codebook 0: the residue's classes, one dimension, two entries of one bit.
    b.put(0x564342, 24)
    b.put(1, 16)
    b.put(2, 24)
    b.put(0, 1)  # not ordered
    b.put(0, 1)  # not sparse
    b.put(0, 5)
    b.put(0, 5)  # both lengths 1
    b.put(0, 4)  # no lookup
    # Codebook 1: residue values, entry 0 gives +AMPLITUDE and entry 1 -AMPLITUDE.
    b.put(0x564342, 24)
    b.put(1, 16)
    b.put(2, 24)
    b.put(0, 1)
    b.put(0, 1)
    b.put(0, 5)
    b.put(0, 5)
    b.put(1, 4)  # lookup type 1
    b.put(vorbis_float(-AMPLITUDE), 32)  # minimum
    b.put(vorbis_float(2 * AMPLITUDE), 32)  # delta
    b.put(1 - 1, 4)  # one bit per multiplicand
    b.put(0, 1)  # not cumulative
    b.put(1, 1)  # multiplicand of entry 0: 1 (+AMPLITUDE)
    b.put(0, 1)  # multiplicand of entry 1: 0 (-AMPLITUDE)
    b.put(0, 6)  # one time-domain transform
    b.put(0, 16)
    b.put(0, 6)  # one floor
    b.put(1, 16)  # of type 1
    b.put(0, 5)  # no partitions: the two end points only
    b.put(0, 2)  # multiplier 1 (levels 0..255)
    b.put(8, 4)  # range bits
    b.put(0, 6)  # one residue
    b.put(1, 16)  # of type 1
    b.put(TONE_LINE, 24)
    b.put(TONE_LINE + 1, 24)
    b.put(1 - 1, 24)  # partitions of one line
    b.put(1 - 1, 6)  # one classification
    b.put(0, 8)  # class book
    b.put(1, 3)  # cascade: values in the first pass
    b.put(0, 1)
    b.put(1, 8)  # the first pass uses codebook 1
    b.put(0, 6)  # one mapping
    b.put(0, 16)
    b.put(0, 1)  # one submap
    b.put(0, 1)  # no coupling
    b.put(0, 2)
    b.put(0, 8)
    b.put(0, 8)  # floor 0
    b.put(0, 8)  # residue 0
    b.put(0, 6)  # one mode
    b.put(1, 1)  # long blocks
    b.put(0, 16)
    b.put(0, 16)
    b.put(0, 8)
    b.put(1, 1)  # framing
    return b.data()



def tone_packet(channels):
    b = Bits()
    b.put(0, 1)  # audio
    b.put(0, 1)  # previous window long
    b.put(0, 1)  # next window long
    for _ in range(channels):
        b.put(1, 1)  # floor used
        b.put(TONE_LEVEL, 8)
        b.put(TONE_LEVEL, 8)
    for _ in range(channels):
        b.put(0, 1)  # class 0
    for _ in range(channels):
        b.put(0, 1)  # +AMPLITUDE
    return b.data()


SILENT_PACKET = b"\x00"  # audio, long windows, no floor on any channel


def page(packets, granule, sequence, first=False, last=False, serial=0x746F7672):
    lacing = bytearray()
    for p in packets:
        n = len(p)
        while n >= 255:
            lacing.append(255)
            n -= 255
        lacing.append(n)
    assert len(lacing) <= 255
    flags = (2 if first else 0) | (4 if last else 0)
    header = b"OggS" + struct.pack("<BBQIIIB", 0, flags, granule, serial, sequence, 0, len(lacing)) + bytes(lacing)
    body = b"".join(packets)
    crc = ogg_crc(header + body)
    return header[:22] + struct.pack("<I", crc) + header[26:] + body


def vorbis_file(rate=44100, channels=1, tone=8, silent=0, length_known=True, comment_fields=None):
    """An Ogg Vorbis file of `tone` packets of sine and then `silent` packets of
    silence. The first audio packet only primes the decoder, so the file decodes to
    (tone + silent - 1) * FRAMES_PER_PACKET frames. Without `length_known` the last
    page's granule position says "unknown", as a live recording's may."""
    pages = [page([identification(channels, rate)], 0, 0, first=True)]
    pages.append(page([comment(**(comment_fields or {})), setup()], 0, 1))
    audio = [tone_packet(channels)] * tone + [SILENT_PACKET] * silent
    sequence = 2
    done = 0
    while done < len(audio):
        # At most 255 lacing values a page; tone packets are one value each.
        chunk = audio[done:done + 255]
        done += len(chunk)
        last = done == len(audio)
        granule = (done - 1) * FRAMES_PER_PACKET
        if last and not length_known:
            granule = UNKNOWN_GRANULE
        pages.append(page(chunk, granule, sequence, last=last))
        sequence += 1
    return b"".join(pages)


# Ten minutes at 44100 Hz are 6460 packets: 7000 decode to about 10.8 minutes.
BOMB_PACKETS = 7000

KINDS = {
    # A plain one-second-and-a-half tone: what a good sound file looks like.
    "tone": lambda: vorbis_file(),
    "tone-stereo": lambda: vorbis_file(channels=2),
    # The same without a known length: file streams then decode a first second
    # before they play.
    "tone-unknown-length": lambda: vorbis_file(length_known=False),
    # The declared rate times two channels wraps a 32-bit size to 2.
    "huge-rate": lambda: vorbis_file(rate=0x80000001, channels=2, length_known=False),
    "huge-rate-known-length": lambda: vorbis_file(rate=0x80000001, channels=2),
    # Comment lengths that stb_vorbis's int arithmetic wraps or turns into
    # allocations of gigabytes.
    "comment-vendor-wraps": lambda: vorbis_file(comment_fields={"vendor_length": 0x7FFFFFFA}),
    "comment-count-huge": lambda: vorbis_file(comment_fields={"count": 0x40000000}),
    "rate-384000": lambda: vorbis_file(rate=384000),
    "rate-384001": lambda: vorbis_file(rate=384001),
    "channels-8": lambda: vorbis_file(channels=8),
    "channels-9": lambda: vorbis_file(channels=9),
    # A few seconds of tone, then 1-byte packets: about 15 KB that decode to more
    # than ten minutes of stereo (some 110 MB).
    "bomb": lambda: vorbis_file(channels=2, tone=32, silent=BOMB_PACKETS),
    "bomb-unknown-length": lambda: vorbis_file(channels=2, tone=32, silent=BOMB_PACKETS, length_known=False),
    # Ten minutes at 8000 Hz are 4,800,000 frames: 1172 packets stay under them,
    # 1174 go over (by their declared length, or as they decode).
    "cap-8000-under": lambda: vorbis_file(rate=8000, tone=1, silent=1171),
    "cap-8000-under-unknown-length": lambda: vorbis_file(rate=8000, tone=1, silent=1171, length_known=False),
    "cap-8000-over": lambda: vorbis_file(rate=8000, tone=1, silent=1173),
    "cap-8000-over-unknown-length": lambda: vorbis_file(rate=8000, tone=1, silent=1173, length_known=False),
}


def main(argv):
    if len(argv) == 3 and argv[1] == "--all":
        for kind, make in KINDS.items():
            with open("%s/%s.ogg" % (argv[2], kind), "wb") as f:
                f.write(make())
        return 0
    if len(argv) != 3 or argv[1] not in KINDS:
        sys.stderr.write("usage: hostile_ogg.py KIND OUTPUT | --all FOLDER\nkinds: %s\n" % " ".join(KINDS))
        return 2
    with open(argv[2], "wb") as f:
        f.write(KINDS[argv[1]]())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
