// Secrets the service must read back later to call an outside platform (a channel's AppSecret
// and EncodingAESKey) are stored sealed: XChaCha20-Poly1305 (libsodium secretbox) under a key
// kept in `<data dir>/secrets.key` (created on first use, owner-only), so a copy of the database
// alone does not reveal them. Secrets that are only checked, never used, are stored as hashes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace yanchu {

// "" stays "" (nothing stored).
std::string seal_secret(const std::filesystem::path& data_dir, const std::string& plain);
// Nothing when the text was not sealed with this data directory's key.
std::optional<std::string> open_secret(const std::filesystem::path& data_dir,
                                       const std::string& sealed);

} // namespace yanchu
