// The WeCom application's public callback protocol ("接收消息 → 设置API接收"): every request is
// signed with SHA-1 over the sorted token, timestamp, nonce and encrypted text, and every message
// (and the URL check's echostr) travels AES-256-CBC encrypted under the EncodingAESKey. Pure
// functions over OpenSSL's EVP; the routes in routes/channels.cpp wire them to the channel
// records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu::wecom {

using AesKey = std::array<unsigned char, 32>;

// The AES key behind an EncodingAESKey: 43 characters of [A-Za-z0-9], Base64 once "=" is added.
// Nothing for any other text.
std::optional<AesKey> aes_key(std::string_view encoding_aes_key);

// SHA-1 (lower-case hex) over the sorted token, timestamp, nonce and encrypted text.
std::string signature(std::string_view token, std::string_view timestamp, std::string_view nonce,
                      std::string_view encrypted);

struct Opened {
    bool ok = false;
    std::string error;    // why the text was refused
    std::string message;  // the message (XML, or the URL check's echo text)
    std::string receiver; // the CorpID the platform encrypted it for
};

// Base64 → AES-256-CBC (IV: the key's first 16 bytes) → PKCS#7 padding to a multiple of 32
// bytes, checked → 16 random bytes, 4-byte network-order length, message, receiver id. Refuses
// bad Base64, a length that is not whole blocks, bad padding, a length past the end and a
// message that is not UTF-8.
Opened open(const AesKey& key, std::string_view encrypted);

// The reverse, with fresh random bytes: the Base64 text of a passive reply.
std::string seal(const AesKey& key, std::string_view message, std::string_view receiver);

// The XML a passive reply travels in.
std::string reply_envelope(const std::string& encrypted, const std::string& signature,
                           const std::string& timestamp, const std::string& nonce);

} // namespace yanchu::wecom
