#include "update/updater.h"

#include "update/unpack.h"

namespace corvalen::update {

Result<Updater> Updater::build(UpdateConfig config) {
  PublicKey key = TRY(parse_public_key(config.public_key));
  Version running = TRY(parse_version(config.running_version));
  return Updater(std::move(config), key, std::move(running));
}

std::string Updater::user_agent() const { return "Corvalen/" + config_.running_version; }

Result<std::optional<Update>> Updater::check() const {
  const std::string text = TRY(fetch(config_.manifest_url, config_.manifest_limits, user_agent()));
  const Manifest manifest = TRY(parse_manifest(text));
  if (manifest.version <= running_) return std::nullopt;
  Release release = TRY(release_for(manifest, config_.platform));  // not inside the braces (see TRY)
  return Update{.version = manifest.version_text, .release = std::move(release)};
}

Result<std::filesystem::path> Updater::install(const Update& update, const platform::InstalledApp& app) const {
  const Signature signature = TRY(parse_signature(update.release.signature));
  const std::string archive = TRY(fetch(update.release.url, config_.archive_limits, user_agent()));
  TRY_VOID(verify(key_, signature, archive));

  const std::filesystem::path staging = TRY(app.make_staging_folder());
  auto unpacked = unpack_archive(archive, staging);
  if (!unpacked) {
    app.discard(staging);
    return fail(std::move(unpacked).error());
  }
  auto swapped = app.swap_in(staging, update.version);
  if (!swapped) app.discard(staging);
  return swapped;
}

}  // namespace corvalen::update
