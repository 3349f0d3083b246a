// The pipeline-cache file: every damaged or foreign file is refused before its data reaches
// the driver, and a device on lavapipe reads the file it wrote, ignores a damaged one and
// replaces it.

#include <fstream>

#include "gpu_fixture.hpp"
#include "vantrel/embedded/test_triangle_frag_code.hpp"
#include "vantrel/embedded/test_triangle_vert_code.hpp"
#include "vantrel/gpu/pipeline_cache.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace gpu = vantrel::gpu;

namespace {

// The identity that the file test accepts. Its UUID bytes run 0xA0, 0xA1 and so on, all different,
// so a UUID compared at a shifted offset would not match by chance.
gpu::PipelineCacheIdentity cache_test_identity() {
    gpu::PipelineCacheIdentity id;
    id.vendor_id = 0x10005;
    id.device_id = 7;
    id.driver_version = 0x5000;
    for (std::size_t i = 0; i < id.cache_uuid.size(); ++i) id.cache_uuid[i] = static_cast<std::uint8_t>(0xA0 + i);
    return id;
}

// Vulkan's own header for the identity, then `extra` bytes of driver data.
std::vector<std::uint8_t> cache_test_driver_data(const gpu::PipelineCacheIdentity& id, std::size_t extra) {
    std::vector<std::uint8_t> d;
    // Four 32-bit words, lowest byte first: header length 32, header version 1, vendor, device.
    // Device 7 therefore starts at byte 12 and the UUID fills bytes 16 to 31, which are the
    // offsets the `inner` cases below change.
    for (const std::uint32_t v : {32u, 1u, id.vendor_id, id.device_id})
        for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    d.insert(d.end(), id.cache_uuid.begin(), id.cache_uuid.end());
    // The values wrap at 256: i = 36 gives 252, i = 37 gives 3. With `extra` = 100 the whole block
    // is 132 bytes.
    for (std::size_t i = 0; i < extra; ++i) d.push_back(static_cast<std::uint8_t>(i * 7));
    return d;
}

// A file that can't be opened reads as an empty vector, not as an error, so the caller has to
// check the size.
std::vector<std::uint8_t> cache_test_read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void cache_test_write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // Opening truncates what was there, and the temporary stream closes at the end of this
    // statement, so the bytes are in the file before a device opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

TEST(PipelineCacheFile, RefusesDamagedAndForeignFiles) {
    const gpu::PipelineCacheIdentity id = cache_test_identity();
    const std::vector<std::uint8_t> data = cache_test_driver_data(id, 100);
    const std::vector<std::uint8_t> good = gpu::pipeline_cache_file(data, id);
    ASSERT_EQ(good.size(), gpu::pipeline_cache_header_size + data.size());
    const auto accepted = gpu::pipeline_cache_data(good, id);
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_TRUE(std::equal(accepted->begin(), accepted->end(), data.begin(), data.end()));

    // A file of one change: its bytes from the good one.
    const auto changed = [&](auto change) {
        // Works on a copy, so each case holds one change and none inherits the damage of another.
        std::vector<std::uint8_t> f = good;
        change(f);
        return f;
    };
    // The file header is built for a changed identity while the driver data keeps the original
    // one. The refusal must then come from the file header, the only place the driver version is
    // held, as Vulkan's header has no such field.
    const auto other = [&](auto change) {
        gpu::PipelineCacheIdentity o = id;
        change(o);
        return gpu::pipeline_cache_file(data, o);
    };
    // Our header is right and its digest too, but the driver data inside is someone else's.
    const auto inner = [&](auto change) {
        std::vector<std::uint8_t> d = data;
        change(d);
        return gpu::pipeline_cache_file(d, id);
    };
    // `reason` is compared with the whole error text, so a file refused by the wrong check fails
    // too.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::string reason;
    };
    // The reasons also fix the order of the checks. A shortened file has a wrong digest as well,
    // yet must be reported as truncated, so lengths come before the digest. Byte 44 is the 2^32
    // place of the data length: 132 becomes 4,294,967,428, which a reader keeping 32 bits would
    // still take for 132. The 31 zero bytes are one short of a driver header; a header length of
    // 200 exceeds the 132 bytes present, and 16 is less than the 32 needed.
    const Case cases[] = {
        {"empty", {}, "not a pipeline cache"},
        {"another file", changed([](auto& f) { f[0] = 'P'; }), "not a pipeline cache"},
        {"cut in its header", changed([](auto& f) { f.resize(40); }), "truncated header"},
        {"a later format", changed([](auto& f) { f[8] = 2; }), "format version 2"},
        {"another vendor", other([](auto& o) { o.vendor_id = 0x1002; }), "made by another device or driver"},
        {"another device", other([](auto& o) { o.device_id = 8; }), "made by another device or driver"},
        {"another driver version", other([](auto& o) { o.driver_version += 1; }), "made by another device or driver"},
        {"another cache UUID", other([](auto& o) { o.cache_uuid[15] ^= 1; }), "made by another device or driver"},
        {"cut in its data", changed([](auto& f) { f.pop_back(); }), "truncated"},
        {"only its header", changed([](auto& f) { f.resize(gpu::pipeline_cache_header_size); }), "truncated"},
        {"bytes after its data", changed([](auto& f) { f.push_back(0); }), "trailing bytes"},
        {"a length past 4 GiB", changed([](auto& f) { f[44] = 1; }), "truncated"},
        {"a changed data byte", changed([](auto& f) { f.back() ^= 0x10; }), "damaged (digest mismatch)"},
        {"a changed digest", changed([](auto& f) { f[48] ^= 1; }), "damaged (digest mismatch)"},
        {"no driver header", gpu::pipeline_cache_file(std::vector<std::uint8_t>(31, 0), id), "no driver header"},
        {"a driver header of another device", inner([](auto& d) { d[12] = 9; }), "driver header of another device"},
        {"a driver header of another UUID", inner([](auto& d) { d[31] ^= 1; }), "driver header of another device"},
        {"a driver header of version 2", inner([](auto& d) { d[4] = 2; }), "driver header of another device"},
        {"a driver header longer than the data", inner([](auto& d) { d[0] = 200; }), "driver header of another device"},
        {"a driver header too short", inner([](auto& d) { d[0] = 16; }), "driver header of another device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = gpu::pipeline_cache_data(c.file, id);
        // Stops the whole test at the first accepted file, because `error()` may not be read from
        // a result that holds a value.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.reason);
    }
}

class PipelineCacheDevice : public GpuTest {
protected:
    gpu::Device open() {
        auto device = adapter_->request_device({.pipeline_cache = file_});
        // Throws because gtest's ASSERT macros work only in functions returning void; gtest
        // reports the exception as a failure of the test.
        if (!device) throw std::runtime_error(device.error().short_form());
        return std::move(*device);
    }
    // Whether the store wrote; a failure fails the test.
    static bool stored(const gpu::Device& d) {
        auto r = d.store_pipeline_cache();
        if (!r) ADD_FAILURE() << r.error().short_form();
        // False means either nothing written or a failed store, but the failure has already been
        // recorded, so `EXPECT_FALSE(stored(...))` can't hide one.
        return r && *r;
    }
    static void make_pipeline(const gpu::Device& d) {
        auto layout = d.create_pipeline_layout({"triangle", {}});
        auto vs = d.create_shader_module("triangle.vert", vantrel::embedded::test_triangle_vert_code());
        auto fs = d.create_shader_module("triangle.frag", vantrel::embedded::test_triangle_frag_code());
        // Leaves only this function when it fails; the calling test carries on with its next line.
        ASSERT_TRUE(layout && vs && fs);
        gpu::RenderPipelineDesc desc;
        desc.label = "triangle";
        desc.layout = *layout;
        desc.vertex_module = *vs;
        desc.fragment_module = *fs;
        // One buffer with a stride of 8 bytes: a single attribute of two 4-byte floats.
        desc.vertex_buffers = {{8, {{gpu::VertexFormat::Float32x2, 0, 0}}}};
        desc.colour_format = gpu::TextureFormat::Rgba8Unorm;
        // The pipeline itself is dropped at once; what the tests need is the entry that building
        // it leaves in the device's cache.
        ASSERT_TRUE(d.create_render_pipeline(desc));
    }
    // Must stay declared before `file_`, whose initialiser calls `dir_.path()`; members are
    // initialised in declaration order.
    vantrel::testkit::TempDir dir_;
    // In a folder not made yet: the store makes it.
    std::filesystem::path file_ = dir_.path() / "cache" / "pipeline-cache.bin";
};

TEST_F(PipelineCacheDevice, ReadsWhatItWroteAndReplacesADamagedFile) {
    {
        const gpu::Device first = open();
        EXPECT_FALSE(first.pipeline_cache_status().loaded);
        // A missing file is not a refusal: nothing is loaded, but the reason stays empty.
        EXPECT_EQ(first.pipeline_cache_status().refused, "");
        make_pipeline(first);
        EXPECT_TRUE(stored(first));
        // Nothing changed since: nothing written.
        EXPECT_FALSE(stored(first));
    }
    const std::vector<std::uint8_t> written = cache_test_read(file_);
    ASSERT_GT(written.size(), gpu::pipeline_cache_header_size);
    {
        const gpu::Device again = open();
        EXPECT_TRUE(again.pipeline_cache_status().loaded);
        EXPECT_EQ(again.pipeline_cache_status().refused, "");
        make_pipeline(again);
    }

    // A damaged file is not given to the driver; the next store replaces it.
    std::vector<std::uint8_t> damaged = written;
    // The last byte belongs to the driver data, so the header stays intact and only the digest can
    // reveal the change.
    damaged.back() ^= 0x55;
    cache_test_write(file_, damaged);
    {
        const gpu::Device refusing = open();
        EXPECT_FALSE(refusing.pipeline_cache_status().loaded);
        EXPECT_EQ(refusing.pipeline_cache_status().refused, "damaged (digest mismatch)");
        make_pipeline(refusing);
        EXPECT_TRUE(stored(refusing));
    }
    // Opens a further device on the replaced file, which shows that the store left a readable
    // cache and not just that it wrote something.
    EXPECT_TRUE(open().pipeline_cache_status().loaded);
    // A device with no file keeps its cache to itself.
    auto plain = adapter_->request_device();
    ASSERT_TRUE(plain);
    // Without a path the store returns false, not an error, which `stored` would have recorded as
    // a failure.
    EXPECT_FALSE(stored(*plain));
}
