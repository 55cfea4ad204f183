/*
 * Maps each SampleFormat to its short name and to its byte width per sample, as used to size a
 * delivered buffer.
 */
#include "platform/audio_input.h"

namespace corvalen::platform {

std::string_view short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::U16: return "U16";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::F32: return 4;
    case SampleFormat::F64: return 8;
  }
  return 1;
}

}  // namespace corvalen::platform
