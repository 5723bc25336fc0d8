// SMS templates of a company: synchronised from the provider, one chosen as the notification
// that a visitor with a bound phone receives when an agent accepts the conversation.
#pragma once

#include "conversations/store.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

// Fetches the approved templates from the provider into `sms_templates` (templates the
// provider no longer approves are dropped) and answers what the SMS page shows: `balance`
// (the account), `templates` and `notify_template_code`.
nlohmann::json sync_sms_templates(db::Database& db, std::int64_t tenant_id);

// Stores the chosen notification template ("" switches the notification off). 422 unless the
// code is an approved notification template of the company. Answers the stored code.
std::string choose_notify_template(db::Database& db, std::int64_t tenant_id,
                                   const std::string& code);

// Sends the chosen template to the conversation's bound phone, if there are both; ${agent} is
// the agent's name, ${company} the company's. A failure is logged, never thrown: the agent has
// accepted either way.
void notify_visitor_agent_joined(db::Database& db, const Conversation& c,
                                 const std::string& agent_name);

} // namespace yanchu
