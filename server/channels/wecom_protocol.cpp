/*
 * Implements WeCom's callback encryption. The 43-character EncodingAESKey decodes to a 32-byte AES
 * key. open decrypts Base64 ciphertext and unpacks random bytes, a big-endian length, the message
 * and the receiver id; seal builds the same layout for a reply. Padding is done by hand to 32-byte
 * blocks, and the signature adds the ciphertext as a fourth sorted part.
 */
#include "channels/wecom_protocol.hpp"

#include "channels/wechat_protocol.hpp"

#include <glib.h>
#include <memory>
#include <openssl/evp.h>
#include <sodium.h>

namespace yanchu::wecom {

namespace {

constexpr std::size_t kEncodingKeyChars = 43;
constexpr std::size_t kRandomBytes = 16;
constexpr std::size_t kLengthBytes = 4;
// The platform pads to 32 bytes, twice the AES block, so OpenSSL's own padding cannot be used.
constexpr std::size_t kPadBlock = 32;
constexpr std::size_t kAesBlock = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-256-CBC without padding over whole blocks; nothing when OpenSSL refuses.
std::optional<std::string> cbc(const AesKey& key, std::string_view in, bool encrypt) {
    // The key doubles as the IV argument, and AES-CBC reads only its first 16 bytes as the IV.
    // With padding off, the input must be whole 16-byte blocks or the final step fails.
    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), key.data(),
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return std::nullopt;
    // One spare block is left for EVP's final call; without padding the result is exactly the
    // input length.
    std::string out(in.size() + kAesBlock, '\0');
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                           &last) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

std::optional<std::string> from_base64(std::string_view text) {
    // Decoded bytes never outnumber the Base64 characters, so the buffer is large enough; no
    // characters are ignored.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

Opened refused(std::string why) {
    Opened o;
    o.error = std::move(why);
    return o;
}

} // namespace

std::optional<AesKey> aes_key(std::string_view encoding_aes_key) {
    // Only letters and digits pass, so a key holding '+' or '/' is refused. 43 characters plus '='
    // make 44 Base64 characters, which must decode to exactly 32 bytes.
    if (encoding_aes_key.size() != kEncodingKeyChars) return std::nullopt;
    for (char c : encoding_aes_key)
        if (!g_ascii_isalnum(c)) return std::nullopt;
    // Leniently: the platform's own keys may leave the last character's two spare bits set.
    std::string padded = std::string(encoding_aes_key) + "=";
    gsize len = 0;
    guchar* bytes = g_base64_decode(padded.c_str(), &len);
    std::optional<AesKey> key;
    if (len == AesKey{}.size()) {
        key.emplace();
        std::copy(bytes, bytes + len, key->begin());
    }
    g_free(bytes);
    return key;
}

std::string signature(std::string_view token, std::string_view timestamp, std::string_view nonce,
                      std::string_view encrypted) {
    return wechat::sorted_sha1({token, timestamp, nonce, encrypted});
}

Opened open(const AesKey& key, std::string_view encrypted) {
    auto cipher = from_base64(encrypted);
    if (!cipher) return refused("密文不是有效的 Base64");
    // A multiple of 32 is also a multiple of the 16-byte AES block, so cbc always gets whole
    // blocks.
    if (cipher->empty() || cipher->size() % kPadBlock != 0)
        return refused("密文长度不是 32 字节的整数倍");
    auto plain = cbc(key, *cipher, false);
    if (!plain) return refused("解密失败");
    // Padding is 1 to 32 bytes, each holding the pad count. A zero or larger last byte, or any
    // mismatch in the run, is refused.
    std::size_t pad = static_cast<unsigned char>(plain->back());
    if (pad < 1 || pad > kPadBlock) return refused("填充不正确");
    for (std::size_t i = plain->size() - pad; i < plain->size(); ++i)
        if (static_cast<unsigned char>((*plain)[i]) != pad) return refused("填充不正确");
    plain->resize(plain->size() - pad);
    if (plain->size() < kRandomBytes + kLengthBytes) return refused("明文过短");
    std::size_t len = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i)
        len = (len << 8) | static_cast<unsigned char>((*plain)[kRandomBytes + i]);
    std::size_t start = kRandomBytes + kLengthBytes;
    // Compared against the room left after the header, so the check cannot overflow. Whatever
    // follows the message is the receiver id, which is not checked here.
    if (len > plain->size() - start) return refused("消息长度超出明文");
    Opened out;
    out.message = plain->substr(start, len);
    out.receiver = plain->substr(start + len);
    if (!g_utf8_validate(out.message.data(), static_cast<gssize>(out.message.size()), nullptr) ||
        !g_utf8_validate(out.receiver.data(), static_cast<gssize>(out.receiver.size()), nullptr))
        return refused("明文不是有效的 UTF-8 文本");
    out.ok = true;
    return out;
}

std::string seal(const AesKey& key, std::string_view message, std::string_view receiver) {
    std::string plain(kRandomBytes, '\0');
    randombytes_buf(plain.data(), kRandomBytes);
    auto len = static_cast<std::uint32_t>(message.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        plain += static_cast<char>((len >> shift) & 0xff);
    plain.append(message).append(receiver);
    // Example: a 5-byte message and a 10-byte receiver make 16 + 4 + 5 + 10 = 35 bytes, so 29
    // bytes of value 29 bring it to 64. An exact multiple of 32 gains a whole 32-byte block, which
    // open accepts.
    std::size_t pad = kPadBlock - plain.size() % kPadBlock;
    plain.append(pad, static_cast<char>(pad));
    std::string cipher = cbc(key, plain, true).value_or("");
    std::string out(sodium_base64_ENCODED_LEN(cipher.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(cipher.data()),
                      cipher.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::string reply_envelope(const std::string& encrypted, const std::string& signature,
                           const std::string& timestamp, const std::string& nonce) {
    // The timestamp goes in without CDATA. The other three values are wrapped, so a "]]>" in any
    // of them is split.
    return "<xml><Encrypt>" + wechat::cdata(encrypted) + "</Encrypt><MsgSignature>" +
           wechat::cdata(signature) + "</MsgSignature><TimeStamp>" + timestamp +
           "</TimeStamp><Nonce>" + wechat::cdata(nonce) + "</Nonce></xml>";
}

} // namespace yanchu::wecom
