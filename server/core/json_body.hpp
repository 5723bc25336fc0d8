// Typed access to a JSON request body. Every problem becomes a 422 whose `detail` names the
// field, so a malformed request never reaches the handler's logic or crashes it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu {

// Text without the spaces, tabs and line breaks around it.
std::string trimmed(std::string_view text);

class JsonBody {
  public:
    explicit JsonBody(nlohmann::json value) : value_(std::move(value)) {}

    bool has(const char* field) const;

    // Required fields: missing or null → "缺少必填字段：<field>"; wrong type → "字段 <field>
    // 格式不正确". `label` replaces the field name in the message when given (e.g. "账号").
    std::string string(const char* field, const char* label = nullptr) const;
    std::int64_t integer(const char* field, const char* label = nullptr) const;
    double number(const char* field, const char* label = nullptr) const;
    bool boolean(const char* field, const char* label = nullptr) const;

    // Optional fields: absent or null gives the fallback; a wrong type is still refused.
    std::string string_or(const char* field, std::string fallback) const;
    std::optional<std::string> optional_string(const char* field) const;
    std::int64_t integer_or(const char* field, std::int64_t fallback) const;
    std::optional<std::int64_t> optional_integer(const char* field) const;
    double number_or(const char* field, double fallback) const;
    bool boolean_or(const char* field, bool fallback) const;

    const nlohmann::json& raw() const { return value_; }

  private:
    const nlohmann::json* find(const char* field) const;
    nlohmann::json value_;
};

} // namespace yanchu
