// Tables of the flows area. The routes that use them live in routes/flows.cpp.
#include "flows/schema.hpp"

namespace yanchu::flows {

// One row per flow of a company.
//   nodes, edges                    the draft as the editor saved it (JSON lists, kept verbatim)
//   published_nodes/_edges          the snapshot the last publish took; NULL until published.
//                                   Only the snapshot runs, so saving a draft changes nothing
//                                   that customers meet until the next publish.
//   status                          draft, or published once published
const char* const kFlowsSchemaV1 = R"sql(
CREATE TABLE flows (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'published')),
    nodes TEXT NOT NULL DEFAULT '[]',
    edges TEXT NOT NULL DEFAULT '[]',
    published_nodes TEXT,
    published_edges TEXT,
    published_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX flows_tenant ON flows(tenant_id, id);

-- One execution of a flow: on a customer message (conversation_id), or fired by a schedule
-- (schedule_id). `graph` is the snapshot it started with, `state` the engine's state, so a
-- run waiting for an approval survives a restart and resumes on the same graph.
CREATE TABLE flow_runs (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    flow_id INTEGER NOT NULL REFERENCES flows(id) ON DELETE CASCADE,
    conversation_id INTEGER REFERENCES conversations(id) ON DELETE SET NULL,
    schedule_id INTEGER,
    session_id TEXT NOT NULL DEFAULT '',
    trigger_text TEXT NOT NULL,
    lang TEXT NOT NULL DEFAULT 'zh',
    graph TEXT NOT NULL,
    state TEXT NOT NULL,
    status TEXT NOT NULL,
    reply TEXT NOT NULL DEFAULT '',
    error TEXT NOT NULL DEFAULT '',
    decided_by INTEGER,
    decided_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX flow_runs_flow ON flow_runs(tenant_id, flow_id, id);
CREATE INDEX flow_runs_waiting ON flow_runs(conversation_id, status);

-- Timed triggers. next_run_at (seconds since 1970) is the fire time the pending job carries;
-- a job whose time no longer matches (the schedule was edited or switched) does nothing.
CREATE TABLE flow_schedules (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    flow_id INTEGER NOT NULL REFERENCES flows(id) ON DELETE CASCADE,
    name TEXT NOT NULL DEFAULT '',
    cron TEXT NOT NULL,
    trigger_text TEXT NOT NULL DEFAULT '',
    channel_type TEXT NOT NULL DEFAULT 'web',
    channel_id INTEGER NOT NULL DEFAULT 0,
    user_ref TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    last_run_at TEXT,
    next_run_at INTEGER,
    created_at TEXT NOT NULL
);
CREATE INDEX flow_schedules_flow ON flow_schedules(tenant_id, flow_id);
)sql";

} // namespace yanchu::flows
