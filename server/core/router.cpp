/*
 * Keeps routes in registration order, each split into segments. Matching scans every route and
 * keeps the highest-scoring one for the method. It also records whether any route had the path, so
 * an unknown path can be told from a wrong method. WebSocket routes are kept apart, are always
 * GET, and share their handler through a shared_ptr. Registration with roles refuses an empty role
 * list, so "no roles" cannot silently mean public.
 */
#include "core/router.hpp"

#include <stdexcept>

namespace yanchu {

namespace {

// Empty segments are dropped, so "/bots//7/" and "bots/7" both give ["bots", "7"], while "" and
// "/" give none.
std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Using `<=` lets the last segment end at size(). `start = end + 1` then passes size() and
    // stops the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "{}" alone stays a literal, since the name between the braces must not be empty.
bool is_param(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

bool matches(const Router::Route& route, const std::vector<std::string>& parts,
             std::map<std::string, std::string>& params) {
    // Segment counts must be equal; no pattern spans several segments.
    if (route.segments.size() != parts.size()) return false;
    // Values gather in a scratch map and move out only on a full match, so a failed partial match
    // leaves the caller's map untouched. A repeated name keeps the later segment's value.
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& seg = route.segments[i];
        if (is_param(seg))
            found[seg.substr(1, seg.size() - 2)] = parts[i];
        else if (seg != parts[i])
            return false;
    }
    params = std::move(found);
    return true;
}

// Literal segments beat parameters, so /bots/export wins over /bots/{id}.
int specificity(const Router::Route& route) {
    // Scores read the pattern as a binary number, with 1 for a literal segment and the leftmost
    // segment highest. So /bots/export (0b11 = 3) beats /bots/{id} (0b10 = 2), and /x/{a} (2)
    // beats /{a}/x (1).
    int n = 0;
    for (const auto& seg : route.segments)
        n = n * 2 + (is_param(seg) ? 0 : 1);
    return n;
}

} // namespace

void Router::add(std::string method, std::string pattern, Roles roles, Handler handler) {
    if (roles.empty())
        throw std::logic_error("route " + pattern + " admits no role; use add_public");
    routes_.push_back(
        {std::move(method), split(pattern), false, std::move(roles), std::move(handler), {}});
}

void Router::add_public(std::string method, std::string pattern, Handler handler) {
    routes_.push_back({std::move(method), split(pattern), true, {}, std::move(handler), {}});
}

void Router::add_upload(std::string method, std::string pattern, Roles roles, Handler handler) {
    add(std::move(method), std::move(pattern), std::move(roles), std::move(handler));
    // Marks the route that add has just appended.
    routes_.back().upload = true;
}

void Router::add_public_upload(std::string method, std::string pattern, Handler handler) {
    add_public(std::move(method), std::move(pattern), std::move(handler));
    routes_.back().upload = true;
}

void Router::add_websocket(std::string pattern, Roles roles, WsHandler handler) {
    if (roles.empty()) throw std::logic_error("websocket " + pattern + " admits no role");
    // The method is fixed to GET and the plain handler stays empty.
    websockets_.push_back({"GET",
                           split(pattern),
                           false,
                           std::move(roles),
                           {},
                           std::make_shared<WsHandler>(std::move(handler))});
}

void Router::add_public_websocket(std::string pattern, WsHandler handler) {
    websockets_.push_back(
        {"GET", split(pattern), true, {}, {}, std::make_shared<WsHandler>(std::move(handler))});
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
    Match result;
    auto parts = split(path);
    int best = -1;
    for (const Route& route : routes_) {
        std::map<std::string, std::string> params;
        if (!matches(route, parts, params)) continue;
        // Set before the method check, so a path that only other methods serve leaves `route` null
        // with path_matched true.
        result.path_matched = true;
        if (route.method != method) continue;
        int score = specificity(route);
        // A strict comparison, so on equal scores the route registered first wins.
        if (score > best) {
            best = score;
            result.route = &route;
            result.params = std::move(params);
        }
    }
    return result;
}

Router::Match Router::match_websocket(std::string_view path) const {
    Match result;
    auto parts = split(path);
    int best = -1;
    for (const Route& route : websockets_) {
        std::map<std::string, std::string> params;
        if (!matches(route, parts, params)) continue;
        int score = specificity(route);
        if (score > best) {
            best = score;
            result.route = &route;
            result.params = std::move(params);
            // Set only when a route is chosen, since WebSocket routes have no method to miss on.
            result.path_matched = true;
        }
    }
    return result;
}

std::vector<std::string> Router::websocket_prefixes() const {
    std::vector<std::string> out;
    for (const Route& route : websockets_) {
        std::string prefix;
        for (const auto& seg : route.segments) {
            // The prefix stops at the first parameter: "/chat/{id}/live" gives "/chat", and a
            // pattern that starts with a parameter gives "". Duplicates are kept.
            if (is_param(seg)) break;
            prefix += "/" + seg;
        }
        out.push_back(prefix);
    }
    return out;
}

} // namespace yanchu
