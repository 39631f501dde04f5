"""The folders of src/ look down only: each includes from the folders below it and none
includes back, directly or through others. The run (src/run) knows no rule of a format:
of the formats it includes only the disk image it reads and writes and the names of the
files in one, and it names none of the steps that hold the M3, +3DOS and menu rules.
Prints each include or name that breaks these."""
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
# The run applies plans; the rules that make them live below it.
RUN_MAY_INCLUDE = {"dsk/disk.hpp", "dsk/name.hpp"}
RUN_MAY_NOT_NAME = ["m3_loaders", "loader_naming", "loader_name", "data_file_name",
                    "data_name_in", "loader_sound_part", "plus3dos", "record_size",
                    "disk_menu", "menu_entries", "disk_stem", "z80_name_of", "m3off",
                    "loader_field", "identify(", "file_kind", "0x1A", '"DISK"']
formats_and_below = {"m3", "sna", "z80", "szx", "dsk", "basic", "picture", "machine", "archive"}
run = os.path.join(src, "run")
for name in sorted(os.listdir(run)) if os.path.isdir(run) else []:
    text = open(os.path.join(run, name), encoding="utf-8").read()
    for used in re.findall(r'#include "([^"]+)"', text):
        if used.split("/")[0] in formats_and_below and used not in RUN_MAY_INCLUDE:
            broken.append(f"run/{name} includes {used}, a format's rules")
    for word in RUN_MAY_NOT_NAME:
        if word in text:
            broken.append(f"run/{name} names {word}, a format's rule")
print("\n".join(broken))
sys.exit(1 if broken else 0)
