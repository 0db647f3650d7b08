#!/usr/bin/python3
"""Checks the emulated board's card after an install: the card was filled
with a pattern first, so whatever the writer touched shows.

  cardcheck.py CARD PATTERN IMAGE.xz OFFSET [BMAP]

The card must hold the pattern before OFFSET and after the image's end, and
the decoded image from OFFSET on. With the block map the writer took, the
mapped blocks must be the image's and an unmapped one (zeros in the image)
either the image's or still the pattern: a writer that honours the map
leaves it alone. Prints what it found; exit status 1 on any difference."""
import lzma
import re
import sys


def ranges(bmap_text):
    size = int(re.search(r"<BlockSize>\s*(\d+)\s*</BlockSize>", bmap_text).group(1))
    for first, last in re.findall(r"<Range[^>]*>\s*(\d+)(?:-(\d+))?\s*</Range>", bmap_text):
        yield int(first) * size, (int(last or first) + 1) * size


def first_difference(a, b):
    for i in range(0, len(a), 4096):
        if a[i:i + 4096] != b[i:i + 4096]:
            return i + next(j for j in range(4096) if a[i + j] != b[i + j])
    return None


def main(argv):
    if len(argv) not in (4, 5):
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[0], "rb") as f:
        card = f.read()
    with open(argv[1], "rb") as f:
        pattern = f.read()
    with lzma.open(argv[2]) as f:
        image = f.read()
    offset = int(argv[3])
    end = offset + len(image)
    bad = []
    if len(card) != len(pattern) or end > len(card):
        print("cardcheck: the card is %d bytes, the image ends at %d" % (len(card), end))
        return 1
    where = first_difference(card[:offset], pattern[:offset])
    if where is not None:
        bad.append("before the image: byte %d changed" % where)
    where = first_difference(card[end:], pattern[end:])
    if where is not None:
        bad.append("after the image: byte %d changed" % (end + where))
    mapped = [(0, len(image))]
    if len(argv) == 5:
        with open(argv[4]) as f:
            mapped = [(a, min(b, len(image))) for a, b in ranges(f.read())]
    left_alone = written_zeros = 0
    start = 0
    for a, b in mapped + [(len(image), len(image))]:
        hole_card, hole_image = card[offset + start:offset + a], image[start:a]
        if hole_card == hole_image:
            written_zeros += a - start
        elif hole_card == pattern[offset + start:offset + a]:
            left_alone += a - start
        else:
            bad.append("unmapped %d-%d: neither the image nor left alone" % (offset + start, offset + a))
        where = first_difference(card[offset + a:offset + b], image[a:b])
        if where is not None:
            bad.append("mapped %d-%d: byte %d differs from the image" % (offset + a, offset + b, offset + a + where))
        start = b
    print("cardcheck: image of %d bytes at %d, %d bytes mapped, unmapped: %d left alone, %d written;"
          " before and after %s" % (len(image), offset, sum(b - a for a, b in mapped), left_alone, written_zeros,
                                    "untouched" if not any(s.startswith(("before", "after")) for s in bad)
                                    else "changed"))
    for line in bad[:10]:
        print("cardcheck: " + line)
    return 1 if bad else 0


sys.exit(main(sys.argv[1:]))
