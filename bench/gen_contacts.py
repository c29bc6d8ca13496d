"""Writes a contacts CSV of N rows (default 200000, about 30 MB) with quoted fields,
embedded commas, quotes and line breaks."""
import csv
import random
import sys

rows = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
rng = random.Random(7)
words = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
         "juliet", "kilo", "lima", "mike", "november", "oscar", "papa"]
with open(sys.argv[1], "w", newline="", encoding="utf-8") as f:
    w = csv.writer(f)
    w.writerow(["phone_number", "first_name", "last_name", "email", "company", "city", "notes"])
    for i in range(rows):
        first, last = rng.choice(words).title(), rng.choice(words).title()
        note = " ".join(rng.choice(words) for _ in range(9))
        if i % 7 == 0:
            note += ', said "call after 5pm"'
        if i % 13 == 0:
            note += "\nsecond line"
        w.writerow([f"+1555{i:07d}", first, last, f"{first}.{last}{i}@example.com".lower(),
                    f"{last} & {first}, Inc.", rng.choice(["Paris", "Austin", "Lyon", "Oslo"]),
                    note])
