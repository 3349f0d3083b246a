// The OpenGL text the build makes of every vertex and fragment shader: its resource table, and
// (on Linux) that each pair compiles and links under an OpenGL 3.3 core context on Mesa's
// llvmpipe, with every resource the backend binds by name present and nothing else left to bind.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/embedded/compose_2d_code.hpp"
#include "vantrel/embedded/overlay_fs_code.hpp"
#include "vantrel/embedded/overlay_vs_code.hpp"
#include "vantrel/embedded/test_copy_words_comp_code.hpp"
#include "vantrel/embedded/test_half_alpha_frag_code.hpp"
#include "vantrel/embedded/test_sample_level_frag_code.hpp"
#include "vantrel/embedded/test_strip_vert_code.hpp"
#include "vantrel/embedded/test_triangle_frag_code.hpp"
#include "vantrel/embedded/test_triangle_vert_code.hpp"
#include "vantrel/embedded/world_fs_bg_code.hpp"
#include "vantrel/embedded/world_fs_bgtex_code.hpp"
#include "vantrel/embedded/world_fs_line_code.hpp"
#include "vantrel/embedded/world_fs_main_code.hpp"
#include "vantrel/embedded/world_fs_main_gl_code.hpp"
#include "vantrel/embedded/world_vs_bg_code.hpp"
#include "vantrel/embedded/world_vs_bgtex_code.hpp"
#include "vantrel/embedded/world_vs_line_code.hpp"
#include "vantrel/embedded/world_vs_main_code.hpp"
#include "vantrel/gpu/pipeline.hpp"

#ifndef _WIN32
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#endif

