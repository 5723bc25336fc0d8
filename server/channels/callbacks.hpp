// What the platforms' callbacks check before a message enters the chat, and the answers they
// seal, apart from reading the request itself (routes/channels.cpp): signatures and the replay
// window, a switched-off channel, and WeCom's encryption with the channel's own key.
#pragma once

#include "channels/store.hpp"
#include "channels/wechat_protocol.hpp"
#include "channels/wecom_protocol.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace yanchu {

// 403 for a forged signature or a request outside the replay window.
void refuse_stale_or_forged(wechat::Verdict v);
// 403 for a switched-off channel, which receives nothing.
void require_enabled(const Channel& c);

// A WeCom channel's key and CorpID; 503 while either is not filled in.
struct WecomSetup {
    wecom::AesKey key;
    std::string corp_id;
};
WecomSetup wecom_setup(const std::filesystem::path& data_dir, const Channel& c);

// The signature parameters of a WeCom callback.
struct WecomSigned {
    std::string timestamp;
    std::string nonce;
    std::string msg_signature;
};

// Checks the signature over the encrypted text and the replay window, then decrypts it for this
// company (the receiver id must be the channel's CorpID).
std::string wecom_open(const Channel& c, const WecomSetup& setup, const WecomSigned& request,
                       const std::string& encrypted);

// The encrypted passive reply of `text` to `member`.
std::string wecom_sealed_reply(const Channel& c, const WecomSetup& setup, const std::string& member,
                               const std::string& text);

// 503 without the channel's Client Secret, 403 unless `signature` signs `body` with it, 403 for
// a switched-off channel.
void check_douyin_event(const std::filesystem::path& data_dir, const Channel& c,
                        std::string_view signature, std::string_view body);

} // namespace yanchu
