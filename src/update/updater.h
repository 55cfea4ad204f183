#pragma once
// The update facility: builds from the configuration, checks the manifest,
// downloads, verifies and installs an update. Nothing is unpacked before the
// archive's signature has verified against the configured key.

#include <optional>
#include <string>

#include "core/error.h"
#include "platform/updater.h"
#include "update/download.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace corvalen::update {

struct UpdateConfig {
  std::string manifest_url{};   // backend origin + "/update/latest.json"
  std::string public_key{};     // minisign public key (see parse_public_key)
  std::string running_version{};  // this build's version
  std::string platform = this_platform();
  FetchLimits manifest_limits{.max_bytes = 1 << 20, .total = std::chrono::seconds(30)};
  FetchLimits archive_limits{.max_bytes = 512ull << 20, .total = std::chrono::minutes(15)};
};

struct Update {
  std::string version;
  Release release;
};

class Updater {
 public:
  // Fails when the public key or the running version is not valid.
  static Result<Updater> build(UpdateConfig config);

  // Fetches the manifest: an update when it names a newer version than the
  // running one (which must then have an archive for this platform), nothing
  // otherwise.
  Result<std::optional<Update>> check() const;

  // Downloads the archive, verifies its signature, unpacks it beside the
  // installed copy and swaps it in. Returns the new copy's executable. On any
  // failure the installed copy is unchanged and the unpacked files are gone.
  Result<std::filesystem::path> install(const Update& update, const platform::InstalledApp& app) const;

 private:
  Updater(UpdateConfig config, PublicKey key, Version running)
      : config_(std::move(config)), key_(key), running_(std::move(running)) {}

  std::string user_agent() const;

  UpdateConfig config_;
  PublicKey key_;
  Version running_;
};

}  // namespace corvalen::update
