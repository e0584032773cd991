#!/usr/bin/env python3
"""small_files.py FOLDER COUNT: COUNT files of 0 to 8 KiB of random bytes in FOLDER, the sizes and
bytes from a fixed seed, so that every benchmark that measures the cost per file sees the same."""
import os
import random
import sys

folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
random.seed(20261224)
for i in range(count):
    with open(os.path.join(folder, "f%06d" % i), "wb") as f:
        f.write(random.randbytes(random.randint(0, 8192)))
