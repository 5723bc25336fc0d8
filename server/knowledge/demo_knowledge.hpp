// Demo data of the bot: a handful of knowledge entries, among them the answers to the demo
// company's quick questions.
#pragma once

namespace yanchu {

namespace db {
class Database;
}

void seed_demo_knowledge(db::Database& db);

} // namespace yanchu
