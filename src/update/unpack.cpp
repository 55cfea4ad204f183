#include "update/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvalen::update {

namespace {

namespace stdfs = std::filesystem;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;
using Writer = std::unique_ptr<archive, WriteDeleter>;

Error archive_failure(archive* a) {
  const char* text = archive_error_string(a);
  return Error(text != nullptr ? text : "libarchive error");
}

Result<Reader> open_reader(std::string_view bytes) {
  Reader reader(archive_read_new());
  if (!reader) return fail("archive_read_new failed");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(archive_failure(reader.get()).context("압축 파일 구조가 잘못됨"));
  return reader;
}

// An entry's path split at "/", "." components and empty ones dropped.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

enum class Kind { Folder, File, Link };

struct Planned {
  std::string name;                       // as the archive names it, for errors
  stdfs::path relative;                   // below the top folder; empty for the top folder itself
  Kind kind = Kind::File;                 // a hard link is a file
  std::string link{};                     // a symbolic link's target
  std::optional<stdfs::path> hardlink{};  // below the top folder
};

// Checks one entry and says where below the top folder it goes.
Result<Planned> plan_entry(archive_entry* entry, std::optional<std::string>& top) {
  const char* raw = archive_entry_pathname(entry);
  const std::string name = raw != nullptr ? raw : "";
  const auto outside = [&] { return fail("압축 파일의 경로가 밖을 가리킴: " + name); };

  // A path below the one top folder, or an error.
  const auto below_top = [&](std::string_view path) -> Result<stdfs::path> {
    if (path.empty() || path.front() == '/') return outside();
    const auto parts = components(path);
    if (parts.empty()) return outside();
    for (const auto& part : parts)
      if (part == "..") return outside();
    if (!top) top = parts.front();
    if (parts.front() != *top) return fail("압축 파일 구조가 잘못됨");
    stdfs::path relative;
    for (std::size_t i = 1; i < parts.size(); ++i) relative /= parts[i];
    return relative;
  };

  // Not TRY inside the braces: a failure there would skip the destructor of `name`'s copy.
  stdfs::path relative = TRY(below_top(name));
  Planned planned{.name = name, .relative = std::move(relative)};
  if (const char* link = archive_entry_hardlink(entry)) {
    planned.hardlink = TRY(below_top(link));
    if (planned.hardlink->empty()) return outside();
    return planned;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR: planned.kind = Kind::Folder; return planned;
    case AE_IFREG:
      if (planned.relative.empty()) return fail("압축 파일 구조가 잘못됨");
      return planned;
    case AE_IFLNK: {
      const char* raw_target = archive_entry_symlink(entry);
      const std::string target = raw_target != nullptr ? raw_target : "";
      const stdfs::path resolved = (planned.relative.parent_path() / target).lexically_normal();
      if (planned.relative.empty() || target.empty() || target.front() == '/' || resolved.empty() ||
          *resolved.begin() == "..")
        return fail("압축 파일의 링크가 밖을 가리킴: " + name);
      planned.kind = Kind::Link;
      planned.link = target;
      return planned;
    }
    default: return fail("압축 파일에 허용되지 않는 항목: " + name);
  }
}

// The tree as it will stand on disk: what each path below the top folder
// will be (the last entry for a path wins, as when it is written). Folders
// that no entry names are not in it; they cannot be links.
using Tree = std::map<stdfs::path, const Planned*>;

const Planned* find(const Tree& tree, const stdfs::path& path) {
  const auto found = tree.find(path);
  return found == tree.end() ? nullptr : found->second;
}

// The text of each link is followed step by step through the tree as it
// will stand: a step through another link (which could point anywhere once
// combined, "f -> ." then "g -> f/f/../..") or above the top folder refuses
// it. A target that does not exist is harmless; its steps are still checked.
Result<void> check_link(const Tree& tree, const Planned& link) {
  const auto refused = [&] { return fail("압축 파일의 링크가 밖을 가리킴: " + link.name); };
  std::vector<std::string> at;
  for (const stdfs::path& part : link.relative.parent_path()) at.push_back(part.string());
  for (const std::string& part : components(link.link)) {
    if (part == "..") {
      if (at.empty()) return refused();
      at.pop_back();
      continue;
    }
    at.push_back(part);
    stdfs::path path;
    for (const auto& step : at) path /= step;
    const Planned* node = find(tree, path);
    if (node != nullptr && node->kind == Kind::Link) return refused();
  }
  return {};
}

// No entry is written through a link, no hard link copies one (it would be
// the same link text in another folder), and no link shares its path with
// another entry (what stands there at the end would depend on how the
// writer treats the link it finds).
Result<void> check_tree(const std::vector<Planned>& entries) {
  Tree tree;
  for (const Planned& entry : entries) {
    if (entry.relative.empty()) continue;
    const Planned*& slot = tree[entry.relative];
    if (slot != nullptr && (slot->kind == Kind::Link || entry.kind == Kind::Link))
      return fail("압축 파일의 링크가 밖을 가리킴: " + entry.name);
    slot = &entry;
  }
  for (const Planned& entry : entries) {
    stdfs::path prefix;
    for (auto part = entry.relative.begin(); part != entry.relative.end(); ++part) {
      if (std::next(part) == entry.relative.end()) break;
      prefix /= *part;
      const Planned* node = find(tree, prefix);
      if (node != nullptr && node->kind == Kind::Link) return fail("압축 파일의 경로가 밖을 가리킴: " + entry.name);
    }
    if (entry.hardlink) {
      const Planned* target = find(tree, *entry.hardlink);
      if (target != nullptr && target->kind != Kind::File) return fail("압축 파일의 링크가 밖을 가리킴: " + entry.name);
    }
    if (entry.kind == Kind::Link) TRY_VOID(check_link(tree, entry));
  }
  return {};
}

Result<std::vector<Planned>> plan(std::string_view bytes, const UnpackLimits& limits) {
  Reader reader = TRY(open_reader(bytes));
  std::vector<Planned> entries;
  std::optional<std::string> top;
  std::uint64_t total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail(archive_failure(reader.get()).context("압축 파일 구조가 잘못됨"));
    if (entries.size() == limits.max_entries)
      return fail(fmt::format("압축 파일의 항목이 너무 많음 ({}개 넘음)", limits.max_entries));
    entries.push_back(TRY(plan_entry(entry, top)));
    // Sizes as the headers declare them: tar gives no entry more data than that.
    if (!entries.back().hardlink && archive_entry_filetype(entry) == AE_IFREG)
      total += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
    if (total > limits.max_bytes)
      return fail(fmt::format("압축 파일을 풀면 너무 큼 ({} 바이트 넘음)", limits.max_bytes));
  }
  if (!top) return fail("압축 파일 구조가 잘못됨");
  TRY_VOID(check_tree(entries));
  return entries;
}

