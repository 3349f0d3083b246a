/*
 * Lets the backend call OpenGL without a system header by giving it scalar types, enum values and
 * a table of function pointers. Two macro lists hold each entry point's name, return type and
 * parameters once; both the table's members here and the loading code in the source file are
 * expanded from them, so the two can't drift apart. A table starts out null and has to be filled
 * by load_functions before a call goes through it. Core members are usable once that returns an
 * empty string, while optional ones may stay null and have to be tested.
 */
#pragma once
// The OpenGL 3.3 core entry points the backend calls, loaded through the context's
// `proc_address` into a table of our own, with the types and enum values they take. No system
// header is included: the values below are the ones the OpenGL registry gives.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vantrel/gpu/gl_context.hpp"

#if defined(_WIN32)
// On 32-bit Windows OpenGL functions use the stdcall convention, where the callee pops the
// arguments; a pointer type without it would unbalance the stack.
#define VANTREL_GLAPI __stdcall
#else
#define VANTREL_GLAPI
#endif

namespace vantrel::gpu::gl {

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLint = int;
using GLuint = unsigned int;
using GLsizei = int;
using GLfloat = float;
using GLdouble = double;
using GLchar = char;
using GLubyte = unsigned char;
using GLintptr = std::ptrdiff_t;
using GLsizeiptr = std::ptrdiff_t;

// Results of GetError. error_name knows zero and the five codes below by name and prints anything
// else in hex.
inline constexpr GLenum NO_ERROR = 0;
inline constexpr GLenum INVALID_ENUM = 0x0500;
inline constexpr GLenum INVALID_VALUE = 0x0501;
inline constexpr GLenum INVALID_OPERATION = 0x0502;
// gl_error singles this code out and reports it under the out-of-memory filter; the other codes go
// under the internal one.
inline constexpr GLenum OUT_OF_MEMORY = 0x0505;
inline constexpr GLenum INVALID_FRAMEBUFFER_OPERATION = 0x0506;

inline constexpr GLenum VENDOR = 0x1F00;
// Besides naming the adapter, this string decides whether it is reported as a CPU renderer.
inline constexpr GLenum RENDERER = 0x1F01;
inline constexpr GLenum VERSION = 0x1F02;
// In a core profile the names are read one by one with GetStringi, up to NUM_EXTENSIONS; asking
// GetString for the whole list is an error there.
inline constexpr GLenum EXTENSIONS = 0x1F03;
// An older context that doesn't know the two version queries leaves the output untouched, so the
// caller has to preset it: read_caps starts from 0 and then rejects version 0.0.
inline constexpr GLenum MAJOR_VERSION = 0x821B;
inline constexpr GLenum MINOR_VERSION = 0x821C;
inline constexpr GLenum NUM_EXTENSIONS = 0x821D;
// The answer is a bit mask, so the core bit is tested with & and not with ==.
inline constexpr GLenum CONTEXT_PROFILE_MASK = 0x9126;
inline constexpr GLint CONTEXT_CORE_PROFILE_BIT = 0x1;

// read_caps reads the limits from here to MAX_UNIFORM_BUFFER_BINDINGS through one helper, which
// puts a fallback in place of an answer of zero or less.
inline constexpr GLenum MAX_TEXTURE_SIZE = 0x0D33;
inline constexpr GLenum MAX_SAMPLES = 0x8D57;
// Multisampled textures have limits of their own for colour and depth, and the smaller of these
// and MAX_SAMPLES counts. With MAX_SAMPLES at 8 and this at 4, colour textures stop at 4 samples.
inline constexpr GLenum MAX_COLOR_TEXTURE_SAMPLES = 0x910E;
inline constexpr GLenum MAX_DEPTH_TEXTURE_SAMPLES = 0x910F;
inline constexpr GLenum MAX_UNIFORM_BLOCK_SIZE = 0x8A30;
// Offsets given to BindBufferRange for a uniform buffer must be multiples of this value: at 256,
// blocks of 80 bytes still have to start 256 bytes apart.
inline constexpr GLenum UNIFORM_BUFFER_OFFSET_ALIGNMENT = 0x8A34;
// Counts the units of all shader stages together, so the last valid unit is this value minus one.
inline constexpr GLenum MAX_COMBINED_TEXTURE_IMAGE_UNITS = 0x8B4D;
inline constexpr GLenum MAX_UNIFORM_BUFFER_BINDINGS = 0x8A2F;
// Known only with an anisotropic filtering extension or from OpenGL 4.6 on; elsewhere the query
// raises an error. The answer is a float, hence GetFloatv.
inline constexpr GLenum MAX_TEXTURE_MAX_ANISOTROPY = 0x84FF;
// Easily confused with the line above: 0x84FE is the parameter set on a texture or sampler, 0x84FF
// the driver's limit for it.
inline constexpr GLenum TEXTURE_MAX_ANISOTROPY = 0x84FE;
// These two are asked in turn through GetInternalformativ: first how many sample counts a format
// has, then a list of that length.
inline constexpr GLenum NUM_SAMPLE_COUNTS = 0x9380;
inline constexpr GLenum SAMPLES = 0x80A9;

inline constexpr GLenum ARRAY_BUFFER = 0x8892;
// This binding belongs to the bound vertex array object, unlike ARRAY_BUFFER, which belongs to the
// context. Binding an index buffer therefore changes the vertex array that is bound at that
// moment.
inline constexpr GLenum ELEMENT_ARRAY_BUFFER = 0x8893;
// While a buffer is bound here, ReadPixels takes its pointer argument as a byte offset into that
// buffer, so a leftover binding changes what a later read does.
inline constexpr GLenum PIXEL_PACK_BUFFER = 0x88EB;
// The same switch for TexImage2D and TexSubImage2D: with a buffer bound, their last argument is an
// offset and no longer an address in client memory.
inline constexpr GLenum PIXEL_UNPACK_BUFFER = 0x88EC;
inline constexpr GLenum UNIFORM_BUFFER = 0x8A11;
// The copy targets have no meaning for drawing, so CopyBufferSubData can use them without
// disturbing vertex, index or uniform bindings.
inline constexpr GLenum COPY_READ_BUFFER = 0x8F36;
inline constexpr GLenum COPY_WRITE_BUFFER = 0x8F37;
// The usage values are hints to the driver about where to place the storage; they don't restrict
// what the buffer may be used for.
inline constexpr GLenum STATIC_DRAW = 0x88E4;
inline constexpr GLenum DYNAMIC_DRAW = 0x88E8;
inline constexpr GLenum STREAM_READ = 0x88E1;

inline constexpr GLenum TEXTURE_2D = 0x0DE1;
// Such a texture has a single level and no sampler state, so setting a filter or a wrap mode on
// this target raises an error.
inline constexpr GLenum TEXTURE_2D_MULTISAMPLE = 0x9100;
// ActiveTexture takes TEXTURE0 + n, while BindSampler and a sampler uniform take plain n: unit 3
// is 0x84C3 for the first and 3 for the others.
inline constexpr GLenum TEXTURE0 = 0x84C0;
inline constexpr GLenum TEXTURE_MAG_FILTER = 0x2800;
inline constexpr GLenum TEXTURE_MIN_FILTER = 0x2801;
inline constexpr GLenum TEXTURE_WRAP_S = 0x2802;
inline constexpr GLenum TEXTURE_WRAP_T = 0x2803;
inline constexpr GLenum TEXTURE_WRAP_R = 0x8072;
inline constexpr GLenum TEXTURE_MIN_LOD = 0x813A;
inline constexpr GLenum TEXTURE_MAX_LOD = 0x813B;
// A texture read with a mipmap filter is incomplete unless every level in this range exists. The
// top of the range starts at 1000, so a texture with one level needs TEXTURE_MAX_LEVEL set to 0 or
// a filter without mipmaps.
inline constexpr GLenum TEXTURE_BASE_LEVEL = 0x813C;
inline constexpr GLenum TEXTURE_MAX_LEVEL = 0x813D;
// Needs GL_EXT_texture_sRGB_decode, which the capabilities record as srgb_decode; it chooses
// whether sampling an sRGB texture converts to linear.
inline constexpr GLenum TEXTURE_SRGB_DECODE = 0x8A48;
// Parameter values such as this one are GLint, because TexParameteri and SamplerParameteri take
// them so.
inline constexpr GLint DECODE = 0x8A49;
inline constexpr GLint SKIP_DECODE = 0x8A4A;
inline constexpr GLint NEAREST = 0x2600;
inline constexpr GLint LINEAR = 0x2601;
// The first word is the filter within a level and the last the one between levels:
// LINEAR_MIPMAP_NEAREST blends texels of one level only. These four are valid for minification,
// not for magnification.
inline constexpr GLint NEAREST_MIPMAP_NEAREST = 0x2700;
inline constexpr GLint LINEAR_MIPMAP_NEAREST = 0x2701;
inline constexpr GLint NEAREST_MIPMAP_LINEAR = 0x2702;
inline constexpr GLint LINEAR_MIPMAP_LINEAR = 0x2703;
inline constexpr GLint REPEAT = 0x2901;

inline constexpr GLenum RGBA = 0x1908;
// Sized formats such as this one describe the storage, while RGBA and BGRA give the component
// order of the texels handed over; pixel_format pairs the two.
inline constexpr GLenum RGBA8 = 0x8058;
inline constexpr GLenum SRGB8_ALPHA8 = 0x8C43;
inline constexpr GLenum BGRA = 0x80E1;
inline constexpr GLenum DEPTH_COMPONENT = 0x1902;
inline constexpr GLenum DEPTH_COMPONENT32F = 0x8CAC;
inline constexpr GLenum UNSIGNED_BYTE = 0x1401;
inline constexpr GLenum INT = 0x1404;
inline constexpr GLenum UNSIGNED_INT = 0x1405;
inline constexpr GLenum FLOAT = 0x1406;
// Counted in texels and not in bytes, with 0 meaning the width of the image: a pitch of 1024 bytes
// with four-byte texels is a row length of 256.
inline constexpr GLenum UNPACK_ROW_LENGTH = 0x0CF2;
// Each row is taken to start at a multiple of this many bytes, 4 unless changed. The formats in
// pixel_format have four-byte texels, so their rows meet that without padding.
inline constexpr GLenum UNPACK_ALIGNMENT = 0x0CF5;
inline constexpr GLenum PACK_ROW_LENGTH = 0x0D02;
inline constexpr GLenum PACK_ALIGNMENT = 0x0D05;

// Binding to this target sets the read and the draw framebuffer at once; a blit from one
// framebuffer to another needs the two separate targets.
inline constexpr GLenum FRAMEBUFFER = 0x8D40;
inline constexpr GLenum READ_FRAMEBUFFER = 0x8CA8;
inline constexpr GLenum DRAW_FRAMEBUFFER = 0x8CA9;
inline constexpr GLenum COLOR_ATTACHMENT0 = 0x8CE0;
inline constexpr GLenum DEPTH_ATTACHMENT = 0x8D00;
// With any other status, drawing to the framebuffer or reading from it raises
// INVALID_FRAMEBUFFER_OPERATION.
inline constexpr GLenum FRAMEBUFFER_COMPLETE = 0x8CD5;
// Names a buffer of the default framebuffer; COLOR_ATTACHMENT0 is for framebuffer objects, and
// DrawBuffer raises an error when the two are mixed up.
inline constexpr GLenum BACK_LEFT = 0x0402;
// Shares the value 0 with NO_ERROR and ZERO, so the compiler can't tell a mix-up. Given to
// DrawBuffer it turns colour output off.
inline constexpr GLenum NONE = 0;
// The buffer bits are joined with | for Clear and BlitFramebuffer; a blit that includes depth must
// use the NEAREST filter.
inline constexpr GLbitfield COLOR_BUFFER_BIT = 0x4000;
inline constexpr GLbitfield DEPTH_BUFFER_BIT = 0x0100;

// Off in a new context: until it is enabled, colours written to an sRGB attachment are stored
// without being encoded.
inline constexpr GLenum FRAMEBUFFER_SRGB = 0x8DB9;
inline constexpr GLenum DEPTH_TEST = 0x0B71;
inline constexpr GLenum CULL_FACE = 0x0B44;
inline constexpr GLenum BLEND = 0x0BE2;
// Clear obeys the scissor rectangle, and the colour and depth masks too, so state left over from a
// draw can cut a later clear short.
inline constexpr GLenum SCISSOR_TEST = 0x0C11;
inline constexpr GLenum MULTISAMPLE = 0x809D;
inline constexpr GLenum SAMPLE_ALPHA_TO_COVERAGE = 0x809E;
inline constexpr GLenum FRONT = 0x0404;
inline constexpr GLenum BACK = 0x0405;
inline constexpr GLenum CW = 0x0900;
inline constexpr GLenum CCW = 0x0901;
// The eight values run from 0x0200 to 0x0207 without a gap, so a comparison can be found by adding
// its index: 0x0200 + 3 is 0x0203, less or equal.
inline constexpr GLenum NEVER = 0x0200;  // the comparisons follow in the order of CompareFunction
inline constexpr GLenum ZERO = 0;
inline constexpr GLenum ONE = 1;
inline constexpr GLenum SRC_ALPHA = 0x0302;
inline constexpr GLenum ONE_MINUS_SRC_ALPHA = 0x0303;
inline constexpr GLenum FUNC_ADD = 0x8006;
inline constexpr GLenum LINES = 0x0001;
inline constexpr GLenum TRIANGLES = 0x0004;
inline constexpr GLenum TRIANGLE_STRIP = 0x0005;

inline constexpr GLenum FRAGMENT_SHADER = 0x8B30;
inline constexpr GLenum VERTEX_SHADER = 0x8B31;
// A failed compile or link raises no OpenGL error, so GetError stays silent; these two queries are
// how it is found out.
inline constexpr GLenum COMPILE_STATUS = 0x8B81;
inline constexpr GLenum LINK_STATUS = 0x8B82;
// The length includes the terminating null, so a log of 10 characters reports 11, and 0 means
// there is no log.
inline constexpr GLenum INFO_LOG_LENGTH = 0x8B84;
// GetUniformBlockIndex returns this for a block the linked program doesn't have, which includes
// one the linker dropped as unused. GetUniformLocation signals the same with -1.
inline constexpr GLuint INVALID_INDEX = 0xFFFFFFFFu;

// Set once at instance creation, because OpenGL's own default is the last vertex.
inline constexpr GLenum FIRST_VERTEX_CONVENTION = 0x8E4D;
// Arguments for ClipControl. A new context has the lower left origin and a depth range of minus
// one to one; create_gl_instance switches to UPPER_LEFT and ZERO_TO_ONE where the driver can.
inline constexpr GLenum LOWER_LEFT = 0x8CA1;
inline constexpr GLenum UPPER_LEFT = 0x8CA2;
inline constexpr GLenum ZERO_TO_ONE = 0x935F;

// name, return type, parameters; every one of them is in OpenGL 3.3 core.
#define VANTREL_GL_CORE_FUNCTIONS(X)                                                                          \
    X(GetError, GLenum, (void))                                                                              \
    X(GetString, const GLubyte*, (GLenum))                                                                   \
    X(GetStringi, const GLubyte*, (GLenum, GLuint))                                                          \
    X(GetIntegerv, void, (GLenum, GLint*))                                                                   \
    X(GetFloatv, void, (GLenum, GLfloat*))                                                                   \
    X(Enable, void, (GLenum))                                                                                \
    X(Disable, void, (GLenum))                                                                               \
    X(Viewport, void, (GLint, GLint, GLsizei, GLsizei))                                                      \
    X(Scissor, void, (GLint, GLint, GLsizei, GLsizei))                                                       \
    X(DepthRange, void, (GLdouble, GLdouble))                                                                \
    X(ClearColor, void, (GLfloat, GLfloat, GLfloat, GLfloat))                                                \
    X(ClearDepth, void, (GLdouble))                                                                          \
    X(Clear, void, (GLbitfield))                                                                             \
    X(ColorMask, void, (GLboolean, GLboolean, GLboolean, GLboolean))                                         \
    X(DepthMask, void, (GLboolean))                                                                          \
    X(DepthFunc, void, (GLenum))                                                                             \
    X(BlendFuncSeparate, void, (GLenum, GLenum, GLenum, GLenum))                                             \
    X(BlendEquation, void, (GLenum))                                                                         \
    X(CullFace, void, (GLenum))                                                                              \
    X(ProvokingVertex, void, (GLenum))                                                                       \
    X(FrontFace, void, (GLenum))                                                                             \
    X(PixelStorei, void, (GLenum, GLint))                                                                    \
    X(ReadPixels, void, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*))                             \
    X(Finish, void, (void))                                                                                  \
    X(Flush, void, (void))                                                                                   \
    X(GenBuffers, void, (GLsizei, GLuint*))                                                                  \
    X(DeleteBuffers, void, (GLsizei, const GLuint*))                                                         \
    X(BindBuffer, void, (GLenum, GLuint))                                                                    \
    X(BufferData, void, (GLenum, GLsizeiptr, const void*, GLenum))                                           \
    X(BufferSubData, void, (GLenum, GLintptr, GLsizeiptr, const void*))                                      \
    X(GetBufferSubData, void, (GLenum, GLintptr, GLsizeiptr, void*))                                         \
    X(CopyBufferSubData, void, (GLenum, GLenum, GLintptr, GLintptr, GLsizeiptr))                             \
    X(BindBufferRange, void, (GLenum, GLuint, GLuint, GLintptr, GLsizeiptr))                                 \
    X(GenTextures, void, (GLsizei, GLuint*))                                                                 \
    X(DeleteTextures, void, (GLsizei, const GLuint*))                                                        \
    X(BindTexture, void, (GLenum, GLuint))                                                                   \
    X(ActiveTexture, void, (GLenum))                                                                         \
    X(TexImage2D, void, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*))        \
    X(TexSubImage2D, void, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*))     \
    X(TexImage2DMultisample, void, (GLenum, GLsizei, GLenum, GLsizei, GLsizei, GLboolean))                   \
    X(TexParameteri, void, (GLenum, GLenum, GLint))                                                          \
    X(GenSamplers, void, (GLsizei, GLuint*))                                                                 \
    X(DeleteSamplers, void, (GLsizei, const GLuint*))                                                        \
    X(BindSampler, void, (GLuint, GLuint))                                                                   \
    X(SamplerParameteri, void, (GLuint, GLenum, GLint))                                                      \
    X(SamplerParameterf, void, (GLuint, GLenum, GLfloat))                                                    \
    X(GenFramebuffers, void, (GLsizei, GLuint*))                                                             \
    X(DeleteFramebuffers, void, (GLsizei, const GLuint*))                                                    \
    X(BindFramebuffer, void, (GLenum, GLuint))                                                               \
    X(FramebufferTexture2D, void, (GLenum, GLenum, GLenum, GLuint, GLint))                                   \
    X(CheckFramebufferStatus, GLenum, (GLenum))                                                              \
    X(BlitFramebuffer, void, (GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum))   \
    X(DrawBuffer, void, (GLenum))                                                                            \
    X(ReadBuffer, void, (GLenum))                                                                            \
    X(CreateShader, GLuint, (GLenum))                                                                        \
    X(ShaderSource, void, (GLuint, GLsizei, const GLchar* const*, const GLint*))                             \
    X(CompileShader, void, (GLuint))                                                                         \
    X(GetShaderiv, void, (GLuint, GLenum, GLint*))                                                           \
    X(GetShaderInfoLog, void, (GLuint, GLsizei, GLsizei*, GLchar*))                                          \
    X(DeleteShader, void, (GLuint))                                                                          \
    X(CreateProgram, GLuint, (void))                                                                         \
    X(AttachShader, void, (GLuint, GLuint))                                                                  \
    X(LinkProgram, void, (GLuint))                                                                           \
    X(GetProgramiv, void, (GLuint, GLenum, GLint*))                                                          \
    X(GetProgramInfoLog, void, (GLuint, GLsizei, GLsizei*, GLchar*))                                         \
    X(DeleteProgram, void, (GLuint))                                                                         \
    X(UseProgram, void, (GLuint))                                                                            \
    X(GetUniformBlockIndex, GLuint, (GLuint, const GLchar*))                                                 \
    X(UniformBlockBinding, void, (GLuint, GLuint, GLuint))                                                   \
    X(GetUniformLocation, GLint, (GLuint, const GLchar*))                                                    \
    X(Uniform1i, void, (GLint, GLint))                                                                       \
    X(GenVertexArrays, void, (GLsizei, GLuint*))                                                             \
    X(DeleteVertexArrays, void, (GLsizei, const GLuint*))                                                    \
    X(BindVertexArray, void, (GLuint))                                                                       \
    X(VertexAttribPointer, void, (GLuint, GLint, GLenum, GLboolean, GLsizei, const void*))                   \
    X(VertexAttribIPointer, void, (GLuint, GLint, GLenum, GLsizei, const void*))                             \
    X(EnableVertexAttribArray, void, (GLuint))                                                               \
    X(DisableVertexAttribArray, void, (GLuint))                                                              \
    X(DrawArraysInstanced, void, (GLenum, GLint, GLsizei, GLsizei))                                          \
    X(DrawElementsInstancedBaseVertex, void, (GLenum, GLsizei, GLenum, const void*, GLsizei, GLint))

