/*
 * Seals small secrets for storage with libsodium's XChaCha20-Poly1305 secretbox, under a key read
 * from secrets.key in the data directory and created on first use. Sealed text is "sealed1:"
 * followed by the base64 of nonce, tag and ciphertext. open_secret reverses this and answers none
 * when the prefix, length or authentication check fails. An empty secret stays empty both ways,
 * and keys are cached per data directory.
 */
#include "core/sealed_secrets.hpp"

#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <map>
#include <sodium.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace yanchu {

namespace {

using Key = std::string; // crypto_secretbox_xchacha20poly1305_KEYBYTES raw bytes

const Key& key_for(const std::filesystem::path& data_dir) {
    // Keys are cached for the life of the process, so the file is read at most once per directory
    // once a key is stored.
    static std::map<std::filesystem::path, Key> keys;
    if (auto it = keys.find(data_dir); it != keys.end()) return it->second;
    std::filesystem::path file = data_dir / "secrets.key";
    Key key;
    {
        // A missing or unreadable file leaves the key empty.
        std::ifstream in(file, std::ios::binary);
        key.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A file of any other length is replaced by a fresh random key, truncated and written with
    // owner-only permissions. Values sealed under the previous content then no longer open.
    if (key.size() != crypto_secretbox_xchacha20poly1305_KEYBYTES) {
        key.resize(crypto_secretbox_xchacha20poly1305_KEYBYTES);
        randombytes_buf(key.data(), key.size());
        std::filesystem::create_directories(data_dir);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR);
        // An open failure or a short write throws before anything is cached, so the next call
        // tries again.
        if (fd < 0 || ::write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
            if (fd >= 0) ::close(fd);
            throw std::runtime_error("cannot write the secrets key file");
        }
        ::close(fd);
    }
    return keys.emplace(data_dir, std::move(key)).first->second;
}

constexpr const char* kPrefix = "sealed1:";

} // namespace

std::string seal_secret(const std::filesystem::path& data_dir, const std::string& plain) {
    // Empty maps to "" with no prefix, which open_secret answers with an empty string.
    if (plain.empty()) return "";
    const Key& key = key_for(data_dir);
    // The layout is nonce, then MAC, then ciphertext, because the easy call writes the MAC before
    // the ciphertext. A 5-byte secret takes 24 + 16 + 5 = 45 bytes, which is 60 base64 characters.
    std::string box(crypto_secretbox_xchacha20poly1305_NONCEBYTES +
                        crypto_secretbox_xchacha20poly1305_MACBYTES + plain.size(),
                    '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A fresh nonce on each call makes the same secret seal differently every time.
    randombytes_buf(nonce, crypto_secretbox_xchacha20poly1305_NONCEBYTES);
    crypto_secretbox_xchacha20poly1305_easy(nonce + crypto_secretbox_xchacha20poly1305_NONCEBYTES,
                                            reinterpret_cast<const unsigned char*>(plain.data()),
                                            plain.size(), nonce,
                                            reinterpret_cast<const unsigned char*>(key.data()));
    gchar* b64 = g_base64_encode(nonce, box.size());
    std::string out = std::string(kPrefix) + b64;
    g_free(b64);
    return out;
}

std::optional<std::string> open_secret(const std::filesystem::path& data_dir,
                                       const std::string& sealed) {
    if (sealed.empty()) return std::string();
    // Text without the prefix is refused rather than passed through as plaintext.
    if (!sealed.starts_with(kPrefix)) return std::nullopt;
    gsize len = 0;
    guchar* raw = g_base64_decode(sealed.c_str() + std::char_traits<char>::length(kPrefix), &len);
    std::string box(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    constexpr std::size_t overhead =
        crypto_secretbox_xchacha20poly1305_NONCEBYTES + crypto_secretbox_xchacha20poly1305_MACBYTES;
    // Anything shorter than nonce plus MAC (40 bytes) cannot be a sealed value.
    if (box.size() < overhead) return std::nullopt;
    std::string plain(box.size() - overhead, '\0');
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
    const Key& key = key_for(data_dir);
    // The MAC check fails for a different key or altered bytes, and then nothing is returned.
    if (crypto_secretbox_xchacha20poly1305_open_easy(
            reinterpret_cast<unsigned char*>(plain.data()),
            nonce + crypto_secretbox_xchacha20poly1305_NONCEBYTES,
            box.size() - crypto_secretbox_xchacha20poly1305_NONCEBYTES, nonce,
            reinterpret_cast<const unsigned char*>(key.data())) != 0)
        return std::nullopt;
    return plain;
}

} // namespace yanchu
