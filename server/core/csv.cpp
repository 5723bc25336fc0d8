#include "core/csv.hpp"

#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"

#include <glib.h>
#include <memory>
#include <optional>

namespace yanchu {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool needs_neutralising(const std::string& cell) {
    if (cell.empty()) return false;
    switch (cell.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

void append_cell(std::string& out, const std::string& raw) {
    std::string cell = needs_neutralising(raw) ? "'" + raw : raw;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
        out += cell;
        return;
    }
    out += '"';
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// RFC 5987: a UTF-8 file name percent-encoded for filename*, and an ASCII stand-in for old
// clients.
std::string content_disposition(const std::string& file_name) {
    std::string ascii;
    for (unsigned char c : file_name)
        ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    gchar* encoded = g_uri_escape_string(file_name.c_str(), nullptr, FALSE);
    std::string header = "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
    g_free(encoded);
    return header;
}

// Multi-byte characters that read as UTF-8, bytes that do not, and where the first such byte is.
struct Utf8Tally {
    std::size_t characters = 0;
    std::size_t bad_bytes = 0;
    std::size_t first_bad = 0;
};

Utf8Tally tally_utf8(std::string_view text) {
    Utf8Tally tally;
    std::size_t at = 0;
    while (at < text.size()) {
        const gchar* end = nullptr;
        g_utf8_validate(text.data() + at, static_cast<gssize>(text.size() - at), &end);
        std::size_t valid_to = static_cast<std::size_t>(end - text.data());
        for (std::size_t i = at; i < valid_to; ++i)
            if (static_cast<unsigned char>(text[i]) >= 0xC0) ++tally.characters;
        if (valid_to >= text.size()) break;
        if (tally.bad_bytes++ == 0) tally.first_bad = valid_to;
        at = valid_to + 1;
    }
    return tally;
}

// The file's text as UTF-8, or where and why it cannot be read.
struct Decoded {
    std::string text;
    // The original bytes (BOM dropped) up to the first byte that could not be read.
    std::optional<std::string> readable_prefix;
    std::string problem;
};

// A BOM is dropped. Text that is not valid UTF-8 is read as GB18030 (what spreadsheets on
// Chinese Windows save as "CSV") unless it is mostly UTF-8 with a few broken bytes (or starts
// with a BOM): reading that as GB18030 would import garbled text without a word, so it is
// refused naming the row of the first broken byte.
Decoded as_utf8(const std::string& bytes) {
    std::string_view text(bytes);
    bool bom = text.substr(0, kBom.size()) == kBom;
    if (bom) text.remove_prefix(kBom.size());
    Utf8Tally utf8 = tally_utf8(text);
    if (utf8.bad_bytes == 0) return {std::string(text), std::nullopt, ""};
    if (bom || utf8.characters > utf8.bad_bytes)
        return {"", std::string(text.substr(0, utf8.first_bad)),
                "含有不是 UTF-8 编码的字符，请修正该行或将文件另存为 UTF-8 编码的 CSV"};
    gsize read = 0;
    gsize written = 0;
    GError* error = nullptr;
    gchar* converted = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", "GB18030",
                                 &read, &written, &error);
    if (!converted) {
        g_clear_error(&error);
        return {"", std::string(text.substr(0, std::min<std::size_t>(read, text.size()))),
                "无法识别文件编码，请将文件另存为 UTF-8 或 GB18030（GBK）编码的 CSV"};
    }
    std::string out(converted, written);
    g_free(converted);
    return {std::move(out), std::nullopt, ""};
}

struct ParsedRecords {
    std::vector<CsvRow> records;
    // A malformed record: its position in `records` order and what is wrong with it.
    std::optional<std::size_t> bad_record;
    std::string problem;
};

// Quoted fields may hold commas, doubled quotes and line breaks. Parsing stops at the first
// malformed record.
ParsedRecords parse_records(const std::string& text) {
    ParsedRecords parsed;
    std::vector<CsvRow>& records = parsed.records;
    CsvRow row;
    std::string cell;
    bool quoted = false;     // inside a quoted field
    bool after_quote = false; // a quoted field just closed
    std::size_t i = 0;
    auto end_record = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        records.push_back(std::move(row));
        row.clear();
        after_quote = false;
    };
    auto fail = [&](std::string problem) {
        parsed.bad_record = records.size();
        parsed.problem = std::move(problem);
        return parsed;
    };
    while (i < text.size()) {
        char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    i += 2;
                    continue;
                }
                quoted = false;
                after_quote = true;
            } else {
                cell += c;
            }
            ++i;
            continue;
        }
        if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
            after_quote = false;
        } else if (c == '\r' || c == '\n') {
            end_record();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (after_quote) {
            return fail("引号括起的内容后还有多余字符，内容中的引号请写成两个英文双引号");
        } else if (c == '"' && cell.empty()) {
            quoted = true;
        } else {
            cell += c;
        }
        ++i;
    }
    if (quoted) return fail("引号没有闭合");
    if (!cell.empty() || !row.empty() || after_quote) end_record();
    return parsed;
}

bool blank(const CsvRow& record) {
    for (const auto& cell : record)
        if (!cell.empty()) return false;
    return true;
}

