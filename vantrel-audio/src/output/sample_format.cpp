/*
 * Gives sample formats their printable names and says which ones the output can write.
 * output_writes and sample_bytes cover the same four formats, so one added to the first needs its
 * width in the second.
 */
#include "vantrel/audio/sample_format.hpp"

namespace vantrel::audio {

std::string_view sample_format_name(SampleFormat f) {
    switch (f) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U24: return "U24";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
        case SampleFormat::DsdU8: return "DsdU8";
        case SampleFormat::DsdU16: return "DsdU16";
        case SampleFormat::DsdU32: return "DsdU32";
    }
    return "?";
}

bool output_writes(SampleFormat f) {
    return f == SampleFormat::F32 || f == SampleFormat::I16 || f == SampleFormat::U16 || f == SampleFormat::I32;
}

// Zero means that no width is given here, not that samples are empty: I24 and F64 return it too.
// The SDL callback tests for a zero frame size before dividing by it.
std::size_t sample_bytes(SampleFormat f) {
    switch (f) {
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I32:
        case SampleFormat::F32: return 4;
        default: return 0;
    }
}

}  // namespace vantrel::audio
