#pragma once
// Unpacking a release archive (tar, plain or compressed) with libarchive.
//
// A release archive holds exactly one top folder ("corvalen-0.1.9/…"); its
// contents are unpacked into the destination without that folder. Every entry
// is checked before anything is written: absolute paths, ".." components,
// links whose target lies outside the top folder, and anything but files,
// folders and links (device files, pipes, sockets) refuse the whole archive.
// A link's target is followed through the tree as it will stand on disk: a
// step through another link, a link sharing its path with another entry, an
// entry below a link and a hard link to a link refuse it too.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace corvalen::update {

// Bounds on what one archive may unpack to: a small signed archive must not
// be able to fill the disk or the folder.
struct UnpackLimits {
  std::uint64_t max_bytes = 2ull << 30;  // the files' sizes added up
  std::size_t max_entries = 20000;
};

// `destination` must exist and be empty. Fails with "압축 풀기 실패" over the
// reason: "압축 파일 구조가 잘못됨" (not one top folder, unreadable),
// "압축 파일의 경로가 밖을 가리킴: {entry}", "압축 파일의 링크가 밖을 가리킴: {entry}",
// "압축 파일에 허용되지 않는 항목: {entry}", "압축 파일의 항목이 너무 많음 ({n}개 넘음)",
// "압축 파일을 풀면 너무 큼 ({n} 바이트 넘음)", or libarchive's text; the
// limits are checked before anything is written. Set-id bits
// are not restored; permission bits pass through the umask.
Result<void> unpack_archive(std::string_view bytes, const std::filesystem::path& destination,
                            const UnpackLimits& limits = {});

}  // namespace corvalen::update
