#pragma once
// The update manifest, published at {backend}/update/latest.json (the format
// is described in README.md beside this file): the newest version and, per
// platform, where its archive is and the archive's minisign signature.

#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "update/version.h"

namespace corvalen::update {

struct Release {
  std::string url;        // http(s) address of the archive
  std::string signature;  // the archive's .minisig text
};

struct Manifest {
  std::string version_text;
  Version version;
  std::map<std::string, Release, std::less<>> platforms;
};

// Fails with "업데이트 목록이 잘못됨" over the reason (invalid JSON, a member
// missing or of the wrong type, a bad version, an address that is not
// http or https).
Result<Manifest> parse_manifest(std::string_view text);

// The release for `platform` ("linux-x86_64"); fails with
// "이 플랫폼용 판 없음: {platform}".
Result<Release> release_for(const Manifest& manifest, std::string_view platform);

// The platform name of this build: "linux-" followed by the machine
// ("x86_64", "aarch64").
std::string this_platform();

}  // namespace corvalen::update