namespace gl_shader_text {
namespace {

namespace embedded = vantrel::embedded;
namespace gpu = vantrel::gpu;

// Flattens one table entry to a line the expected lists can spell out: a uniform buffer "Params"
// at set 0, binding 1 becomes "Params buffer 0/1". Every kind other than UniformBuffer is labelled
// "texture".
std::string describe(const gpu::GlResource& r) {
    std::string s = std::string(r.name) + (r.kind == gpu::BindingKind::UniformBuffer ? " buffer " : " texture ") +
                    std::to_string(r.set) + "/" + std::to_string(r.binding);
    // Only a sampled texture carries a sampler part. The marker sits in sampler_set alone, so
    // sampler_binding is not read when there is no sampler.
    if (r.kind == gpu::BindingKind::SampledTexture) {
        s += r.sampler_set == gpu::GlResource::no_sampler
                 ? std::string(" no sampler")
                 : " sampler " + std::to_string(r.sampler_set) + "/" + std::to_string(r.sampler_binding);
    }
    return s;
}

// Sorted, so a comparison does not depend on the order in which gl_resources lists its entries.
// The lists it is compared with must therefore be written in sorted order too, "pagefiltered"
// before "pagenearest". Duplicates are kept and would show up as a mismatch.
std::vector<std::string> table(const gpu::ShaderCode& code) {
    std::vector<std::string> out;
    for (const auto& r : code.gl_resources) out.push_back(describe(r));
    std::sort(out.begin(), out.end());
    return out;
}

// What the backend binds for each stage: the world pass's single-sampler variant reads the
// page through the filtered slot alone, the other through both; texel loads take no sampler.
TEST(GlShaderText, TablesGiveEveryResourceItsGroupAndBinding) {
    struct Case {
        const char* shader;
        const gpu::ShaderCode& code;
        std::vector<std::string> resources;
    };
    const Case cases[] = {
        {"world_vs_main", embedded::world_vs_main_code(), {"Frame buffer 0/0"}},
        {"world_fs_main", embedded::world_fs_main_code(),
         {"Frame buffer 0/0", "SPIRV_Cross_Combinedpagefiltered_sampler texture 1/0 sampler 0/2",
          "SPIRV_Cross_Combinedpagenearest_sampler texture 1/0 sampler 0/1"}},
        {"world_fs_main_gl", embedded::world_fs_main_gl_code(),
         {"Frame buffer 0/0", "SPIRV_Cross_Combinedpagefiltered_sampler texture 1/0 sampler 0/2"}},
        {"world_fs_bgtex", embedded::world_fs_bgtex_code(),
         {"SPIRV_Cross_Combinedpagepage_sampler texture 1/0 sampler 1/1"}},
        {"world_vs_bg", embedded::world_vs_bg_code(), {}},
        {"overlay_fs", embedded::overlay_fs_code(),
         {"Params buffer 0/1", "SPIRV_Cross_CombinedcanvasSPIRV_Cross_DummySampler texture 0/0 no sampler"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shader);
        EXPECT_FALSE(c.code.glsl.empty());
        // The newline belongs to the check: a suffix after the number, as in "#version 330 core",
        // would fail it.
        EXPECT_TRUE(c.code.glsl.starts_with("#version 330\n"));
        // Whole lists are compared, so an extra entry fails as much as a missing one. The empty
        // list of world_vs_bg states that the stage uses no resources at all.
        EXPECT_EQ(table(c.code), c.resources);
        // Bindings are the table's; a layout(binding) would need an extension 3.30 lacks.
        EXPECT_EQ(c.code.glsl.find("binding"), std::string_view::npos);
    }
    // Compute stages have no OpenGL form.
    for (const auto* code : {&embedded::compose_2d_code(), &embedded::test_copy_words_comp_code()}) {
        EXPECT_TRUE(code->glsl.empty());
        EXPECT_TRUE(code->gl_resources.empty());
        // The SPIR-V must still be there; otherwise a code object that is empty altogether would
        // pass the two checks above.
        EXPECT_FALSE(code->spirv.empty());
    }
}

// A vertex stage's outputs and a fragment stage's inputs meet by name in 3.30, so both sides
// name them by location whatever the source calls them.
TEST(GlShaderText, VaryingsAreNamedByLocationOnBothSides) {
    const std::string_view vs = embedded::world_vs_main_code().glsl;
    const std::string_view fs = embedded::world_fs_main_gl_code().glsl;
    for (int location = 0; location <= 6; ++location) {
        // The semicolon closes the name, so a search for location 1 cannot be met by a longer name
        // such as vantrel_varying_10.
        const std::string name = "vantrel_varying_" + std::to_string(location) + ";";
        SCOPED_TRACE(name);
        EXPECT_NE(vs.find(name), std::string_view::npos);
        EXPECT_NE(fs.find(name), std::string_view::npos);
    }
    // The integer varying stays flat on both sides; the vertex inputs keep their locations.
    EXPECT_NE(vs.find("flat out uint vantrel_varying_5;"), std::string_view::npos);
    EXPECT_NE(fs.find("flat in uint vantrel_varying_5;"), std::string_view::npos);
    EXPECT_NE(vs.find("layout(location = 5) in uint order;"), std::string_view::npos);
    // The searches above would also pass if a stage carried both names, so the absence of the
    // source's own names is checked separately.
    EXPECT_EQ(vs.find("out_uv"), std::string_view::npos);
    EXPECT_EQ(fs.find("in_uv"), std::string_view::npos);
    // gl_VertexIndex has the 3.30 name.
    EXPECT_NE(embedded::overlay_vs_code().glsl.find("gl_VertexID"), std::string_view::npos);
}

#ifndef _WIN32
// One vertex and fragment pair to link together. It holds references, so the ShaderCode objects
// must outlive the vector that programs() returns.
struct Program {
    const char* label;
    const gpu::ShaderCode& vs;
    const gpu::ShaderCode& fs;
};

// The stage pairs the renderer and the tests draw with.
std::vector<Program> programs() {
    return {
        {"world", embedded::world_vs_main_code(), embedded::world_fs_main_code()},
        {"world (single sampler)", embedded::world_vs_main_code(), embedded::world_fs_main_gl_code()},
        {"lines", embedded::world_vs_line_code(), embedded::world_fs_line_code()},
        {"background", embedded::world_vs_bg_code(), embedded::world_fs_bg_code()},
        {"background textured", embedded::world_vs_bgtex_code(), embedded::world_fs_bgtex_code()},
        {"overlay", embedded::overlay_vs_code(), embedded::overlay_fs_code()},
        {"test triangle", embedded::test_triangle_vert_code(), embedded::test_triangle_frag_code()},
        {"test sample level", embedded::test_strip_vert_code(), embedded::test_sample_level_frag_code()},
        {"test half alpha", embedded::test_strip_vert_code(), embedded::test_half_alpha_frag_code()},
    };
}

// OpenGL through Mesa's EGL without a surface, on llvmpipe whatever else the machine has.
class GlContextTest : public ::testing::Test {
protected:
    // Looks up an EGL or OpenGL function as the pointer type F; get_proc_ must be set first. A
    // missing function is recorded without stopping, so a run of lookups reports every absent
    // name. The result may then be null, which is why callers assert that there is no failure
    // before they call through any of the pointers.
    template <typename F>
    F gl(const char* name) {
        auto f = reinterpret_cast<F>(get_proc_(name));
        if (!f) ADD_FAILURE() << "no OpenGL function " << name;
        return f;
    }

    // The order matters: the environment is set before libEGL is loaded, so that Mesa sees it when
    // it picks a driver, and all lookups are checked before the first EGL call. A failed assertion
    // leaves the rest undone and GoogleTest skips the test body but still runs TearDown, so the
    // members must tell how far this got.
    void SetUp() override {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        // Loading at run time turns a missing library into a test failure that names the package,
        // where a linked one would keep the whole program from starting. Only eglGetProcAddress is
        // taken with dlsym; every other function comes through it.
        egl_ = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(egl_, nullptr) << "no libEGL.so.1 (" << ::dlerror() << "): install the Debian package libegl1";
        get_proc_ = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(::dlsym(egl_, "eglGetProcAddress"));
        ASSERT_NE(get_proc_, nullptr);
        auto get_display = gl<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
        auto initialize = gl<PFNEGLINITIALIZEPROC>("eglInitialize");
        auto bind_api = gl<PFNEGLBINDAPIPROC>("eglBindAPI");
        auto choose = gl<PFNEGLCHOOSECONFIGPROC>("eglChooseConfig");
        auto create = gl<PFNEGLCREATECONTEXTPROC>("eglCreateContext");
        auto make_current = gl<PFNEGLMAKECURRENTPROC>("eglMakeCurrent");
        terminate_ = gl<PFNEGLTERMINATEPROC>("eglTerminate");
        destroy_ = gl<PFNEGLDESTROYCONTEXTPROC>("eglDestroyContext");
        ASSERT_FALSE(HasFailure());
        display_ = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        ASSERT_NE(display_, EGL_NO_DISPLAY) << "no surfaceless EGL display: install the Debian package libegl-mesa0";
        ASSERT_TRUE(initialize(display_, nullptr, nullptr));
        // Mesa's driver goes with the last display, and its allocations, still referenced from
        // its static data, would look leaked in a library that can no longer be named: every
        // library loaded by now stays loaded (as keep_driver_loaded.cpp does for lavapipe).
        ::dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void*) {
                // Only entries with an absolute path are files that can be reopened; the main
                // program has an empty name and the kernel's vdso has no path. RTLD_NOLOAD loads
                // nothing new and merely adds RTLD_NODELETE to what is already there, so this walk
                // has to come after eglInitialize, which brings in the driver. Returning 0 keeps
                // the walk going.
                if (info->dlpi_name && info->dlpi_name[0] == '/')
                    ::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
                return 0;
            },
            nullptr);
        // EGL's current API is OpenGL ES until told otherwise, so this must precede
        // eglCreateContext for the context to be a desktop OpenGL one.
        ASSERT_TRUE(bind_api(EGL_OPENGL_API));
        // The surface type has to be stated although no surface is made: its default is the window
        // bit, which a platform without windows cannot offer.
        const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                         EGL_NONE};
        EGLConfig config = nullptr;
        EGLint configs = 0;
        // eglChooseConfig succeeds even when nothing matches, so the count is checked as well.
        // With room for one config the count is 0 or 1.
        ASSERT_TRUE(choose(display_, config_attribs, &config, 1, &configs));
        ASSERT_EQ(configs, 1);
        const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                          EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                          EGL_NONE};
        context_ = create(display_, config, EGL_NO_CONTEXT, context_attribs);
        ASSERT_NE(context_, EGL_NO_CONTEXT) << "no OpenGL 3.3 core context";
        // No draw or read surface is needed, as the test only compiles, links and queries.
        ASSERT_TRUE(make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_));
    }

    // Also runs after a SetUp that stopped early, so each step depends on what was created. The
    // context is released before it is destroyed, because EGL puts off destroying a context that
    // is still current, and the display goes last. destroy_ needs no check: SetUp creates the
    // context only after every lookup has succeeded.
    void TearDown() override {
        if (context_ != EGL_NO_CONTEXT) {
            if (auto make_current = gl<PFNEGLMAKECURRENTPROC>("eglMakeCurrent"))
                make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            destroy_(display_, context_);
        }
        if (display_ != EGL_NO_DISPLAY && terminate_) terminate_(display_);
        // libEGL stays loaded: Mesa's threads and exit handlers outlive the display.
    }

    // The null and EGL_NO_ defaults mean "not reached": TearDown reads them to decide what there
    // is to undo.
    void* egl_ = nullptr;
    PFNEGLGETPROCADDRESSPROC get_proc_ = nullptr;
    PFNEGLTERMINATEPROC terminate_ = nullptr;
    PFNEGLDESTROYCONTEXTPROC destroy_ = nullptr;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
};

