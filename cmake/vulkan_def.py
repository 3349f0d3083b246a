"""Writes the module-definition file of the Vulkan loader, vulkan-1.dll, from the Vulkan
header's prototypes: every vk* function the header declares, by name (64-bit Windows has no
call-convention decoration). The import library made from it names functions the loader may not
export; only those the program calls are linked, and the program calls only what the loader
exports on every platform (extensions come through vkGetInstanceProcAddr).

    vulkan_def.py <vulkan_core.h> <out.def>
"""
import os
import re
import sys

header, out = sys.argv[1], sys.argv[2]
with open(header, encoding="utf-8") as f:
    names = sorted(set(re.findall(r"VKAPI_ATTR\s+\w+\s+VKAPI_CALL\s+(vk\w+)\s*\(", f.read())))
if not names:
    sys.exit(f"{header}: no Vulkan function prototypes found")
tmp = out + ".tmp"
with open(tmp, "w", encoding="utf-8") as f:
    f.write("LIBRARY vulkan-1.dll\nEXPORTS\n")
    f.writelines(f"    {n}\n" for n in names)
os.replace(tmp, out)
