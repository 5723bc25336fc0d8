#include "external_links.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace yanchu {
namespace {

bool is_scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The scheme in lower case, or empty when the address has none.
std::string scheme_of(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string_view scheme = url.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
        !std::all_of(scheme.begin(), scheme.end(), is_scheme_char))
        return {};
    std::string lower{scheme};
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool has_control_or_space(std::string_view url) {
    return std::any_of(url.begin(), url.end(),
                       [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

} // namespace

bool is_openable_externally(std::string_view url, std::span<const std::string_view> schemes) {
    // Addresses come from the page; anything that a handler's command line could read as
    // more than one address is refused outright.
    if (has_control_or_space(url)) return false;
    const std::string scheme = scheme_of(url);
    if (scheme.empty() || std::find(schemes.begin(), schemes.end(), scheme) == schemes.end())
        return false;
    if (scheme == "http" || scheme == "https") {
        // A web address needs a host: "https:foo" or "https:///x" open nothing useful.
        std::string_view rest = url.substr(scheme.size() + 1);
        return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/';
    }
    return url.size() > scheme.size() + 1;
}

bool is_on_origin(std::string_view url, std::string_view origin) {
    if (origin.empty() || url.size() < origin.size()) return false;
    if (url.substr(0, origin.size()) != origin) return false;
    // "yanchu://localhost.evil/" and "yanchu://localhost:80@x" are other origins.
    if (url.size() == origin.size()) return true;
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

std::string origin_of(std::string_view url) {
    const auto separator = url.find("://");
    if (separator == std::string_view::npos || scheme_of(url).empty()) return {};
    const auto authority_end = url.find_first_of("/?#", separator + 3);
    const auto origin = url.substr(0, authority_end);
    return origin.size() > separator + 3 ? std::string{origin} : std::string{};
}

} // namespace yanchu
