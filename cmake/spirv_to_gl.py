#!/usr/bin/python3
"""Translates a vertex or fragment module's SPIR-V into GLSL 3.30 for the OpenGL backend.

    spirv_to_gl.py <spirv-cross> <module.spv> <name> <out.cpp>

Writes a C++ source defining the GLSL text and its resource table,
    std::string_view vantrel::embedded::detail::<name>_glsl();
    std::span<const vantrel::gpu::GlResource> vantrel::embedded::detail::<name>_gl_resources();
under a temporary name, renamed over <out.cpp> once complete.

The module must keep its names (compiled without the optimiser, which strips them): OpenGL has
no bind groups, so the backend finds every resource by the name the text gives it.

What the translation settles for OpenGL 3.30:
- No layout(binding): every uniform block and combined sampler is listed in the table with the
  set and binding of its buffer, texture and sampler, and the backend binds by name.
- The tool combines each texture with the sampler it is used through into one sampler2D named
  "SPIRV_Cross_Combined" + texture + sampler; the table gives both halves. A texture read only
  by texel loads is paired with "SPIRV_Cross_DummySampler" and has no sampler in the table
  (GlResource::no_sampler).
- The varyings are named by location ("vantrel_varying_<location>") on both sides, so a vertex
  stage's outputs and a fragment stage's inputs link by name as OpenGL 3.30 requires, whatever
  the source names them.
- Vertex inputs and fragment outputs keep layout(location), which 3.30 has.
- gl_VertexIndex becomes gl_VertexID (both count from the draw's first vertex). A module that
  would need a uniform the tool adds on its own (SPIRV_Cross_BaseInstance for gl_InstanceIndex)
  is refused: no backend sets it.
- Clip space is left as Vulkan's (y up through the flipped viewport, depth 0..1): the backend
  sets glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE), so the text needs no fix-up, rows come out
  top first and gl_FragCoord counts from the top as on Vulkan. A context without clip control
  gets the fix-up from the backend when it links the program, not from this text.
- sRGB targets: the text writes linear colour as on Vulkan; the backend turns on
  GL_FRAMEBUFFER_SRGB for passes into sRGB targets.
- GLSL 3.30 has no `precise`: the tool drops the no-contraction marks of the source (on
  llvmpipe the fog, fade and stepped depth still come out as on Vulkan, byte for byte).
"""

import json
import os
import re
import subprocess
import sys

GLSL_VERSION = "330"


def fail(message):
    sys.stderr.write(f"spirv_to_gl: {message}\n")
    sys.exit(1)


def run(cmd, what):
    result = subprocess.run(cmd, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{what} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


def varying_name(location):
    return f"vantrel_varying_{location}"


def cpp_string(text):
    # A raw literal, cut into pieces a compiler takes whole; the delimiter cannot occur in GLSL.
    delimiter = "vantrel_glsl"
    if f"){delimiter}\"" in text:
        fail("the GLSL text holds the literal's delimiter")
    pieces = []
    step = 8000
    for i in range(0, len(text), step):
        pieces.append(f'R"{delimiter}({text[i:i + step]}){delimiter}"')
    return "\n    ".join(pieces) if pieces else '""'


def main(argv):
    if len(argv) != 5:
        fail("usage: spirv_to_gl.py <spirv-cross> <module.spv> <name> <out.cpp>")
    cross, spv, name, out = argv[1:]
    reflection = json.loads(run([cross, spv, "--reflect"], f"{cross} --reflect {spv}"))
    entries = reflection.get("entryPoints", [])
    if len(entries) != 1:
        fail(f"{spv}: expected one entry point, found {len(entries)}")
    stage = entries[0]["mode"]
    if stage not in ("vert", "frag"):
        fail(f"{spv}: no OpenGL text for a {stage} stage")

    cmd = [cross, spv, "--version", GLSL_VERSION, "--no-es", "--no-420pack-extension"]
    # Between the stages, by location.
    renamed = reflection.get("outputs", []) if stage == "vert" else reflection.get("inputs", [])
    direction = "out" if stage == "vert" else "in"
    for var in renamed:
        if "location" not in var:
            fail(f"{spv}: the {direction}put {var.get('name')} has no location")
        cmd += ["--rename-interface-variable", direction, str(var["location"]), varying_name(var["location"])]
    glsl = run(cmd, f"{cross} {spv}")

    resources = []
    for ubo in reflection.get("ubos", []):
        block = reflection["types"][ubo["type"]]["name"]
        if not re.search(rf"\buniform\s+{re.escape(block)}\s*$", glsl, re.M):
            fail(f"{spv}: the uniform block {block} is not declared by that name in the text")
        resources.append((block, "UniformBuffer", ubo["set"], ubo["binding"], 0, 0))
    images = reflection.get("separate_images", [])
    samplers = reflection.get("separate_samplers", [])
    pairs = {}
    # Texel loads take no sampler in the source; the tool pairs their texture with a dummy one.
    dummy = {"name": "SPIRV_Cross_DummySampler", "set": "gpu::GlResource::no_sampler",
             "binding": "gpu::GlResource::no_sampler"}
    for image in images:
        for sampler in samplers + [dummy]:
            combined = "SPIRV_Cross_Combined" + image["name"] + sampler["name"]
            if combined in pairs:
                fail(f"{spv}: two texture and sampler pairs are both named {combined}")
            pairs[combined] = (image, sampler)
    for decl in re.finditer(r"^\s*uniform\s+(\w+)\s+(\w+)\s*;", glsl, re.M):
        kind, var = decl.group(1), decl.group(2)
        if var not in pairs:
            fail(f"{spv}: the text declares a uniform {kind} {var} that no bind group holds")
        if kind != "sampler2D":
            fail(f"{spv}: {var} is a {kind}; only 2D textures are sampled")
        image, sampler = pairs[var]
        resources.append((var, "SampledTexture", image["set"], image["binding"], sampler["set"], sampler["binding"]))
    for kind in ("textures", "ssbos", "storage_images", "push_constants"):
        if reflection.get(kind):
            fail(f"{spv}: {kind} have no OpenGL 3.30 form in this layer")

    rows = "\n".join(
        f'    {{"{n}", gpu::BindingKind::{k}, {s}, {b}, {ss}, {sb}}},' for n, k, s, b, ss, sb in resources)
    table = (f"constexpr gpu::GlResource resources[] = {{\n{rows}\n}};\n" if resources
             else "constexpr std::span<const gpu::GlResource> resources;\n")
    source = f"""// Generated by the build (vantrel_shader) from {os.path.basename(spv)}; do not edit.
#include <span>
#include <string_view>

#include "vantrel/gpu/pipeline.hpp"

namespace vantrel::embedded::detail {{
namespace {{
{table}}}  // namespace

std::string_view {name}_glsl() {{
    static constexpr std::string_view text =
    {cpp_string(glsl)};
    return text;
}}

std::span<const gpu::GlResource> {name}_gl_resources() {{
    return resources;
}}
}}  // namespace vantrel::embedded::detail
"""
    tmp = out + ".tmp"
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(source)
        os.replace(tmp, out)
    except OSError as e:
        fail(f"writing {out}: {e}")


if __name__ == "__main__":
    main(sys.argv)
