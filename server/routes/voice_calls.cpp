// Calls on the telephone gateway: records with filters, statistics and CSV export; the live call
// (IVR keys, AI voice answer, hand-over to an agent, transcript); the quality check after it
// ends; and, with the simulated gateway, inbound calls and customer speech from the console.
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/csv.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "voice/calls.hpp"
#include "voice/espeak.hpp"
#include "voice/gateway.hpp"
#include "voice/live_calls.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>

namespace yanchu {

namespace {

// The 500 limit also appears as a literal in the error texts of checked_line and mock_call.
constexpr std::size_t kMaxLineChars = 500;
constexpr int kDefaultPageSize = 50;
constexpr int kMaxPageSize = 200;
constexpr int kExportPageRows = 500;

// The number is trimmed first. Up to 20 digits, plus signs and hyphens are allowed, and so is an
// empty number. For example, "+86-10" passes, but "138 0000" fails on the space.
std::string checked_phone(const std::string& raw) {
    std::string phone = trimmed(raw);
    static const std::regex form("^[0-9+\\-]{0,20}$");
    if (!std::regex_match(phone, form)) throw_invalid("号码只能包含数字、+ 和 -，最多 20 位");
    return phone;
}

// A line is trimmed, must not be empty and may have at most 500 UTF-8 characters.
std::string checked_line(const std::string& raw) {
    std::string text = trimmed(raw);
    if (text.empty()) throw_invalid("请输入内容");
    if (utf8_length(text) > kMaxLineChars) throw_invalid("一句话不能超过 500 个字");
    return text;
}

// find_call is scoped to the caller's tenant, so another company's call reports not found.
VoiceCall owned_call(Request& req, std::int64_t id) {
    auto c = find_call(req.app.db, id, req.user().tenant());
    if (!c) throw_not_found("通话不存在或已被删除");
    return *c;
}

VoiceCall live_call(Request& req, std::int64_t id) {
    VoiceCall c = owned_call(req, id);
    // Both a live status and a state other than "ended" are required; otherwise the reply is 409.
    // reanalyze and segment audio use owned_call instead and also work on ended calls.
    if (c.status != kCallLive || c.state == "ended") throw HttpError(409, "通话已结束");
    return c;
}

// --- Records ----------------------------------------------------------------------------------

std::string next_day(const std::string& date) {
    // Turns the inclusive end date into an exclusive bound on the following day. It adds 36 hours
    // to local midnight and keeps the YYYY-MM-DD part, so the result still lands on the next day
    // when that day is 23 or 25 hours long, at 13:00 or 11:00.
    auto t = parse_iso_local(date);
    if (!t) throw_invalid("日期格式应为 YYYY-MM-DD");
    return iso_local(*t + 36 * 3600).substr(0, 10);
}

CallFilter read_filter(Request& req) {
    CallFilter f{req.query_or("status", ""), req.query_or("date_from", ""),
                 req.query_or("date_to", ""), trimmed(req.query_or("q", ""))};
    // date_from is only validated and stays as given, while date_to is replaced by the day after
    // it.
    if (!f.date_from.empty() && !parse_iso_local(f.date_from))
        throw_invalid("开始日期格式应为 YYYY-MM-DD");
    if (!f.date_to.empty()) f.date_to = next_day(f.date_to);
    // The search text is cut to 100 bytes, not characters.
    if (f.q.size() > 100) f.q.resize(100);
    return f;
}

Response list_calls(Request& req) {
    std::int64_t tenant = req.user().tenant();
    CallFilter f = read_filter(req);
    // atol yields 0 for non-numeric text, so a page of "abc" becomes 1.
    long page = std::max(1L, std::atol(req.query_or("page", "1").c_str()));
    long size = std::atol(req.query_or("page_size", std::to_string(kDefaultPageSize)).c_str());
    // A non-numeric page_size becomes 0 and is clamped to 1, while 1000 is clamped to 200. A
    // missing page_size gives 50. The values actually used are echoed in the reply.
    size = std::clamp<long>(size, 1, kMaxPageSize);
    nlohmann::json out = list_call_records(req.app.db, tenant, f, page, size);
    out["page"] = page;
    out["page_size"] = size;
    return out;
}

Response one_call(Request& req) {
    VoiceCall c = owned_call(req, req.param_id("id"));
    return call_record(req.app.db, c.id, c.tenant_id);
}

Response create_call(Request& req) {
    std::int64_t tenant = req.user().tenant();
    JsonBody body = req.json();
    std::string phone = checked_phone(body.string_or("phone", ""));
    // The channel defaults to inbound and must be exactly one of the two Chinese labels. The phone
    // may be empty, and agent_id is optional.
    std::string channel = body.string_or("channel", "呼入");
    if (channel != "呼入" && channel != "呼出") throw_invalid("渠道只能是「呼入」或「呼出」");
    std::int64_t id = open_call(req.app, tenant, phone, channel, body.optional_integer("agent_id"));
    return call_record(req.app.db, id, tenant);
}

Response transcribe(Request& req) {
    VoiceCall c = live_call(req, req.param_id("id"));
    JsonBody body = req.json();
    // The role defaults to customer, and only customer or agent is accepted.
    std::string role = body.string_or("role", "customer");
    if (role != "customer" && role != "agent") throw_invalid("角色只能是 customer 或 agent");
    std::string text = checked_line(body.string("text", "内容"));
    add_segment(req.app.db, c, role, "", text);
    return call_record(req.app.db, c.id, c.tenant_id);
}

Response accept_call(Request& req) {
    VoiceCall c = live_call(req, req.param_id("id"));
    // Records the calling user as the agent taking the call. This route is open to kStaff, so
    // agents can accept calls too.
    take_call(req.app.db, c, req.user().user_id);
    return call_record(req.app.db, c.id, c.tenant_id);
}

Response finish_call(Request& req) {
    VoiceCall c = live_call(req, req.param_id("id"));
    end_call(req.app, c);
    return call_record(req.app.db, c.id, c.tenant_id);
}

Response reanalyze_call(Request& req) {
    VoiceCall c = owned_call(req, req.param_id("id"));
    recheck_call(req.app.db, c);
    return call_record(req.app.db, c.id, c.tenant_id);
}

// The AI answer's text, read aloud like POST /voice/tts.
Response segment_audio(Request& req) {
    VoiceCall c = owned_call(req, req.param_id("id"));
    auto said = ai_segment_text(req.app.db, c, req.param_id("segment"));
    if (!said) throw_not_found("语音不存在");
    if (!espeak_available()) throw HttpError(503, "语音合成未配置：服务器未安装 espeak-ng");
    // The stored text is cut to 500 characters before synthesis.
    std::string text = cut_chars(*said, kMaxLineChars);
    auto wav = std::make_shared<std::optional<std::string>>();
    std::string voice = voice_for(text);
    // espeak runs in the first callback and the response is built in the second. They share the
    // result slot through wav and hold their own copies of text and voice. An empty slot means
    // synthesis failed and becomes a 500.
    return Response::after([wav, text, voice] { *wav = espeak_wav(text, voice); },
                           [wav]() -> Response {
                               if (!*wav) throw HttpError(500, "语音合成失败，请稍后重试");
                               return Response::bytes(std::move(**wav), "audio/wav");
                           });
}

// --- Simulated gateway ------------------------------------------------------------------------

void require_simulated() {
    // mock_call and mock_speak call this first, so on a real gateway they fail with 409 before
    // reading the body.
    if (!telephony_gateway().simulated()) throw HttpError(409, "当前网关为真实线路，不能模拟来电");
}

Response mock_call(Request& req) {
    require_simulated();
    std::int64_t tenant = req.user().tenant();
    JsonBody body = req.json();
    std::string phone = checked_phone(body.string_or("phone", ""));
    // The first sentence is optional: it is trimmed and length-checked, but, unlike checked_line,
    // it may be empty.
    std::string first = trimmed(body.string_or("text", ""));
    if (utf8_length(first) > kMaxLineChars) throw_invalid("一句话不能超过 500 个字");
    SimulatedCall call = open_simulated_call(req.app.db, tenant, phone, first);
    // The reply wraps the call record with the tip the simulated call returns.
    return nlohmann::json{{"call", call_record(req.app.db, call.id, tenant)}, {"tip", call.tip}};
}

Response mock_speak(Request& req) {
    require_simulated();
    JsonBody body = req.json();
    // The call is named in the body rather than the path, and must be the tenant's own live call.
    VoiceCall c = live_call(req, body.integer("call_id", "通话"));
    std::string text = checked_line(body.string("text", "内容"));
    customer_speaks(req.app.db, c, text);
    return nlohmann::json{{"call", call_record(req.app.db, c.id, c.tenant_id)}};
}

Response gateway(Request& req) {
    req.user().tenant();
    return nlohmann::json{{"provider", telephony_gateway().name()},
                          {"simulated", telephony_gateway().simulated()}};
}

// --- Statistics and export ---------------------------------------------------------------------

Response statistics(Request& req) {
    return call_statistics(req.app.db, req.user().tenant(), read_filter(req));
}

Response export_calls(Request& req) {
    std::int64_t tenant = req.user().tenant();
    CallFilter f = read_filter(req);
    // The name uses date_from and the raw date_to as the user gave them, not the shifted bound.
    // For example, with no dates the file is voice_calls_all_all.csv.
    std::string name = "voice_calls_" + (f.date_from.empty() ? "all" : f.date_from) + "_" +
                       (req.query_or("date_to", "").empty() ? "all" : req.query_or("date_to", "")) +
                       ".csv";
    App& app = req.app;
    // Paging cursor shared across the generator's calls. It starts at INT64_MAX, and
    // call_export_rows receives it by pointer with pages of 500 rows. The filter is captured by
    // copy.
    auto last_id = std::make_shared<std::int64_t>(INT64_MAX);
    return csv_download(name, kCallExportHeader, [&app, tenant, f, last_id]() {
        return call_export_rows(app.db, tenant, f, last_id.get(), kExportPageRows);
    });
}

void add_routes(Router& router) {
    router.add("GET", "/voice/gateway", kAdmins, gateway);
    router.add("GET", "/voice/calls", kAdmins, list_calls);
    router.add("POST", "/voice/calls", kAdmins, create_call);
    router.add("GET", "/voice/calls/{id}", kAdmins, one_call);
    router.add("POST", "/voice/calls/{id}/transcribe", kAdmins, transcribe);
    // Every route here needs kAdmins except accept, which any staff member may use.
    router.add("POST", "/voice/calls/{id}/accept", kStaff, accept_call);
    router.add("POST", "/voice/calls/{id}/finish", kAdmins, finish_call);
    router.add("POST", "/voice/calls/{id}/reanalyze", kAdmins, reanalyze_call);
    router.add("GET", "/voice/calls/{id}/segments/{segment}/audio", kAdmins, segment_audio);
    router.add("POST", "/voice/mock/call", kAdmins, mock_call);
    router.add("POST", "/voice/mock/speak", kAdmins, mock_speak);
    router.add("GET", "/analytics/voice", kAdmins, statistics);
    router.add("GET", "/analytics/voice/export", kAdmins, export_calls);
}

const RegisterArea voice_call_routes{
    {.name = "voice-call-routes", .order = 31, .routes = add_routes}};

} // namespace

} // namespace yanchu
