// CSV, one way in and one way out.
//
// Writer: RFC 4180, UTF-8 with BOM so spreadsheets read Chinese, CRLF line ends, and a cell
// starting with =, +, -, @ (or a tab or CR) prefixed with ' so no spreadsheet runs it as a
// formula. Exports stream: a handler answers csv_download() with a producer that pulls pages,
// so an export of 100,000 rows never holds them all.
//
// Reader: UTF-8 (with or without BOM) or GB18030, quoted fields with commas, quotes and line
// breaks; headers mapped to field names through aliases; all-or-nothing with the row number of
// the first bad row.
#pragma once

#include "core/response.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {

using CsvRow = std::vector<std::string>;

// One line, with its CRLF, cells neutralised and quoted as needed.
std::string csv_line(const CsvRow& cells);

// Pulls the next batch of rows; an empty batch ends the file.
using CsvPager = std::function<std::vector<CsvRow>()>;

// A streamed download: BOM, header, then every page. `file_name` goes into
// Content-Disposition (UTF-8 encoded per RFC 5987).
Response csv_download(const std::string& file_name, const CsvRow& header, CsvPager next_page);

struct CsvColumn {
    std::string field;                // name the importer uses
    std::vector<std::string> aliases; // accepted header texts, e.g. {"问题", "question"}
    bool required = false;
};

struct CsvTable {
    std::vector<std::map<std::string, std::string>> rows; // field -> value; absent columns ""
    std::vector<int> line_numbers; // the data row number of each row (1 = first data row)
};

// Answers the table or throws HttpError 422 naming the row ("第 3 行：…") or the missing
// header. Blank lines are skipped.
CsvTable read_csv(const std::string& bytes, const std::vector<CsvColumn>& columns);

} // namespace yanchu
