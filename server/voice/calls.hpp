// Call records of the telephone side: the live call (state, transcript) and, after it ends, the
// quality check (score, tags, summary, note) that runs as a job.
//
// status: 进行中 (live) -> 分析中 (check queued or running) -> 已完成 | 分析失败; a re-check
// goes back to 分析中. channel: 呼入 (inbound) or 呼出 (outbound).
#pragma once

#include "voice/quality.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {

struct App;
namespace db {
class Database;
}

inline const std::string kCallLive = "进行中";
inline const std::string kCallAnalysing = "分析中";
inline const std::string kCallChecked = "已完成";
inline const std::string kCallCheckFailed = "分析失败";

struct VoiceCall {
    std::int64_t id = 0;
    std::int64_t tenant_id = 0;
    std::string phone;
    std::string channel;
    std::optional<std::int64_t> agent_id;
    std::string state;
    std::string status;
    bool bridged = false;
    std::string started_at;
};

std::optional<VoiceCall> find_call(db::Database& db, std::int64_t id, std::int64_t tenant_id);

// The wire record with its transcript.
nlohmann::json call_record(db::Database& db, std::int64_t id, std::int64_t tenant_id);

std::int64_t add_segment(db::Database& db, const VoiceCall& call, const std::string& role,
                         const std::string& kind, const std::string& text);
std::vector<voice::Segment> transcript_of(db::Database& db, std::int64_t call_id);

// Marks the call for checking and queues the job.
void start_quality_check(db::Database& db, const VoiceCall& call);

} // namespace yanchu
