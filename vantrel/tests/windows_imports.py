#!/usr/bin/python3
"""Checks with pefile, apart from our own PE reader, that the Windows programs import the Vulkan
loader on demand: vulkan-1.dll in the delay-import directory and not among the imports the
system binds at the start, so that a program started where Vulkan is missing runs.

    windows_imports.py <program.exe>...
"""
import sys

import pefile

LOADER = "vulkan-1.dll"
failures = []
for path in sys.argv[1:]:
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT"]])
    bound = {e.dll.decode().lower() for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    delayed = {e.dll.decode().lower(): e for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])}
    if not bound:
        failures.append(f"{path}: no imports read: nothing was compared")
    if LOADER in bound:
        failures.append(f"{path}: {LOADER} is bound at the start")
    if LOADER not in delayed:
        failures.append(f"{path}: {LOADER} is not delay-loaded (delay imports: {sorted(delayed)})")
    elif not any(i.name and i.name.startswith(b"vk") for i in delayed[LOADER].imports):
        failures.append(f"{path}: the delay import of {LOADER} names no Vulkan function")
    else:
        print(f"{path}: {LOADER} delay-loaded ({len(delayed[LOADER].imports)} functions)")
if not sys.argv[1:]:
    failures.append("no program given")
if failures:
    sys.exit("\n".join(failures))
