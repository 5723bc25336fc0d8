/*
 * Guards the platform callbacks before a message reaches the chat, and seals WeCom's passive
 * replies. Signature and replay-window checks always come before the enabled check, and WeCom
 * decryption comes after both. Channel secrets are stored sealed and opened from the data
 * directory when they are needed. The failures are HttpErrors: 403 for forgery, staleness or a
 * switched-off channel, 503 for a channel whose setup is incomplete.
 */
#include "channels/callbacks.hpp"

#include "channels/douyin_protocol.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/sealed_secrets.hpp"

#include <sodium.h>

namespace yanchu {

void refuse_stale_or_forged(wechat::Verdict v) {
    // Any verdict other than these two passes without a throw.
    if (v == wechat::Verdict::bad_signature) throw HttpError(403, "签名校验失败");
    if (v == wechat::Verdict::stale) throw HttpError(403, "请求已过期（时间戳超出 5 分钟）");
}

void require_enabled(const Channel& c) {
    if (!c.enabled) throw HttpError(403, "渠道已停用，不接收消息");
}

WecomSetup wecom_setup(const std::filesystem::path& data_dir, const Channel& c) {
    auto stored = open_secret(data_dir, c.aes_key);
    // A secret that fails to open and a stored key that is not a valid AES key both give the same
    // 503.
    auto key = stored ? wecom::aes_key(*stored) : std::nullopt;
    if (!key) throw HttpError(503, "该渠道尚未填写 EncodingAESKey，请在渠道接入页编辑渠道后填写");
    if (c.app_id.empty())
        throw HttpError(503, "该渠道尚未填写企业 ID（CorpID），请在渠道接入页编辑渠道后填写");
    return {*key, c.app_id};
}

std::string wecom_open(const Channel& c, const WecomSetup& setup, const WecomSigned& request,
                       const std::string& encrypted) {
    // The callback token, the timestamp, the nonce and the ciphertext are checked against
    // msg_signature and the current time. A forged or stale request is refused before the enabled
    // check, so it learns nothing about the channel's state.
    refuse_stale_or_forged(
        wechat::verify_sorted({c.token, request.timestamp, request.nonce, encrypted},
                              request.timestamp, request.msg_signature, now_unix()));
    require_enabled(c);
    auto opened = wecom::open(setup.key, encrypted);
    if (!opened.ok) throw HttpError(400, "消息解密失败：" + opened.error);
    // Decryption alone is not enough: the receiver id inside the message must equal the channel's
    // CorpID.
    if (opened.receiver != setup.corp_id) throw HttpError(403, "消息的接收方不是本渠道的企业 ID");
    return opened.message;
}

std::string wecom_sealed_reply(const Channel& c, const WecomSetup& setup, const std::string& member,
                               const std::string& text) {
    std::time_t now = now_unix();
    // The reply is addressed from the CorpID to the member, then sealed and signed with a fresh
    // timestamp and a random nonce below one billion.
    std::string inner = wechat::text_reply(member, setup.corp_id, text, now);
    std::string encrypted = wecom::seal(setup.key, inner, setup.corp_id);
    std::string timestamp = std::to_string(static_cast<long long>(now));
    std::string nonce = std::to_string(randombytes_uniform(1000000000));
    return wecom::reply_envelope(encrypted, wecom::signature(c.token, timestamp, nonce, encrypted),
                                 timestamp, nonce);
}

void check_douyin_event(const std::filesystem::path& data_dir, const Channel& c,
                        std::string_view signature, std::string_view body) {
    // A secret that is missing or fails to open becomes empty, which gives the 503.
    auto secret = open_secret(data_dir, c.app_secret).value_or("");
    if (secret.empty())
        throw HttpError(503, "该渠道尚未填写 Client Secret（AppSecret），无法校验抖音签名");
    if (!wechat::same_signature(signature, douyin::signature(secret, body)))
        throw HttpError(403, "签名校验失败");
    require_enabled(c);
}

} // namespace yanchu