std::size_t leading_blank_records(const std::vector<CsvRow>& records) {
    std::size_t header_at = 0;
    while (header_at < records.size() && blank(records[header_at]))
        ++header_at;
    return header_at;
}

// Refuses the file naming record `bad` of `parsed` as the header or as its data row number.
[[noreturn]] void refuse_record(const ParsedRecords& parsed, std::size_t bad,
                                const std::string& problem) {
    std::size_t header_at = leading_blank_records(parsed.records);
    if (bad <= header_at) throw_invalid("CSV 格式错误：表头" + problem);
    throw_invalid("第 " + std::to_string(bad - header_at) + " 行：" + problem);
}

// The record that text cut off at `prefix` ends in: the one after the last complete record
// when the cut falls on a line break, else the last one the prefix started.
std::size_t unfinished_record(const std::string& prefix) {
    ParsedRecords parsed = parse_records(prefix);
    if (parsed.bad_record) return *parsed.bad_record; // cut inside a quoted field
    std::size_t count = parsed.records.size();
    bool at_line_start = prefix.empty() || prefix.back() == '\n' || prefix.back() == '\r';
    return at_line_start || count == 0 ? count : count - 1;
}

std::string ascii_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string alias_list(const CsvColumn& column) {
    std::string out;
    for (const auto& alias : column.aliases)
        out += (out.empty() ? "" : " / ") + alias;
    return out;
}

} // namespace

std::string csv_line(const CsvRow& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += ',';
        append_cell(out, cells[i]);
    }
    out += "\r\n";
    return out;
}

Response csv_download(const std::string& file_name, const CsvRow& header, CsvPager next_page) {
    Response r;
    r.content_type = "text/csv; charset=utf-8";
    r.header("Content-Disposition", content_disposition(file_name));
    auto first = std::make_shared<std::string>(std::string(kBom) + csv_line(header));
    auto pager = std::make_shared<CsvPager>(std::move(next_page));
    r.stream = [first, pager]() -> std::string {
        std::string piece = std::move(*first);
        first->clear();
        // A page of no rows ends the file; the header alone is a valid (empty) export.
        while (piece.empty() || piece.size() < 64 * 1024) {
            std::vector<CsvRow> rows = (*pager)();
            if (rows.empty()) {
                *pager = [] { return std::vector<CsvRow>{}; };
                break;
            }
            for (const auto& row : rows)
                piece += csv_line(row);
        }
        return piece;
    };
    return r;
}

CsvTable read_csv(const std::string& bytes, const std::vector<CsvColumn>& columns) {
    Decoded decoded = as_utf8(bytes);
    if (decoded.readable_prefix)
        refuse_record(parse_records(*decoded.readable_prefix),
                      unfinished_record(*decoded.readable_prefix), decoded.problem);
    ParsedRecords parsed = parse_records(decoded.text);
    const std::vector<CsvRow>& records = parsed.records;
    if (parsed.bad_record) refuse_record(parsed, *parsed.bad_record, parsed.problem);
    std::size_t header_at = leading_blank_records(records);
    if (header_at == records.size()) throw_invalid("文件为空：第一行应为表头");

    // Column position of each field; header cells that name no field are ignored.
    std::vector<int> field_of(records[header_at].size(), -1);
    std::vector<bool> present(columns.size(), false);
    for (std::size_t c = 0; c < records[header_at].size(); ++c) {
        std::string name = ascii_lower(trimmed(records[header_at][c]));
        if (name.empty()) continue;
        for (std::size_t f = 0; f < columns.size(); ++f) {
            bool named = false;
            for (const auto& alias : columns[f].aliases)
                named = named || ascii_lower(alias) == name;
            if (!named) continue;
            if (present[f])
                throw_invalid("表头中「" + trimmed(records[header_at][c]) + "」列重复");
            present[f] = true;
            field_of[c] = static_cast<int>(f);
        }
    }
    for (std::size_t f = 0; f < columns.size(); ++f)
        if (columns[f].required && !present[f])
            throw_invalid("缺少必需的列「" + columns[f].aliases.front() +
                          "」，表头可写：" + alias_list(columns[f]));

    CsvTable table;
    for (std::size_t r = header_at + 1; r < records.size(); ++r) {
        const CsvRow& record = records[r];
        int number = static_cast<int>(r - header_at);
        if (blank(record)) continue;
        std::string where = "第 " + std::to_string(number) + " 行：";
        std::map<std::string, std::string> row;
        for (const auto& column : columns)
            row[column.field] = "";
        for (std::size_t c = 0; c < record.size(); ++c) {
            if (c >= field_of.size()) {
                if (!trimmed(record[c]).empty())
                    throw_invalid(where + "列数多于表头，含逗号的内容请用英文双引号括起来");
                continue;
            }
            if (field_of[c] >= 0) row[columns[static_cast<std::size_t>(field_of[c])].field] = record[c];
        }
        for (const auto& column : columns)
            if (column.required && trimmed(row[column.field]).empty())
                throw_invalid(where + "「" + column.aliases.front() + "」不能为空");
        table.rows.push_back(std::move(row));
        table.line_numbers.push_back(number);
    }
    return table;
}

} // namespace yanchu
