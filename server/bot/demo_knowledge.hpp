// Demo data of the bot: a handful of knowledge entries and the demo company's chat settings
// (welcome text, quick questions that the entries answer, fallback answer).
#pragma once

namespace yanchu {

namespace db {
class Database;
}

void seed_demo_knowledge(db::Database& db);
void seed_demo_chat_settings(db::Database& db);

} // namespace yanchu
