// The one CSV writer and reader, without a service.
#include "core/csv.hpp"
#include "core/http_error.hpp"

#include <algorithm>
#include <glib.h>
#include <gtest/gtest.h>

namespace yanchu {
namespace {

// Three columns the reader maps by header: the first string of each entry is the key a row is read
// by, the listed names are the headers accepted for it, and the flag marks it required, so a file
// without 答案 is refused while a file without 分类 reads that column as "".
const std::vector<CsvColumn> kColumns = {
    {"question", {"问题", "question"}, true},
    {"answer", {"答案", "answer"}, true},
    {"category", {"分类", "category"}, false},
};

// Turns UTF-8 test text into real GB18030 bytes, so the reader's handling of a non-UTF-8 file is
// fed an actual encoded file rather than a hand-typed byte string.
std::string gb18030(const std::string& utf8) {
    gsize written = 0;
    gchar* out = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), "GB18030", "UTF-8",
                           nullptr, &written, nullptr);
    // Takes the length from `written` instead of searching for a terminator, so the result holds
    // exactly the converted bytes.
    std::string bytes(out, written);
    g_free(out);
    return bytes;
}

struct WriteCase {
    const char* name;
    CsvRow cells;
    const char* line;
};

class CsvLine : public ::testing::TestWithParam<WriteCase> {};

TEST_P(CsvLine, QuotesAndNeutralises) {
    EXPECT_EQ(csv_line(GetParam().cells), GetParam().line);
}

// Each row is ended by CRLF. A cell is quoted when it holds a comma, a quote or a newline, with
// inner quotes doubled. A cell starting with =, +, -, @ or a tab gets a leading apostrophe, and is
// quoted only if it also needs quoting. A sign later in the cell, as in "a=b", changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvLine,
    ::testing::Values(
        WriteCase{"plain", {"退款", "1-3 天"}, "退款,1-3 天\r\n"},
        WriteCase{"comma", {"a,b", "c"}, "\"a,b\",c\r\n"},
        WriteCase{"quote", {"说\"好\""}, "\"说\"\"好\"\"\"\r\n"},
        WriteCase{"newline", {"第一行\n第二行"}, "\"第一行\n第二行\"\r\n"},
        WriteCase{"formula", {"=HYPERLINK(\"x\")", "+1", "-2", "@SUM(A1)"},
                  "\"'=HYPERLINK(\"\"x\"\")\",'+1,'-2,'@SUM(A1)\r\n"},
        WriteCase{"tab start", {"\tx"}, "'\tx\r\n"},
        WriteCase{"empty cells", {"", ""}, ",\r\n"},
        WriteCase{"sign inside", {"a=b", "1+1"}, "a=b,1+1\r\n"}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in parameter names, so "tab start"
        // becomes "tab_start".
        std::string n = info.param.name;
        for (auto& c : n)
            if (!g_ascii_isalnum(c)) c = '_';
        return n;
    });

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::vector<std::string>> rows; // question, answer, category
};

class CsvRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CsvRead, ReadsEveryLayout) {
    // Rows are looked up by column key whatever the header spelling. A case whose file lacks the
    // 分类 column expects "" for category.
    CsvTable table = read_csv(GetParam().bytes, kColumns);
    // Asserted rather than expected, so a short result stops the test before the loop indexes past
    // the expected rows.
    ASSERT_EQ(table.rows.size(), GetParam().rows.size());
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        EXPECT_EQ(table.rows[i]["question"], GetParam().rows[i][0]) << i;
        EXPECT_EQ(table.rows[i]["answer"], GetParam().rows[i][1]) << i;
        EXPECT_EQ(table.rows[i]["category"], GetParam().rows[i][2]) << i;
    }
}

