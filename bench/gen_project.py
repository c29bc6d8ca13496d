"""Writes a project folder for the bundle benchmarks.

Usage: gen_project.py DIR small|large SIZE_BYTES
  small: source-like text files of about 10 KB each (SIZE / 10 KB of them), in nested folders;
  large: eight big files, half of them text-like (compressible), half random bytes.
Both get a main.py so that the folder is a Python project."""
import os
import random
import sys

root, kind, total = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(42)
words = [b"def", b"return", b"import", b"self", b"value", b"agent", b"call", b"phone",
         b"async", b"await", b"for", b"in", b"if", b"else", b"None", b"True", b"print",
         b"session", b"transcript", b"(", b")", b":", b"=", b"0", b"1", b"\"hello\""]


def text(size):
    out = bytearray()
    while len(out) < size:
        indent = b"    " * rng.randrange(4)
        out += indent + b" ".join(rng.choice(words) for _ in range(rng.randrange(3, 14))) + b"\n"
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


if kind == "small":
    count = max(1, total // 10240)
    # A pool of distinct text blocks, sliced per file: realistic ratios, quick to generate.
    pool = text(4 << 20)
    for i in range(count):
        size = max(1, int(rng.gauss(10240, 3000)))
        start = rng.randrange(0, len(pool) - size)
        write(os.path.join(root, f"pkg{i % 40:02d}", f"mod{i % 9}", f"file{i:06d}.py"),
              pool[start:start + size])
elif kind == "large":
    big = 8
    size = total // big
    block = text(8 << 20)
    for i in range(big):
        path = os.path.join(root, "data", f"blob{i}.{'txt' if i % 2 == 0 else 'bin'}")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            left = size
            while left > 0:
                n = min(left, len(block))
                f.write(block[:n] if i % 2 == 0 else rng.randbytes(n))
                left -= n
else:
    sys.exit("kind must be small or large")
write(os.path.join(root, "main.py"), b"print('hi')\n")
