// Routes that let end-to-end tests move time and run timed work at once. They exist only when
// the service was started with --test-hooks, which nothing but tests passes:
//
//   POST /api/test/clock          {"now": "2026-05-01T08:59:00"} pins the clock; {"now": null}
//                                 lets it run again; answers {"now": ...}
//   POST /api/test/jobs/run-due   runs every due job now; answers {"ran": n}
#pragma once

namespace yanchu {

class Router;

void add_test_hook_routes(Router& router);

} // namespace yanchu