Result<void> copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) return fail(archive_failure(reader));
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) return fail(archive_failure(writer));
  }
}

Result<void> extract(std::string_view bytes, const std::vector<Planned>& entries, const stdfs::path& destination) {
  Reader reader = TRY(open_reader(bytes));
  Writer writer(archive_write_disk_new());
  if (!writer) return fail("archive_write_disk_new failed");
  // The checks above already refused what these flags guard against; they
  // stay as a second line should the two passes ever disagree. (Absolute
  // paths are ours: every entry is placed below `destination`.)
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* entry = nullptr;
  for (const Planned& planned : entries) {
    if (archive_read_next_header(reader.get(), &entry) < ARCHIVE_WARN) return fail(archive_failure(reader.get()));
    if (planned.relative.empty()) continue;  // the top folder: the destination stands for it
    const std::string target = (destination / planned.relative).string();
    archive_entry_set_pathname(entry, target.c_str());
    if (planned.hardlink) {
      const std::string link = (destination / *planned.hardlink).string();
      archive_entry_set_hardlink(entry, link.c_str());
    }
    // libarchive names the file only where it cannot create it ("Can't create '…'"); a write that
    // fails later says "Write failed" alone, so the entry's name goes first.
    const std::string name = planned.relative.string();
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return fail(archive_failure(writer.get()));
    if (archive_entry_size(entry) > 0) TRY_CONTEXT(name, copy_data(reader.get(), writer.get()));
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return fail(archive_failure(writer.get()).context(name));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail(archive_failure(writer.get()));
  return {};
}

Result<void> unpack(std::string_view bytes, const stdfs::path& destination, const UnpackLimits& limits) {
  const std::vector<Planned> entries = TRY(plan(bytes, limits));
  return extract(bytes, entries, destination);
}

}  // namespace

Result<void> unpack_archive(std::string_view bytes, const std::filesystem::path& destination,
                            const UnpackLimits& limits) {
  auto unpacked = unpack(bytes, destination, limits);
  if (!unpacked) return fail(std::move(unpacked).error().context("압축 풀기 실패"));
  return {};
}

}  // namespace corvalen::update
