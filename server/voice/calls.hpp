// Call records of the telephone side: the live call (state, transcript) and, after it ends, the
// quality check (score, tags, summary, note) that runs as a job.
//
// status: 进行中 (live) -> 分析中 (check queued or running) -> 已完成 | 分析失败; a re-check
// goes back to 分析中. channel: 呼入 (inbound) or 呼出 (outbound).
#pragma once

#include "core/csv.hpp"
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

// Which of a company's calls the list reads; an empty field does not filter. `date_to` is the
// day after the last one asked for; `q` finds the number, the summary or a transcript line.
struct CallFilter {
    std::string status, date_from, date_to, q;
};

// A page of the matching calls, newest first: {items, total}.
nlohmann::json list_call_records(db::Database& db, std::int64_t tenant_id, const CallFilter& f,
                                 std::int64_t page, std::int64_t page_size);

// Totals of the calls started in the days of `f` (its status and q are not used): total,
// inbound, outbound, bridge_agent, avg_duration_sec.
nlohmann::json call_statistics(db::Database& db, std::int64_t tenant_id, const CallFilter& f);

// The export's next rows (the columns of kCallExportHeader) for the days of `f`, newest first,
// below `*last_id`, at most `limit`; moves `*last_id` to the last row's call.
extern const CsvRow kCallExportHeader;
std::vector<CsvRow> call_export_rows(db::Database& db, std::int64_t tenant_id, const CallFilter& f,
                                     std::int64_t* last_id, int limit);

// Marks the call for checking and queues the job.
void start_quality_check(db::Database& db, const VoiceCall& call);

} // namespace yanchu