// Checks the tables and the linked programs against each other in both directions: every table
// entry must be found in the program by name, and every active block or loose uniform must be
// named in a table.
TEST_F(GlContextTest, EveryStagePairCompilesLinksAndNamesItsResources) {
    auto get_string = gl<PFNGLGETSTRINGPROC>("glGetString");
    auto create_shader = gl<PFNGLCREATESHADERPROC>("glCreateShader");
    auto shader_source = gl<PFNGLSHADERSOURCEPROC>("glShaderSource");
    auto compile = gl<PFNGLCOMPILESHADERPROC>("glCompileShader");
    auto shader_iv = gl<PFNGLGETSHADERIVPROC>("glGetShaderiv");
    auto shader_log = gl<PFNGLGETSHADERINFOLOGPROC>("glGetShaderInfoLog");
    auto delete_shader = gl<PFNGLDELETESHADERPROC>("glDeleteShader");
    auto create_program = gl<PFNGLCREATEPROGRAMPROC>("glCreateProgram");
    auto attach = gl<PFNGLATTACHSHADERPROC>("glAttachShader");
    auto link = gl<PFNGLLINKPROGRAMPROC>("glLinkProgram");
    auto program_iv = gl<PFNGLGETPROGRAMIVPROC>("glGetProgramiv");
    auto program_log = gl<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog");
    auto delete_program = gl<PFNGLDELETEPROGRAMPROC>("glDeleteProgram");
    auto block_index = gl<PFNGLGETUNIFORMBLOCKINDEXPROC>("glGetUniformBlockIndex");
    auto block_name = gl<PFNGLGETACTIVEUNIFORMBLOCKNAMEPROC>("glGetActiveUniformBlockName");
    auto uniform_location = gl<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation");
    auto active_uniform = gl<PFNGLGETACTIVEUNIFORMPROC>("glGetActiveUniform");
    auto uniforms_iv = gl<PFNGLGETACTIVEUNIFORMSIVPROC>("glGetActiveUniformsiv");
    ASSERT_FALSE(HasFailure());
    const auto* renderer = reinterpret_cast<const char*>(get_string(GL_RENDERER));
    ASSERT_NE(renderer, nullptr);
    // Confirms that the environment set in SetUp took effect. On another renderer the test fails
    // but still goes through the pairs.
    EXPECT_NE(std::string_view(renderer).find("llvmpipe"), std::string_view::npos) << renderer;

    // Returns the shader even when it did not compile, so the caller can go on to the link, which
    // then fails too, and delete it as usual. The length is passed explicitly because a
    // string_view need not end in a null character.
    auto compile_stage = [&](GLenum stage, std::string_view text) -> GLuint {
        const GLuint s = create_shader(stage);
        const GLchar* src = text.data();
        const auto size = static_cast<GLint>(text.size());
        shader_source(s, 1, &src, &size);
        compile(s);
        GLint ok = 0;
        shader_iv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            std::string log(4096, '\0');
            GLsizei n = 0;
            shader_log(s, static_cast<GLsizei>(log.size()), &n, log.data());
            // n is the length written without the terminator; a log longer than the buffer is cut
            // off.
            log.resize(static_cast<std::size_t>(n));
            ADD_FAILURE() << "compile: " << log << "\n" << text;
        }
        return s;
    };

    for (const auto& p : programs()) {
        SCOPED_TRACE(p.label);
        const GLuint vs = compile_stage(GL_VERTEX_SHADER, p.vs.glsl);
        const GLuint fs = compile_stage(GL_FRAGMENT_SHADER, p.fs.glsl);
        const GLuint program = create_program();
        attach(program, vs);
        attach(program, fs);
        link(program);
        GLint ok = 0;
        program_iv(program, GL_LINK_STATUS, &ok);
        std::string log(4096, '\0');
        GLsizei n = 0;
        program_log(program, static_cast<GLsizei>(log.size()), &n, log.data());
        // Without this the string would keep its 4096 null characters and log.empty() below could
        // never hold.
        log.resize(static_cast<std::size_t>(n));
        // Mesa links a fragment input that no vertex output feeds, with a warning and an
        // undefined value: any word from the linker counts.
        EXPECT_TRUE(ok && log.empty()) << "link: " << log;
        // Names and locations can be queried only from a program that linked.
        if (ok) {
            // A set, because both stages may list the same resource, as world_vs_main and
            // world_fs_main do with Frame.
            std::set<std::string> named;
            for (const auto* code : {&p.vs, &p.fs}) {
                for (const auto& r : code->gl_resources) {
                    const std::string name(r.name);
                    named.insert(name);
                    // A uniform block has an index and no location, so the two kinds need
                    // different queries. Either query also fails for a resource the linker dropped
                    // as unused.
                    if (r.kind == gpu::BindingKind::UniformBuffer)
                        EXPECT_NE(block_index(program, name.c_str()), GL_INVALID_INDEX) << name;
                    else
                        EXPECT_NE(uniform_location(program, name.c_str()), -1) << name;
                }
            }
            // Nothing active that the tables leave out: the backend would never bind it.
            GLint blocks = 0;
            program_iv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
            for (GLint b = 0; b < blocks; ++b) {
                char name[256] = {};
                block_name(program, static_cast<GLuint>(b), sizeof name, nullptr, name);
                EXPECT_TRUE(named.contains(name)) << "block " << name << " is in no table";
            }
            GLint uniforms = 0;
            program_iv(program, GL_ACTIVE_UNIFORMS, &uniforms);
            for (GLint u = 0; u < uniforms; ++u) {
                const auto index = static_cast<GLuint>(u);
                GLint in_block = -1;
                // Members of uniform blocks count as active uniforms too, but the tables name only
                // the block. A member reports its block's index and is skipped; -1 marks a uniform
                // outside any block, such as a sampler, which must be in a table itself. Starting
                // from -1 means a query that writes nothing leads to a check and not to a skip.
                uniforms_iv(program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &in_block);
                if (in_block != -1) continue;
                char name[256] = {};
                GLint size = 0;
                GLenum type = 0;
                active_uniform(program, index, sizeof name, nullptr, &size, &type, name);
                EXPECT_TRUE(named.contains(name)) << "uniform " << name << " is in no table";
            }
        }
        // Deleting the program detaches its shaders, so the two deletions after it free them at
        // once instead of only marking them.
        delete_program(program);
        delete_shader(vs);
        delete_shader(fs);
    }
}
#endif

}  // namespace
}  // namespace gl_shader_text
