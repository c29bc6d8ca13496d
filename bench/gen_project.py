"""Writes a project folder of N files totalling about SIZE bytes: mostly small source-like
text files, a few larger ones, half text-like (compressible) and half random bytes."""
import os
import random
import sys

root, count, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(42)
words = [b"def", b"return", b"import", b"self", b"value", b"agent", b"call", b"phone",
         b"async", b"await", b"for", b"in", b"if", b"else", b"None", b"True", b"print"]
big = 8
big_size = total // 4 // big          # a quarter of the bytes in a few large files
small_size = (total - big * big_size) // (count - big)
for i in range(count):
    folder = os.path.join(root, f"pkg{i % 50:02d}", f"mod{i % 7}")
    os.makedirs(folder, exist_ok=True)
    size = big_size if i < big else max(1, int(rng.gauss(small_size, small_size / 3)))
    if i % 2:
        data = rng.randbytes(size)
    else:
        line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        data = (line * (size // len(line) + 1))[:size]
    with open(os.path.join(folder, f"file{i:05d}.py"), "wb") as f:
        f.write(data)
with open(os.path.join(root, "main.py"), "w") as f:
    f.write("print('hi')\n")
