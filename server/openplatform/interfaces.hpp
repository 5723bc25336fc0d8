// The open interfaces: one table, filled from the areas that own the data, from which both the
// routes (POST /api/openapi/<path>, checked by openplatform/apps.hpp) and the OpenAPI 3.0
// document of GET /openapi/export are made, so the two cannot drift apart.
//
//   const yanchu::RegisterOpenInterface orders{{
//       .path = "orders/query", .summary = "按订单号查询订单", .description = "...",
//       .request = {...JSON Schema...}, .response = {...}, .handler = query_order}};
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace yanchu {

struct App;
class JsonBody;

// What a handler gets: the calling application's company (every answer is scoped to it) and
// the JSON body.
struct OpenCall {
    App& app;
    std::int64_t tenant_id;
    const JsonBody& body;
};

struct OpenInterface {
    std::string path; // under /openapi/, without a leading slash
    std::string summary;
    std::string description;
    nlohmann::json request;  // JSON Schema of the body
    nlohmann::json response; // JSON Schema of a 200 answer
    std::function<nlohmann::json(OpenCall&)> handler;
};

struct RegisterOpenInterface {
    explicit RegisterOpenInterface(OpenInterface spec);
};

// Every registered interface, by path.
std::vector<const OpenInterface*> open_interfaces();

// The OpenAPI 3.0 document of the open interfaces; `server_url` is the address of /api.
nlohmann::json openapi_document(const std::string& server_url);

} // namespace yanchu