// The cases cover the following. A BOM is dropped. GB18030 bytes are recognised. English headers
// match in any case and order and with surrounding spaces. Quoted cells keep commas, doubled
// quotes and newlines. Blank lines and all-empty rows are skipped and unknown columns ignored.
// Short rows are padded and trailing empty cells tolerated. A lone CR ends a line, and the last
// line needs no line end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvRead,
    ::testing::Values(
        ReadCase{"utf8", "问题,答案,分类\n退款,三天,售后\n", {{"退款", "三天", "售后"}}},
        ReadCase{"utf8_bom",
                 "\xEF\xBB\xBF问题,答案\r\n退款,三天\r\n",
                 {{"退款", "三天", ""}}},
        ReadCase{"gb18030",
                 gb18030("问题,答案,分类\r\n怎么开发票,在控制台申请,财务\r\n"),
                 {{"怎么开发票", "在控制台申请", "财务"}}},
        ReadCase{"english_headers_any_case_and_order",
                 "Category, ANSWER ,Question\nx,a,q\n",
                 {{"q", "a", "x"}}},
        ReadCase{"quoted_comma_quote_newline",
                 "问题,答案\n\"退款,退货\",\"请说\"\"退款\"\"\n然后等待\"\n",
                 {{"退款,退货", "请说\"退款\"\n然后等待", ""}}},
        ReadCase{"blank_lines_and_unknown_columns",
                 "\n问题,备注,答案\n\nq1,x,a1\n,,\nq2,y,a2",
                 {{"q1", "a1", ""}, {"q2", "a2", ""}}},
        ReadCase{"short_row_and_trailing_empty_cells",
                 "问题,答案,分类\nq,a\nq2,a2,c,,\n",
                 {{"q", "a", ""}, {"q2", "a2", "c"}}},
        ReadCase{"old_mac_line_ends", "问题,答案\rq,a\r", {{"q", "a", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
    const char* name;
    std::string bytes;
    const char* detail_part;
};

class CsvReject : public ::testing::TestWithParam<RejectCase> {};

// FAIL sits inside the try, so a file the reader accepts fails the test. Every refusal must be an
// HttpError with status 422 whose detail contains the expected part.
TEST_P(CsvReject, NamesTheProblem) {
    try {
        read_csv(GetParam().bytes, kColumns);
        FAIL() << "accepted";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.status(), 422);
        EXPECT_NE(e.detail().find(GetParam().detail_part), std::string::npos) << e.detail();
    }
}

// Row numbers in details count data rows from 1 after the header. A quoted cell spanning lines
// counts as one row, so in the multiline case the empty answer of "q2," is row 2. A cell of only
// spaces counts as empty. A broken byte in an otherwise UTF-8 file is reported by row instead of
// being reread as GB18030.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvReject,
    ::testing::Values(
        RejectCase{"empty", "", "文件为空"},
        RejectCase{"missing_answer_column", "问题,分类\nq,c\n", "缺少必需的列「答案」"},
        RejectCase{"duplicate_column", "问题,question,答案\nq,q,a\n", "重复"},
        RejectCase{"empty_required_cell", "问题,答案\nq1,a1\nq2,a2\n  ,a3\n", "第 3 行"},
        RejectCase{"extra_cell", "问题,答案\nq1,a1\nq2,a2,多出来\n", "第 2 行"},
        RejectCase{"unclosed_quote", "问题,答案\nq1,a1\n\"q2,a2\n", "第 2 行：引号没有闭合"},
        RejectCase{"text_after_quote", "问题,答案\n\"q\"x,a\n", "第 1 行"},
        RejectCase{"multiline_field_counts_as_one_row", "问题,答案\n\"多\n行\",a\nq2,\n",
                   "第 2 行"},
        RejectCase{"not_a_text_file", std::string("\xFF\xFE\x00\x00\xFF", 5), "编码"},
        // Mostly UTF-8 with a broken byte: refused naming the row, never read as GB18030.
        RejectCase{"broken_utf8_byte", "问题,答案\nq1,a1\n第二\xFF行,a2\n",
                   "第 2 行：含有不是 UTF-8 编码的字符"},
        RejectCase{"broken_utf8_after_multiline_field", "问题,答案\n\"多\n行\",a\n\"坏\xFF\",b\n",
                   "第 2 行：含有不是 UTF-8"},
        RejectCase{"broken_utf8_at_line_start", "问题,答案\nq1,a1\n\xFFq2,a2\n", "第 2 行："},
        RejectCase{"broken_utf8_in_header", "问\xFF题,答案\nq,a\n", "表头含有不是 UTF-8"},
        RejectCase{"bom_then_broken_byte", "\xEF\xBB\xBFquestion,answer\nq,\xC3\n",
                   "第 1 行：含有不是 UTF-8"},
        RejectCase{"broken_gb18030_byte", gb18030("问题,答案\nq1,a1\n") + "q2\xFF,a2\n",
                   "第 2 行：无法识别文件编码"}),
    [](const auto& info) { return std::string(info.param.name); });

// The callback returns 1000 rows on each of its first three calls and an empty list on the fourth.
// Because `pages` is incremented before the labels are built, the rows are labelled q1- to q3-.
TEST(CsvDownload, StreamsBomHeaderAndEveryPage) {
    int pages = 0;
    Response r = csv_download("知识库 导出.csv", {"问题", "答案"}, [&pages] {
        std::vector<CsvRow> rows;
        if (pages++ < 3)
            for (int i = 0; i < 1000; ++i)
                rows.push_back({"q" + std::to_string(pages) + "-" + std::to_string(i), "=1"});
        return rows;
    });
    ASSERT_TRUE(r.stream);
    std::string body;
    // The stream returns an empty string once the body is complete.
    for (std::string piece = r.stream(); !piece.empty(); piece = r.stream())
        body += piece;
    EXPECT_EQ(body.substr(0, 3), "\xEF\xBB\xBF");
    // 15 bytes: 问题 and 答案 are three bytes a character in UTF-8, so 6 + 1 + 6 plus 2 for CRLF.
    EXPECT_EQ(body.substr(3, 15), "问题,答案\r\n");
    // The last row of the third page, with "=1" prefixed by an apostrophe and left unquoted.
    EXPECT_NE(body.find("q3-999,'=1\r\n"), std::string::npos);
    EXPECT_EQ(pages, 4); // the empty page ended it and nothing asked again
    auto disposition = std::find_if(r.headers.begin(), r.headers.end(), [](const auto& h) {
        return h.first == "Content-Disposition";
    });
    ASSERT_NE(disposition, r.headers.end());
    // The name with a space and Chinese characters is sent as percent-encoded UTF-8 in the
    // filename* form; the check matches the bytes of its first character.
    EXPECT_NE(disposition->second.find("filename*=UTF-8''%E7%9F%A5"), std::string::npos)
        << disposition->second;
}

// The writer's own output, BOM included, reads back intact, including a CRLF inside a cell.
// line_numbers holds data-row numbers, so the first row stays 1 though its cell spans two physical
// lines.
TEST(CsvRoundTrip, ReaderReadsWhatTheWriterWrote) {
    std::string file = "\xEF\xBB\xBF" + csv_line({"问题", "答案"}) +
                       csv_line({"a,\"b\"\nc", "普通"}) + csv_line({"q", "line1\r\nline2"});
    CsvTable table = read_csv(file, kColumns);
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0]["question"], "a,\"b\"\nc");
    EXPECT_EQ(table.rows[1]["answer"], "line1\r\nline2");
    EXPECT_EQ(table.line_numbers, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace yanchu
