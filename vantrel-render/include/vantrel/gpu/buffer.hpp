#pragma once
// GPU buffers, and reading them back on the processor.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vantrel::gpu {

namespace detail {
struct BufferImpl;
}

// Bits of `BufferDesc::usage`.
namespace buffer_usage {
inline constexpr std::uint32_t map_read = 1;  // host-visible, for read-back
inline constexpr std::uint32_t copy_src = 2;
inline constexpr std::uint32_t copy_dst = 4;
inline constexpr std::uint32_t index = 8;     // 32-bit indices
inline constexpr std::uint32_t vertex = 16;
inline constexpr std::uint32_t uniform = 32;
inline constexpr std::uint32_t storage = 64;
}  // namespace buffer_usage

struct BufferDesc {
    std::string label;
    std::uint64_t size = 0;
    std::uint32_t usage = 0;
};

// A shared handle, like `Texture`.
class Buffer {
public:
    Buffer() = default;
    explicit operator bool() const { return impl_ != nullptr; }
    const BufferDesc& desc() const;
    std::uint64_t size() const { return desc().size; }
    const std::shared_ptr<detail::BufferImpl>& impl() const { return impl_; }

private:
    friend class Device;
    explicit Buffer(std::shared_ptr<detail::BufferImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::BufferImpl> impl_;
};

// The bytes of a map_read buffer, valid while the mapping lives; the buffer stays alive with it.
class BufferMapping {
public:
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    friend class Device;
    BufferMapping(std::shared_ptr<detail::BufferImpl> buffer, std::span<const std::uint8_t> bytes)
        : buffer_(std::move(buffer)), bytes_(bytes) {}
    std::shared_ptr<detail::BufferImpl> buffer_;
    std::span<const std::uint8_t> bytes_;
};

}  // namespace vantrel::gpu
