#pragma once
// A downloaded archive read through the page cache (mmap) rather than copied
// into memory: the signature check and the unpacking see the same bytes.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace corvalen::update {

class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace corvalen::update
