# An independent check of glTF 2.0 scenes with an external buffer, written against the format's
# rules: the JSON is read by python's own reader, the buffer by struct. Prints one line per
# problem and "ok N scenes" when there is none; exits 1 on any problem.
#   gltf_check.py SCENE.gltf...
import json
import math
import os
import re
import struct
import sys

ELEMENT = {("VEC3", 5126): 12, ("VEC2", 5126): 8, ("SCALAR", 5125): 4}
FORMAT = {"VEC3": "<3f", "VEC2": "<2f", "SCALAR": "<I"}
TOP_ORDER = ["asset", "scene", "scenes", "nodes", "meshes", "materials", "textures", "images",
             "samplers", "accessors", "bufferViews", "buffers"]


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def no_constant(name):
    raise ValueError("not JSON: " + name)


def outside_strings(text):
    seen, quoted, escaped = [], False, False
    for c in text:
        if quoted:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        else:
            seen.append(c)
    return "".join(seen)


def check(path, problems):
    def bad(text):
        problems.append(f"{os.path.basename(path)}: {text}")

    folder = os.path.dirname(path)
    with open(path, "rb") as f:
        raw = f.read()
    doc = json.loads(raw.decode("utf-8"), parse_constant=no_constant)
    bare = outside_strings(raw.decode("utf-8"))
    if re.search(r"\s|[0-9.][eE]", bare):
        bad("whitespace or an exponent outside strings")
    keys = list(doc.keys())
    if keys != [k for k in TOP_ORDER if k in doc]:
        bad(f"top-level keys out of order: {keys}")
    if doc.get("asset", {}).get("version") != "2.0":
        bad("asset.version is not 2.0")
    for key, value in doc.items():
        if isinstance(value, list) and not value:
            bad(f"empty top-level array {key}")

    nodes = doc.get("nodes", [])
    meshes = doc.get("meshes", [])
    materials = doc.get("materials", [])
    textures = doc.get("textures", [])
    images = doc.get("images", [])
    samplers = doc.get("samplers", [])
    accessors = doc.get("accessors", [])
    views = doc.get("bufferViews", [])
    buffers = doc.get("buffers", [])

    scenes = doc.get("scenes", [])
    if not 0 <= doc.get("scene", -1) < len(scenes):
        bad("scene index out of range")
    else:
        listed = scenes[doc["scene"]].get("nodes", [])
        if "nodes" in scenes[doc["scene"]] and not listed:
            bad("scene with an empty node list")
        if sorted(listed) != list(range(len(nodes))):
            bad(f"scene lists nodes {listed} of {len(nodes)}")

    data = []
    for i, b in enumerate(buffers):
        file = os.path.join(folder, b["uri"])
        if not os.path.isfile(file):
            bad(f"buffer {i}: no file {b['uri']}")
            data.append(b"")
            continue
        with open(file, "rb") as f:
            data.append(f.read())
        if b["byteLength"] != len(data[-1]) or b["byteLength"] < 1:
            bad(f"buffer {i}: byteLength {b['byteLength']}, file {len(data[-1])} bytes")

    for i, v in enumerate(views):
        if not 0 <= v["buffer"] < len(buffers):
            bad(f"view {i}: no buffer {v['buffer']}")
            continue
        if v["byteOffset"] % 4 or v["byteLength"] < 1:
            bad(f"view {i}: offset {v['byteOffset']}, length {v['byteLength']}")
        if v["byteOffset"] + v["byteLength"] > len(data[v["buffer"]]):
            bad(f"view {i}: past the end of its buffer")
        if v.get("target") not in (34962, 34963):
            bad(f"view {i}: target {v.get('target')}")

    def values(a):
        acc = accessors[a]
        view = views[acc["bufferView"]]
        blob = data[view["buffer"]][view["byteOffset"]:view["byteOffset"] + view["byteLength"]]
        return [struct.unpack_from(FORMAT[acc["type"]], blob, k * ELEMENT[(acc["type"], acc["componentType"])])
                for k in range(acc["count"])]

    good_accessors = set()
    for i, a in enumerate(accessors):
        size = ELEMENT.get((a["type"], a["componentType"]))
        if size is None or not 0 <= a["bufferView"] < len(views):
            bad(f"accessor {i}: type {a['type']}/{a['componentType']}, view {a['bufferView']}")
            continue
        if a["count"] < 1 or a["count"] * size != views[a["bufferView"]]["byteLength"]:
            bad(f"accessor {i}: count {a['count']} x {size} against view length "
                f"{views[a['bufferView']]['byteLength']}")
            continue
        good_accessors.add(i)

    for m, mesh in enumerate(meshes):
        if not mesh.get("primitives"):
            bad(f"mesh {m}: no primitives")
        for p, prim in enumerate(mesh.get("primitives", [])):
            where = f"mesh {m} primitive {p}"
            pos = prim["attributes"].get("POSITION")
            if pos not in good_accessors or accessors[pos]["type"] != "VEC3":
                bad(f"{where}: POSITION {pos}")
                continue
            points = values(pos)
            acc = accessors[pos]
            if "min" not in acc or "max" not in acc:
                bad(f"{where}: POSITION without min and max")
            else:
                lo = [f32(min(c)) for c in zip(*points)]
                hi = [f32(max(c)) for c in zip(*points)]
                if [f32(x) for x in acc["min"]] != lo or [f32(x) for x in acc["max"]] != hi:
                    bad(f"{where}: min {acc['min']} max {acc['max']}, buffer {lo} {hi}")
            uv = prim["attributes"].get("TEXCOORD_0")
            if uv is not None and (uv not in good_accessors or accessors[uv]["type"] != "VEC2"
                                   or accessors[uv]["count"] != acc["count"]):
                bad(f"{where}: TEXCOORD_0 {uv}")
            if "indices" in prim:
                ind = prim["indices"]
                if ind not in good_accessors or accessors[ind]["type"] != "SCALAR":
                    bad(f"{where}: indices {ind}")
                else:
                    flat = [x[0] for x in values(ind)]
                    if any(x >= len(points) for x in flat):
                        bad(f"{where}: an index past {len(points)} positions")
                    if prim.get("mode") == 4 and len(flat) % 3:
                        bad(f"{where}: {len(flat)} triangle indices")
            elif prim.get("mode") == 3 and len(points) < 2:
                bad(f"{where}: a line strip of {len(points)} points")
            if "material" in prim:
                if not 0 <= prim["material"] < len(materials):
                    bad(f"{where}: material {prim['material']}")
                elif ("baseColorTexture" in materials[prim["material"]]["pbrMetallicRoughness"]) != (uv is not None):
                    bad(f"{where}: texture coordinates without a texture, or a texture without them")

    for i, mat in enumerate(materials):
        tex = mat["pbrMetallicRoughness"].get("baseColorTexture")
        if tex is not None and not 0 <= tex["index"] < len(textures):
            bad(f"material {i}: texture {tex['index']}")
    for i, t in enumerate(textures):
        if not 0 <= t["source"] < len(images) or not 0 <= t["sampler"] < len(samplers):
            bad(f"texture {i}: source {t['source']}, sampler {t['sampler']}")
    for i, im in enumerate(images):
        if not os.path.isfile(os.path.join(folder, im["uri"])):
            bad(f"image {i}: no file {im['uri']}")
    for i, n in enumerate(nodes):
        if "mesh" in n and not 0 <= n["mesh"] < len(meshes):
            bad(f"node {i}: mesh {n['mesh']}")
        q = n.get("rotation", [0, 0, 0, 1])
        if abs(math.sqrt(sum(c * c for c in q)) - 1) > 1e-6 or len(n.get("translation", [0, 0, 0])) != 3:
            bad(f"node {i}: rotation {q}")


problems = []
for scene in sys.argv[1:]:
    check(scene, problems)
for p in problems:
    print(p)
if problems or not sys.argv[1:]:
    sys.exit(1)
print(f"ok {len(sys.argv) - 1} scenes")
