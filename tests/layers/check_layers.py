"""The folders of src/ look down only: each includes from the folders below it and none
includes back, directly or through others. Prints each include that breaks the order."""
import os
import re
import sys

# From the top down; a folder may include from any folder after it.
ORDER = ["run", "convert", "picture", "basic", "m3", "sna", "z80", "szx", "dsk", "archive",
         "machine", "io", "errors", "bytes"]

src = sys.argv[1]
broken = []
for root, _, files in os.walk(src):
    folder = os.path.relpath(root, src)
    if folder == ".":
        continue
    for name in files:
        text = open(os.path.join(root, name), encoding="utf-8").read()
        for used in re.findall(r'#include "([^/"]+)/', text):
            if used == folder:
                continue
            if folder not in ORDER or used not in ORDER:
                broken.append(f"{folder}/{name}: {used} has no place in the order")
            elif ORDER.index(used) <= ORDER.index(folder):
                broken.append(f"{folder}/{name} includes from {used}, above it")
# The formats beside one another (m3, sna, z80, szx, dsk, archive) may not include each other.
formats = {"m3", "sna", "z80", "szx", "dsk", "archive"}
for root, _, files in os.walk(src):
    folder = os.path.relpath(root, src)
    for name in files:
        text = open(os.path.join(root, name), encoding="utf-8").read()
        for used in re.findall(r'#include "([^/"]+)/', text):
            if folder in formats and used in formats and used != folder:
                broken.append(f"{folder}/{name} includes from {used}, a format beside it")
print("\n".join(broken))
sys.exit(1 if broken else 0)
