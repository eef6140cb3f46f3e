"""Holds the CRC-32s that report.h printed of each image to zlib's of srec_cat's image of its
HEX file over the same extent, filled with 0xFF, and to those of the copies:
    report_crc.py <report> <hex file of image 1> <hex file of image 2> ...
Exits 1, saying which image, when one differs or is missing."""
import os
import re
import subprocess
import sys

report = open(sys.argv[1]).read()
oracle = os.path.join(os.path.dirname(os.path.abspath(__file__)), "crc_oracle.py")
for number, hex_file in enumerate(sys.argv[2:], 1):
    found = re.search(r"image %d: .*\n  from 0x([0-9A-F]{8}) to 0x([0-9A-F]{8}).*\n(?:  .*\n)*?"
                      r"  crc32 ([0-9A-F]{8}), fault 0, of the copies ([0-9A-F]{8})" % number,
                      report)
    if not found:
        sys.exit(f"image {number}: no CRC-32 in the report")
    lowest, highest, crc, copies = found.groups()
    expected = subprocess.run([sys.executable, oracle, hex_file, "0x" + lowest,
                               hex(int(highest, 16) + 1), "0xFF"], check=True,
                              capture_output=True, text=True).stdout.strip()
    if crc != expected or copies != expected:
        sys.exit(f"image {number} ({hex_file}): CRC-32 {crc}, of the copies {copies}, "
                 f"zlib's {expected}")
    print(f"image {number}: CRC-32 {crc}, zlib's of srec_cat's image")