// Entry points of later versions and extensions, used where the driver has them.
#define VANTREL_GL_OPTIONAL_FUNCTIONS(X)                                                                      \
    X(ClipControl, void, (GLenum, GLenum))                                                                   \
    X(ViewportIndexedf, void, (GLuint, GLfloat, GLfloat, GLfloat, GLfloat))                                  \
    X(GetInternalformativ, void, (GLenum, GLenum, GLenum, GLsizei, GLint*))

// One pointer per list entry, named without the gl prefix, so a call reads gl.Clear(mask).
// Addresses may depend on the context they were asked from, so a table goes with the context that
// filled it.
struct Functions {
// The entry X(Clear, void, (GLbitfield)) becomes the member void (VANTREL_GLAPI*
// Clear)(GLbitfield) = nullptr.
#define VANTREL_GL_MEMBER(name, ret, params) ret(VANTREL_GLAPI* name) params = nullptr;
    VANTREL_GL_CORE_FUNCTIONS(VANTREL_GL_MEMBER)
    VANTREL_GL_OPTIONAL_FUNCTIONS(VANTREL_GL_MEMBER)
#undef VANTREL_GL_MEMBER
};

// Fills the table from the context (current on the calling thread); the name of the first core
// entry point the driver lacks, empty when every one was found.
std::string load_functions(GlContext& context, Functions& gl);

// "GL_INVALID_OPERATION", or "GL error 0x…" when unknown.
std::string error_name(GLenum error);

}  // namespace vantrel::gpu::gl
