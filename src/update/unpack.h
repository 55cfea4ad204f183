#pragma once
// Unpacking a release archive (tar, plain or compressed) with libarchive.
//
// A release archive holds exactly one top folder ("corvalen-0.1.9/…"); its
// contents are unpacked into the destination without that folder. Every entry
// is checked before anything is written: absolute paths, ".." components,
// links whose target lies outside the top folder, and anything but files,
// folders and links (device files, pipes, sockets) refuse the whole archive.

#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace corvalen::update {

// `destination` must exist and be empty. Fails with "압축 풀기 실패" over the
// reason: "압축 파일 구조가 잘못됨" (not one top folder, unreadable),
// "압축 파일의 경로가 밖을 가리킴: {entry}", "압축 파일의 링크가 밖을 가리킴: {entry}",
// "압축 파일에 허용되지 않는 항목: {entry}", or libarchive's text. Set-id bits
// are not restored; permission bits pass through the umask.
Result<void> unpack_archive(std::string_view bytes, const std::filesystem::path& destination);

}  // namespace corvalen::update
