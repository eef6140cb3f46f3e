"""What python-intelhex makes of a HEX file, in the words of image_tool's info: the extent,
the number of bytes and the start; and the image from its lowest to its highest address,
0xFF between records, written to a file. Prints "overlap" for a file in which two records
give one address, which python-intelhex refuses.
    intelhex_oracle.py <hex file> <image file>"""
import sys

import intelhex

try:
    ih = intelhex.IntelHex(sys.argv[1])
except intelhex.AddressOverlapError:
    print("overlap")
    sys.exit(0)
if len(ih) == 0:
    print("lowest 0x0 highest 0x0 bytes 0")
else:
    print("lowest 0x%x highest 0x%x bytes %d" % (ih.minaddr(), ih.maxaddr(), len(ih)))
start = ih.start_addr
if start is not None:
    if "EIP" in start:
        print("start 0x%x" % start["EIP"])
    else:
        print("start 0x%x" % (start["CS"] * 16 + start["IP"]))
with open(sys.argv[2], "wb") as image:
    if len(ih):
        image.write(ih.tobinstr())
