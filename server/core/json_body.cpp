/*
 * Reads typed fields out of a parsed request body and turns each absent, null or mistyped value
 * into an error thrown through throw_invalid or throw_malformed_field. Every accessor goes through
 * find(), which treats a null value like an absent key. Required getters then report the field as
 * missing, and optional getters return their fallback. Integer getters also accept whole-valued
 * floats, through as_integer.
 */
#include "core/json_body.hpp"

#include "core/field_labels.hpp"
#include "core/http_error.hpp"

#include <cmath>

namespace yanchu {

// Only space, tab, CR and LF count as space. For "  ab \n", from is 2 and the last non-space is at
// 3, so the length is 3 - 2 + 1 = 2 and the result is "ab". Empty or all-space text gives an empty
// string.
std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n";
    std::size_t from = text.find_first_not_of(space);
    if (from == std::string_view::npos) return "";
    return std::string(text.substr(from, text.find_last_not_of(space) - from + 1));
}

namespace {

// A given label is used as it stands; without one, field_label() supplies the name shown in the
// message.
[[noreturn]] void missing(const char* field, const char* label) {
    throw_invalid("缺少必填字段：" + (label ? std::string(label) : field_label(field)));
}

[[noreturn]] void wrong_type(const char* field, const char* label) {
    throw_malformed_field(field, label);
}

std::int64_t as_integer(const nlohmann::json& v, const char* field, const char* label) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // A float counts as an integer only when it is finite, whole and below 9e15 in magnitude,
        // which is under 2^53, so the double holds it exactly. For example, 3.0 gives 3, while 3.5
        // and 1e16 are refused as the wrong type.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return static_cast<std::int64_t>(d);
    }
    wrong_type(field, label);
}

} // namespace

const nlohmann::json* JsonBody::find(const char* field) const {
    auto it = value_.find(field);
    // A null value is treated as absent, so optional getters give their fallback for it and
    // required getters report it missing.
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
}

bool JsonBody::has(const char* field) const {
    return find(field) != nullptr;
}

std::string JsonBody::string(const char* field, const char* label) const {
    const auto* v = find(field);
    if (!v) missing(field, label);
    if (!v->is_string()) wrong_type(field, label);
    return v->get<std::string>();
}

std::int64_t JsonBody::integer(const char* field, const char* label) const {
    const auto* v = find(field);
    if (!v) missing(field, label);
    return as_integer(*v, field, label);
}

double JsonBody::number(const char* field, const char* label) const {
    const auto* v = find(field);
    if (!v) missing(field, label);
    if (!v->is_number()) wrong_type(field, label);
    return v->get<double>();
}

bool JsonBody::boolean(const char* field, const char* label) const {
    const auto* v = find(field);
    if (!v) missing(field, label);
    if (!v->is_boolean()) wrong_type(field, label);
    return v->get<bool>();
}

std::string JsonBody::string_or(const char* field, std::string fallback) const {
    return optional_string(field).value_or(std::move(fallback));
}

std::optional<std::string> JsonBody::optional_string(const char* field) const {
    const auto* v = find(field);
    if (!v) return std::nullopt;
    // Optional getters pass no label, so a wrong type in them is reported under the field's own
    // name.
    if (!v->is_string()) wrong_type(field, nullptr);
    return v->get<std::string>();
}

std::int64_t JsonBody::integer_or(const char* field, std::int64_t fallback) const {
    return optional_integer(field).value_or(fallback);
}

std::optional<std::int64_t> JsonBody::optional_integer(const char* field) const {
    const auto* v = find(field);
    if (!v) return std::nullopt;
    return as_integer(*v, field, nullptr);
}

double JsonBody::number_or(const char* field, double fallback) const {
    const auto* v = find(field);
    if (!v) return fallback;
    if (!v->is_number()) wrong_type(field, nullptr);
    return v->get<double>();
}

bool JsonBody::boolean_or(const char* field, bool fallback) const {
    const auto* v = find(field);
    if (!v) return fallback;
    if (!v->is_boolean()) wrong_type(field, nullptr);
    return v->get<bool>();
}

} // namespace yanchu
