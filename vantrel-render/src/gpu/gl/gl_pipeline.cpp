/*
 * Builds render pipelines as linked OpenGL programs and sets a pipeline's state in the context
 * before drawing. Creation compiles and links both stages on the GL thread, then settles which
 * binding point or texture unit stands for each pair of set and binding. Those tables join the two
 * halves: the program knows only points and units, while bind groups are keyed by set and binding.
 * Applying looks the pairs up in the groups bound at that moment, and uses the attribute bits kept
 * in the core to turn off arrays an earlier pipeline left on.
 */
#include <fmt/format.h>

#include <algorithm>

#include "gpu/gl/gl_objects.hpp"

namespace vantrel::gpu::gl {
namespace {

// The translated vertex stage for a context without clip control: the text's own main runs
// first, then y is flipped and z moved from 0..1 to OpenGL's -1..1, so that row 0 of a target
// is its top row and depth means the same as on the other backends.
std::string with_clip_fixup(const std::string& text) {
    const std::string entry = "void main()";
    // Only this exact spelling is matched; a text without it is returned as it came, with no flip.
    const std::size_t at = text.find(entry);
    if (at == std::string::npos) return text;
    std::string out = text;
    out.replace(at, entry.size(), "void vantrel_main()");
    // 2z - w becomes 2(z / w) - 1 after the division by w: with w = 2, a z of 0 turns into -2 and
    // lands on -1, a z of 2 stays 2 and lands on 1.
    out += "\nvoid main()\n{\n    vantrel_main();\n    gl_Position.y = -gl_Position.y;\n"
           "    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n}\n";
    return out;
}

std::string info_log(Functions& gl, GLuint object, bool program) {
    GLint length = 0;
    if (program) gl.GetProgramiv(object, INFO_LOG_LENGTH, &length);
    else gl.GetShaderiv(object, INFO_LOG_LENGTH, &length);
    // The length counts the closing null, so 1 means an empty log.
    if (length <= 1) return "no log";
    std::string log(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    if (program) gl.GetProgramInfoLog(object, length, &written, log.data());
    else gl.GetShaderInfoLog(object, length, &written, log.data());
    // The count in written leaves the null out, so the resize drops it.
    log.resize(static_cast<std::size_t>(std::max(0, written)));
    while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
    return log;
}

// On success the caller owns the shader and has to delete it; on failure it is already deleted and
// only the message is left.
std::expected<GLuint, std::string> compile(Functions& gl, GLenum stage, const std::string& text) {
    const GLuint shader = gl.CreateShader(stage);
    const GLchar* source = text.c_str();
    const GLint length = static_cast<GLint>(text.size());
    gl.ShaderSource(shader, 1, &source, &length);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, COMPILE_STATUS, &ok);
    if (!ok) {
        std::string log = info_log(gl, shader, false);
        gl.DeleteShader(shader);
        return std::unexpected(fmt::format("the {} stage does not compile: {}",
                                           stage == VERTEX_SHADER ? "vertex" : "fragment", log));
    }
    return shader;
}

GLenum blend_factor(BlendFactor f) {
    switch (f) {
    case BlendFactor::Zero: return ZERO;
    case BlendFactor::One: return ONE;
    case BlendFactor::SrcAlpha: return SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return ONE_MINUS_SRC_ALPHA;
    }
    return ONE;
}

}  // namespace

// Fills in the fixed state on the caller's thread, then waits for one job on the GL thread, which
// is why that job may capture locals by reference. Both modules must be set and come from this
// backend, since they are dereferenced and cast directly.
std::expected<std::shared_ptr<detail::RenderPipelineImpl>, Error> GlDeviceImpl::create_render_pipeline(
    const std::string& what, const RenderPipelineDesc& d) {
    const auto& vs = static_cast<const GlShaderModuleImpl&>(*d.vertex_module.impl());
    const auto& fs = static_cast<const GlShaderModuleImpl&>(*d.fragment_module.impl());
    // apply_draw_state indexes Exec::vertex by layout number, and this limit keeps that index
    // inside the array.
    if (d.vertex_buffers.size() > kVertexSlots)
        return refuse(what, fmt::format("{} vertex buffers (at most {})", d.vertex_buffers.size(), kVertexSlots));
    auto p = std::make_shared<GlRenderPipelineImpl>();
    p->core = core;
    p->vertex_layouts = d.vertex_buffers;
    p->topology = d.topology == Topology::TriangleList    ? TRIANGLES
                  : d.topology == Topology::TriangleStrip ? TRIANGLE_STRIP
                                                          : LINES;
    p->cull = d.cull;
    // Clip control keeps the shaders' winding; the flip of the fix-up turns it over.
    const bool ccw = d.front_face == FrontFace::Ccw;
    // Equal flags give CCW: with clip control Ccw stays CCW, without it Ccw becomes CW and the
    // opposite winding becomes CCW.
    p->front_face = (ccw == core->caps.clip_control) ? CCW : CW;
    p->depth = d.depth;
    p->alpha_to_coverage = d.alpha_to_coverage;
    p->blend = d.blend;
    const std::string vertex_text = core->caps.clip_control ? vs.text : with_clip_fixup(vs.text);
    const std::uint32_t max_units = core->caps.max_units;
    const std::uint32_t max_points = core->caps.max_uniform_bindings;
    auto made = core->thread->call([&](Functions& gl) -> std::expected<GLuint, Error> {
        auto invalid = [&](const std::string& detail) {
            return std::unexpected(detail::gpu_error(ErrorFilter::Validation, detail::kRefused, what, detail));
        };
        auto v = compile(gl, VERTEX_SHADER, vertex_text);
        if (!v) return invalid(v.error());
        auto f = compile(gl, FRAGMENT_SHADER, fs.text);
        if (!f) {
            // The vertex shader already exists here, so it has to go along with the failure.
            gl.DeleteShader(*v);
            return invalid(f.error());
        }
        const GLuint program = gl.CreateProgram();
        gl.AttachShader(program, *v);
        gl.AttachShader(program, *f);
        gl.LinkProgram(program);
        // A shader still attached is only marked for deletion and goes when the program does,
        // which leaves the program as the one object to own.
        gl.DeleteShader(*v);
        gl.DeleteShader(*f);
        GLint ok = 0;
        gl.GetProgramiv(program, LINK_STATUS, &ok);
        if (!ok) {
            std::string log = info_log(gl, program, true);
            gl.DeleteProgram(program);
            return invalid(fmt::format("the stages do not link: {}", log));
        }
        // OpenGL binds by name: each uniform block gets a binding point and each combined
        // sampler a texture unit, in the order the stages name them.
        gl.UseProgram(program);
        // A uniform may be listed by both stages but exists once in the linked program; the first
        // entry of a name decides its set and binding, vertex stage first.
        std::vector<std::string> seen;
        for (const auto* m : {&vs, &fs})
            for (const auto& r : m->resources) {
                if (std::find(seen.begin(), seen.end(), r.name) != seen.end()) continue;
                seen.push_back(r.name);
                if (r.kind == BindingKind::UniformBuffer) {
                    const GLuint index = gl.GetUniformBlockIndex(program, r.name.c_str());
                    if (index == INVALID_INDEX) continue;  // not used by the linked stages
                    // The point is the number of blocks taken so far, so unused ones leave no gap:
                    // of A, B and C with B unused, A gets 0 and C gets 1.
                    const auto point = static_cast<GLuint>(p->blocks.size());
                    if (point >= max_points) return invalid("more uniform blocks than the driver binds");
                    gl.UniformBlockBinding(program, index, point);
                    p->blocks.push_back({r.set, r.binding, point});
                } else {
                    const GLint location = gl.GetUniformLocation(program, r.name.c_str());
                    if (location < 0) continue;
                    const auto unit = static_cast<GLuint>(p->units.size());
                    if (unit >= max_units) return invalid("more sampled textures than the driver's texture units");
                    // Uniform1i writes to the program in use, hence the UseProgram before the
                    // loop. The value is the plain unit number, without TEXTURE0.
                    gl.Uniform1i(location, static_cast<GLint>(unit));
                    p->units.push_back({r.set, r.binding, r.sampler_set, r.sampler_binding, unit});
                }
            }
        // The translation adds this uniform for the instance index of instanced draws.
        p->base_instance = gl.GetUniformLocation(program, "SPIRV_Cross_BaseInstance");
        gl.UseProgram(0);
        // One check covers the calls above; a GL error among them drops the program even though it
        // linked.
        if (auto e = check(gl, what)) {
            gl.DeleteProgram(program);
            return std::unexpected(std::move(*e));
        }
        return program;
    });
    if (!made) return std::unexpected(report(std::move(made.error())));
    p->program = *made;
    return std::shared_ptr<detail::RenderPipelineImpl>(std::move(p));
}

// Runs on the GL thread and needs x.pipeline set. Switches are written both ways, on and off,
// because the context keeps whatever the previous pipeline left.
void apply_draw_state(Exec& x) {
    Functions& gl = x.gl;
    const GlRenderPipelineImpl& p = *x.pipeline;
    gl.UseProgram(p.program);
    if (p.cull == CullMode::None) gl.Disable(CULL_FACE);
    else {
        gl.Enable(CULL_FACE);
        gl.CullFace(p.cull == CullMode::Front ? FRONT : BACK);
    }
    gl.FrontFace(p.front_face);
    if (p.depth) {
        gl.Enable(DEPTH_TEST);
        gl.DepthMask(p.depth->write ? 1 : 0);
        // The sum needs the compare enumerators to count from 0 in OpenGL's order (NEVER, LESS,
        // EQUAL, LEQUAL and so on): a value of 3 gives LEQUAL.
        gl.DepthFunc(NEVER + static_cast<GLenum>(p.depth->compare));
    } else {
        gl.Disable(DEPTH_TEST);
        gl.DepthMask(0);
    }
    gl.ColorMask(1, 1, 1, 1);
    if (p.blend) {
        gl.Enable(BLEND);
        gl.BlendEquation(FUNC_ADD);
        gl.BlendFuncSeparate(blend_factor(p.blend->colour.src), blend_factor(p.blend->colour.dst),
                             blend_factor(p.blend->alpha.src), blend_factor(p.blend->alpha.dst));
    } else {
        gl.Disable(BLEND);
    }
    if (p.alpha_to_coverage) gl.Enable(SAMPLE_ALPHA_TO_COVERAGE);
    else gl.Disable(SAMPLE_ALPHA_TO_COVERAGE);

    // Gives null when the set is out of range, has no group, or its group lacks the binding; the
    // loops below test for that.
    auto resource = [&](std::uint32_t set, std::uint32_t binding) -> const detail::BoundResource* {
        if (set >= x.groups.size() || !x.groups[set]) return nullptr;
        for (const auto& r : x.groups[set]->resources)
            if (r.binding == binding) return &r;
        return nullptr;
    };
    // The program already knows its points, so only the buffer ranges are bound here. OpenGL
    // requires r->offset to be a multiple of the context's uniform alignment.
    for (const auto& b : p.blocks)
        if (const auto* r = resource(b.set, b.binding); r && r->buffer)
            gl.BindBufferRange(UNIFORM_BUFFER, b.point, static_cast<const GlBufferImpl&>(*r->buffer).name,
                               static_cast<GLintptr>(r->offset), static_cast<GLsizeiptr>(r->size));
    for (const auto& u : p.units) {
        gl.ActiveTexture(TEXTURE0 + u.unit);
        if (const auto* r = resource(u.set, u.binding); r && r->view) bind_view_for_sampling(gl, x.core, *r->view);
        const auto* s = resource(u.sampler_set, u.sampler_binding);
        // A sampler object overrides the texture's own sampling parameters; 0 takes off one left
        // on this unit, so the texture's own count again.
        gl.BindSampler(u.unit, s && s->sampler ? static_cast<const GlSamplerImpl&>(*s->sampler).name : 0);
    }
    gl.ActiveTexture(TEXTURE0);

    std::uint32_t enabled = 0;
    for (std::size_t i = 0; i < p.vertex_layouts.size(); ++i) {
        const auto& layout = p.vertex_layouts[i];
        // The attribute pointer calls record the buffer bound at that moment, so it is bound
        // before them, and unbinding it at the end does not disturb them.
        gl.BindBuffer(ARRAY_BUFFER, x.vertex[i].buffer);
        for (const auto& a : layout.attributes) {
            // With a buffer bound, the pointer is a byte offset into it: a vertex buffer set at
            // 256 and an attribute at 12 give 268.
            const auto* at = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(x.vertex[i].offset + a.offset));
            const auto stride = static_cast<GLsizei>(layout.stride);
            gl.EnableVertexAttribArray(a.location);
            enabled |= 1u << a.location;
            switch (a.format) {
            case VertexFormat::Float32x2: gl.VertexAttribPointer(a.location, 2, FLOAT, 0, stride, at); break;
            case VertexFormat::Float32x3: gl.VertexAttribPointer(a.location, 3, FLOAT, 0, stride, at); break;
            case VertexFormat::Float32x4: gl.VertexAttribPointer(a.location, 4, FLOAT, 0, stride, at); break;
            case VertexFormat::Uint32: gl.VertexAttribIPointer(a.location, 1, UNSIGNED_INT, stride, at); break;
            }
        }
    }
    // Turns off what was on before and is not used now: with 0b111 before and 0b011 now, 0b100
    // remains and location 2 is disabled. Locations have to stay below 32 to fit the mask.
    for (GLuint l = 0; l < 32; ++l)
        if ((x.core.enabled_attributes & ~enabled) & (1u << l)) gl.DisableVertexAttribArray(l);
    x.core.enabled_attributes = enabled;
    gl.BindBuffer(ARRAY_BUFFER, 0);
    // This binding is part of the vertex array object. Only the buffer is set here; x.index_offset
    // is not applied.
    gl.BindBuffer(ELEMENT_ARRAY_BUFFER, x.index_buffer);
    x.dirty = false;
}

}  // namespace vantrel::gpu::gl
