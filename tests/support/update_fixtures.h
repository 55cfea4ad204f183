/*
 * Test fixtures for the update code. TempDir owns a fresh folder under the system temp directory.
 * SigningKey keeps a passwordless minisign key pair in its own TempDir, and signs by writing the
 * data there and running minisign on it. make_tar writes Entry descriptions into an in-memory gzip
 * pax archive, which release_archive uses for a release. make_install builds an installed copy's
 * folders on disk.
 */
#pragma once
// For the update tests: temporary folders, keys and signatures made by the
// minisign command (an independent signer), tar archives with any entry a
// hostile archive could hold, and an installed copy's layout.

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvalen::update::testing {

namespace stdfs = std::filesystem;

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder. A failure throws, so
  // a TempDir always has a folder.
  TempDir() {
    std::string pattern = (stdfs::temp_directory_path() / "corvalen-update.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // Removal errors are swallowed so that the destructor never throws.
    std::error_code ignored;
    stdfs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

inline std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const stdfs::path& path, const std::string& text) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The command's output is discarded. Any nonzero exit status, or a failure to run the shell,
// throws with the command text.
inline void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Legacy makes sign() pass -l to minisign. Prehashed passes nothing extra.
enum class Algorithm { Prehashed, Legacy };

// A minisign key pair without a password, in its own folder.
class SigningKey {
 public:
  SigningKey() {
    run("minisign -G -W -p '" + (dir_.path() / "key.pub").string() + "' -s '" + (dir_.path() / "key.sec").string() +
        "'");
  }

  std::string pub_text() const { return read_text(dir_.path() / "key.pub"); }

  // How the app is configured: padded base64 of the .pub text.
  std::string config_value() const {
    const std::string text = pub_text();
    std::string encoded(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // sodium_base64_ENCODED_LEN counts the terminating NUL that sodium_bin2base64 writes, so it is
    // cut off here. For a 3-byte text, the length is 5 and 4 characters are returned.
    encoded.resize(encoded.size() - 1);
    return encoded;
  }

  // The .minisig text of `data`.
  std::string sign(const std::string& data, Algorithm algorithm = Algorithm::Prehashed,
                   const std::string& comment = "corvalen release") const {
    // Every call overwrites the same payload file and its .minisig, so only the returned text
    // keeps an earlier signature.
    const stdfs::path file = dir_.path() / "payload";
    write_text(file, data);
    run("minisign -S -W " + std::string(algorithm == Algorithm::Legacy ? "-l " : "") + "-s '" +
        (dir_.path() / "key.sec").string() + "' -m '" + file.string() + "' -x '" + file.string() + ".minisig' -t '" +
        comment + "'");
    return read_text(file.string() + ".minisig");
  }

 private:
  TempDir dir_;
};

// A plain file by default. Only regular entries without a hardlink carry content.
struct Entry {
  std::string path;
  unsigned type = AE_IFREG;
  std::string content{};
  std::string link{};  // symbolic link target
  std::string hardlink{};
  int mode = 0644;
};

// A gzip-compressed tar archive holding `entries` exactly as given.
inline std::string make_tar(const std::vector<Entry>& entries) {
  // The archive is built in a fixed 16 MiB buffer. used receives the byte count written, and only
  // those bytes are returned.
  std::vector<char> buffer(16 << 20);
  size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_gzip(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    // Directories, symlinks and hardlinks are given size 0, since they carry no data in the tar.
    archive_entry_set_size(entry, e.type == AE_IFREG && e.hardlink.empty() ? e.content.size() : 0);
    archive_write_header(writer, entry);
    if (e.type == AE_IFREG && e.hardlink.empty()) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return std::string(buffer.data(), used);
}

// A release archive of `version` whose executable prints nothing.
inline std::string release_archive(const std::string& version) {
  // For version "1.2.3", every entry sits under the top folder "corvalen-1.2.3/".
  const std::string top = "corvalen-" + version + "/";
  return make_tar({{.path = top, .type = AE_IFDIR, .mode = 0755},
                   {.path = top + "corvalen", .content = "#!/bin/sh\necho " + version + "\n", .mode = 0755},
                   {.path = top + "share/VERSION", .content = version + "\n"}});
}

// {root}/versions/{version}/corvalen with {root}/current pointing at it, as
// install.sh leaves it.
inline stdfs::path make_install(const stdfs::path& root, const std::string& version) {
  const stdfs::path executable = root / "versions" / version / "corvalen";
  write_text(executable, "#!/bin/sh\necho " + version + "\n");
  // Adds owner execute to the permissions the new file was created with.
  stdfs::permissions(executable, stdfs::perms::owner_exec, stdfs::perm_options::add);
  // The target is relative ("versions/1.2.3"), so it resolves inside root. A second call on the
  // same root throws, because "current" already exists.
  stdfs::create_directory_symlink(stdfs::path("versions") / version, root / "current");
  return executable;
}

}  // namespace corvalen::update::testing
