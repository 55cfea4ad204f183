#pragma once
// The update facility: builds from the configuration, checks the manifest,
// downloads, verifies and installs an update. Nothing is unpacked before the
// archive's signature has verified against the configured key.

#include <optional>
#include <string>

#include "core/error.h"
#include "update/download.h"
#include "update/installed_app.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/unpack.h"

namespace corvalen::update {

struct UpdateConfig {
  std::string manifest_url{};     // backend origin + "/update/latest.json"
  std::string public_key{};       // minisign public key (see parse_public_key)
  std::string running_version{};  // this build's version
  std::string platform = this_platform();
  FetchLimits manifest_limits{.max_bytes = 1 << 20, .total = std::chrono::seconds(30)};
  FetchLimits archive_limits{.max_bytes = 512ull << 20, .total = std::chrono::minutes(15)};
  UnpackLimits unpack_limits{};
  // How long the unpacked program may take to answer its version.
  std::chrono::milliseconds version_timeout = std::chrono::seconds(30);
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

  // Makes versions/{version} ready to be swapped in, leaving `current` alone.
  // First the signature's trusted comment (its own signature verified) must
  // read "corvalen {version} {platform}" ("서명된 판이 다름: {comment}"), so that
  // a genuine archive of another version or platform is refused before any
  // download. Then the archive is downloaded into a staging folder, verified,
  // unpacked (bounded), and its program must answer `--version` with the
  // version ("새 판이 답한 판 번호가 다름: {answer}", or query_version's error);
  // the tree is flushed to disk and moved into place. Nothing is downloaded
  // when the version was placed before: a ready copy is only asked its version
  // again; one that did not start ("켜지지 않았던 판: {version}") and the
  // current one ("이미 설치된 판: {version}") are refused. On any failure the
  // staging folder is gone.
  Result<void> prepare(const Update& update, const InstalledApp& app) const;

 private:
  Updater(UpdateConfig config, PublicKey key, Version running)
      : config_(std::move(config)), key_(key), running_(std::move(running)) {}

  Result<void> download_and_place(const Update& update, const InstalledApp& app,
                                  const std::filesystem::path& staging) const;
  Result<void> answers_version(const std::filesystem::path& executable, const std::string& version) const;

  UpdateConfig config_;
  PublicKey key_;
  Version running_;
};

}  // namespace corvalen::update
