/*
 * Implements Updater's steps. build parses the key and running version, and check returns an
 * Update only when the manifest names a newer version with a release for the configured platform.
 * prepare consults what the app has already placed: it refuses, only re-probes a ready copy, or
 * runs download_and_place in a fresh staging folder that is discarded afterwards.
 * download_and_place checks the signed trusted comment before downloading, verifies the downloaded
 * bytes before unpacking them, and probes the unpacked program's version before handing the tree
 * to app.place.
 */
#include "update/updater.h"

#include <fmt/format.h>

#include "update/mapped_file.h"
#include "update/unpack.h"

namespace corvalen::update {

Result<Updater> Updater::build(UpdateConfig config) {
  PublicKey key = TRY(parse_public_key(config.public_key));
  Version running = TRY(parse_version(config.running_version));
  return Updater(std::move(config), key, std::move(running));
}

Result<std::optional<Update>> Updater::check() const {
  const std::string text = TRY(fetch(config_.manifest_url, config_.manifest_limits));
  const Manifest manifest = TRY(parse_manifest(text));
  // An equal or older manifest version yields no update; by Version's order, "1.0.0+b" equals
  // "1.0.0".
  if (manifest.version <= running_) return std::nullopt;
  Release release = TRY(release_for(manifest, config_.platform));  // not inside the braces (see TRY)
  return Update{.version = manifest.version_text, .release = std::move(release)};
}

Result<void> Updater::answers_version(const std::filesystem::path& executable, const std::string& version) const {
  const std::string answer = TRY(query_version(executable, config_.version_timeout));
  // A plain string comparison, so "0.2.0+b" and "0.2.0" differ here even though they are equal as
  // Versions.
  if (answer != version) return fail("새 판이 답한 판 번호가 다름: " + answer);
  return {};
}

Result<void> Updater::download_and_place(const Update& update, const InstalledApp& app,
                                         const std::filesystem::path& staging) const {
  const Signature signature = TRY(parse_signature(update.release.signature));
  TRY_VOID(verify_trusted_comment(key_, signature));
  // For version "0.2.0" this expects "corvalen 0.2.0 " followed by the platform. The check comes
  // before fetch_to_file, so a mismatch costs no download.
  const std::string expected = fmt::format("corvalen {} {}", update.version, config_.platform);
  if (signature.trusted_comment != expected) return fail("서명된 판이 다름: " + signature.trusted_comment);

  const std::filesystem::path download = staging / "download";
  const std::filesystem::path tree = staging / "tree";
  TRY_VOID(fetch_to_file(update.release.url, config_.archive_limits, download));
  {
    const MappedFile archive = TRY(MappedFile::open(download));
    // The signature is checked over the same mapped bytes that are then unpacked, so the content
    // is not read from the file a second time between verification and unpacking.
    TRY_VOID(verify(key_, signature, archive.bytes()));
    std::error_code code;
    // unpack_archive requires an existing, empty destination, so a new "tree" folder is made
    // inside staging.
    std::filesystem::create_directory(tree, code);
    if (code) return fail(Error(code.message()).context(tree.string()));
    TRY_VOID(unpack_archive(archive.bytes(), tree, config_.unpack_limits));
  }
  // Before the swap: an archive for another machine, or one whose program
  // lacks a library, stops here.
  // The program itself, not a link: a link could lead the probe (and later
  // the restart) to any program on the machine.
  std::error_code code;
  // symlink_status does not follow a final link, and a lookup error yields a status that is not a
  // regular file, so both cases are refused.
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(tree / kExecutableName, code)))
    return fail("새 판에 실행 파일이 없음");
  TRY_VOID(answers_version(tree / kExecutableName, update.version));
  return app.place(tree, update.version);
}

Result<void> Updater::prepare(const Update& update, const InstalledApp& app) const {
  switch (app.placed(update.version)) {
    case Placed::Failed: return fail("켜지지 않았던 판: " + update.version);
    case Placed::Current: return fail("이미 설치된 판: " + update.version);
    // A copy placed earlier and marked ready is not downloaded again; it is only asked its
    // version.
    case Placed::Ready: return answers_version(app.executable_of(update.version), update.version);
    case Placed::None: break;
  }
  const std::filesystem::path staging = TRY(app.make_staging_folder());
  auto placed = download_and_place(update, app, staging);
  // The staging folder is discarded after success and failure alike, before the result is
  // returned.
  app.discard(staging);
  return placed;
}

}  // namespace corvalen::update
