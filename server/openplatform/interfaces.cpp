/*
 * Keeps the registry of open interfaces and turns it into an OpenAPI 3.0 document.
 * RegisterOpenInterface objects add entries to a process-wide map keyed by path; registering a
 * path a second time stops the process. open_interfaces hands out pointers into that map in path
 * order. openapi_document describes each entry as one POST operation with the same set of error
 * answers.
 */
#include "openplatform/interfaces.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace yanchu {

namespace {

// A function-local static is built on first use, so registering objects in other files can use it
// whatever their initialization order.
std::map<std::string, OpenInterface>& registry() {
    static std::map<std::string, OpenInterface> all;
    return all;
}

// Each error answer points at the single shared Error schema in components.
nlohmann::json error_answer(const char* description) {
    return {{"description", description},
            {"content",
             {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Error"}}}}}}}};
}

// Separators are dropped and the next character uppercased, e.g. "orders/query" becomes
// "ordersQuery" and "a--b" becomes "aB"; a trailing separator just disappears.
std::string operation_id(const std::string& path) {
    std::string id;
    bool upper = false;
    for (char ch : path) {
        if (ch == '/' || ch == '-' || ch == '_') {
            upper = true;
            continue;
        }
        id += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
        upper = false;
    }
    return id;
}

} // namespace

RegisterOpenInterface::RegisterOpenInterface(OpenInterface spec) {
    // Copied first because spec is moved into the map and its path is still needed for the
    // message.
    std::string path = spec.path;
    // emplace leaves the map unchanged and reports false for a path already present.
    if (!registry().emplace(path, std::move(spec)).second) {
        std::fprintf(stderr, "yanchu-server: open interface %s registered twice\n", path.c_str());
        std::abort();
    }
}

std::vector<const OpenInterface*> open_interfaces() {
    std::vector<const OpenInterface*> out;
    // std::map elements keep their addresses when others are added, so these pointers stay usable
    // across later registrations.
    for (const auto& [path, spec] : registry())
        out.push_back(&spec);
    return out;
}

nlohmann::json openapi_document(const std::string& server_url) {
    nlohmann::json paths = nlohmann::json::object();
    for (const OpenInterface* spec : open_interfaces()) {
        // Built inside the loop so each operation gets its own copy with the Retry-After header
        // added.
        nlohmann::json too_many = error_answer("超过应用的 QPS 上限或日配额");
        too_many["headers"] = {
            {"Retry-After",
             {{"description", "再次调用前需要等待的秒数"}, {"schema", {{"type", "integer"}}}}}};
        // Spec paths carry no leading slash, so the prefix supplies it; server_url supplies the
        // /api part.
        paths["/openapi/" + spec->path] = {
            {"post",
             {{"operationId", operation_id(spec->path)},
              {"summary", spec->summary},
              {"description", spec->description},
              {"tags", {"open"}},
              {"requestBody",
               {{"required", true},
                {"content", {{"application/json", {{"schema", spec->request}}}}}}},
              {"responses",
               {{"200",
                 {{"description", "成功"},
                  {"content", {{"application/json", {{"schema", spec->response}}}}}}},
                {"400", error_answer("请求体不是有效的 JSON")},
                {"401", error_answer("缺少或错误的应用凭证")},
                {"403", error_answer("应用或企业已停用")},
                {"404", error_answer("记录不存在（或不属于调用应用的企业）")},
                {"422", error_answer("请求字段不正确")},
                {"429", too_many}}}}}};
    }
    // Both schemes sit in one security requirement object, meaning a call needs both headers at
    // once.
    return {
        {"openapi", "3.0.3"},
        {"info",
         {{"title", "砚川云开放接口"},
          {"version", "1.0.0"},
          {"description",
           "以应用凭证（X-App-Id + X-App-Secret）调用；每个应用按 QPS 上限与日配额"
           "限流，超限返回 429 与 Retry-After。所有接口只返回应用所属企业的数据。"}}},
        {"servers", {{{"url", server_url}}}},
        {"tags", {{{"name", "open"}, {"description", "开放接口"}}}},
        {"security",
         {{{"AppId", nlohmann::json::array()}, {"AppSecret", nlohmann::json::array()}}}},
        {"paths", paths},
        {"components",
         {{"securitySchemes",
           {{"AppId", {{"type", "apiKey"}, {"in", "header"}, {"name", "X-App-Id"}}},
            {"AppSecret", {{"type", "apiKey"}, {"in", "header"}, {"name", "X-App-Secret"}}}}},
          {"schemas",
           {{"Error",
             {{"type", "object"},
              {"required", {"detail"}},
              {"properties", {{"detail", {{"type", "string"}}}}}}}}}}},
    };
}

} // namespace yanchu
