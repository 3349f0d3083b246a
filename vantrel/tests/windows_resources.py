#!/usr/bin/python3
"""Checks the Windows program's resources with pefile, apart from our own PE reader: an icon
group whose images are the sizes the build draws, and a version record naming the program.

    windows_resources.py <vantrel.exe>
"""
import sys

import pefile

path = sys.argv[1]
pe = pefile.PE(path)
kinds = {e.id: e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries} if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else {}
failures = []
if pefile.RESOURCE_TYPE["RT_GROUP_ICON"] not in kinds:
    failures.append("no icon group")
else:
    group = kinds[pefile.RESOURCE_TYPE["RT_GROUP_ICON"]].directory.entries[0].directory.entries[0].data.struct
    data = pe.get_data(group.OffsetToData, group.Size)
    count = int.from_bytes(data[4:6], "little")
    sizes = sorted((data[6 + 14 * i] or 256) for i in range(count))
    if sizes != [16, 32, 48, 256]:
        failures.append(f"icon sizes {sizes}, expected [16, 32, 48, 256]")
strings = {}
for info in getattr(pe, "FileInfo", []) or []:
    for entry in info:
        for table in getattr(entry, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
if strings.get("ProductName") != "vantrel" or strings.get("OriginalFilename") != "vantrel.exe":
    failures.append(f"version strings {strings}")
if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
    failures.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected the GUI subsystem")
if failures:
    sys.exit(f"{path}: " + "; ".join(failures))
print(f"{path}: icon and version record present, GUI subsystem")
