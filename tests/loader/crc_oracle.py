"""The CRC-32 of zlib of a HEX file's image in [base, end), the fill byte where no record
gives one, as srec_cat makes the image; in capitals, as image_tool prints it.
    crc_oracle.py <hex file> <base> <end> <fill>"""
import subprocess
import sys
import zlib

hex_file, base, end, fill = sys.argv[1:5]
image = subprocess.run(
    ["srec_cat", "-multiple", hex_file, "-intel", "-crop", base, end, "-fill", fill, base, end,
     "-offset", "-" + base, "-o", "-", "-binary"],
    check=True, capture_output=True).stdout
if len(image) != int(end, 0) - int(base, 0):
    sys.exit(f"srec_cat made {len(image)} bytes of {int(end, 0) - int(base, 0)}")
print("%08X" % zlib.crc32(image))
