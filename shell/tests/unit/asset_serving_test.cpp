/*
 * Serves requests from a small front end through AssetServer and checks which entry answers, with
 * what content type and bytes. Then the table's own lookup is checked: keys with or without a
 * leading slash, entries whose bytes do not decompress, streams cut short or padded, and a large
 * asset. Every test builds its table with the fixture helpers, and each AssetTable view is used
 * only while the owning table it came from is alive.
 */
#include "asset_fixture.hpp"
#include "core/asset_server.hpp"

#include <optional>

namespace yanchu {
namespace {

using testing::bytes_of;
using testing::compressed;
using testing::corrupt;
using testing::table_of;

using namespace std::string_view_literals;

constexpr std::string_view kDocument = "<!doctype html><title>fixture</title><div id=app></div>";
// The sv suffix keeps the embedded NUL bytes. The bytes open with a JPEG signature, so the served
// type can come from the content.
constexpr std::string_view kJpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00 picture bytes"sv;

// A small front end: the document, a module, two style sheets, the JPEG, pages that only
// exist as "<path>.html" or "<path>/index.html", and entries whose bytes do not decompress.
std::vector<StoredAsset> front_end(bool with_document) {
    // Keys match the requests below exactly; the notes key holds the UTF-8 replacement character
    // that a decoded invalid byte turns into.
    std::vector<StoredAsset> assets = {
        compressed("/assets/index-B7gec5wA.js", "export const app = 1;"),
        compressed("/assets/index-CgzasUX_.css", "body{margin:0}"),
        compressed("/assets/Knowledge--wqvXkqC.css", ".knowledge{}"),
        compressed("/kefu-qr.jpg", kJpeg),
        compressed("/about.html", "<p>about</p>"),
        compressed("/guide/index.html", "<p>guide</p>"),
        compressed("/notes\xEF\xBF\xBD.txt", "notes with a replaced byte"),
        corrupt("/guide.html"),
        corrupt("/assets/broken.js"),
    };
    // Leaving the document out lets cases check that fallbacks to it fail instead of answering.
    if (with_document) assets.push_back(compressed("/index.html", kDocument));
    return assets;
}

struct ServeCase {
    const char* name;
    bool with_document;
    std::string_view request;
    // When set, the key whose bytes must be served; the content type is only checked then.
    std::optional<std::string_view> served_key; // nothing: the request fails
    std::string_view content_type;
};

// Lets GoogleTest print a case by its name when an expectation fails.
std::ostream& operator<<(std::ostream& out, const ServeCase& c) {
    return out << c.name;
}

class AssetServing : public ::testing::TestWithParam<ServeCase> {};

TEST_P(AssetServing, AnswersWithTheRightEntryAndType) {
    const auto& c = GetParam();
    const auto owned = table_of(front_end(c.with_document));
    // A view taken from `owned`, which stays alive until the end of the test.
    const AssetTable table = owned->table();
    const AssetServer server(table);

    const auto served = server.serve(c.request);
    if (!c.served_key) {
        // GoogleTest streams the message only when the expectation fails, that is when `served`
        // holds a value, so the dereference is reached only then.
        EXPECT_FALSE(served.ok()) << "served " << served->served_key;
        return;
    }
    // ASSERT stops the test here, so the dereferences below never touch a failed result.
    ASSERT_TRUE(served.ok()) << served.reason();
    EXPECT_EQ(served->served_key, *c.served_key);
    EXPECT_EQ(served->content_type, c.content_type);
    // Served bytes must equal the decompressed entry, not its stored compressed form.
    EXPECT_EQ(served->bytes, table.lookup(*c.served_key).value())
        << "served bytes are not the entry's";
}

// Traced cases: "/guide" first tries "/guide.html", which does not decompress, and moves on to
// "/guide/index.html". "/assets/missing.js" gets the document's bytes but keeps the script type
// taken from the requested extension. Without the document, both of those requests fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetServing,
    ::testing::Values(
        ServeCase{"root", true, "/", "/index.html", "text/html"},
        ServeCase{"empty_path", true, "", "/index.html", "text/html"},
        ServeCase{"route", true, "/admin", "/index.html", "text/html"},
        ServeCase{"route_with_trailing_slash", true, "/admin/dashboard/", "/index.html",
                  "text/html"},
        ServeCase{"script", true, "/assets/index-B7gec5wA.js", "/assets/index-B7gec5wA.js",
                  "text/javascript"},
        ServeCase{"style_sheet", true, "/assets/index-CgzasUX_.css", "/assets/index-CgzasUX_.css",
                  "text/css"},
        ServeCase{"jpeg_typed_from_content", true, "/kefu-qr.jpg", "/kefu-qr.jpg", "image/jpeg"},
        ServeCase{"missing_module_gets_document_as_script", true, "/assets/missing.js",
                  "/index.html", "text/javascript"},
        ServeCase{"percent_encoded", true, "/assets/Knowledge%2D-wqvXkqC.css",
                  "/assets/Knowledge--wqvXkqC.css", "text/css"},
        ServeCase{"invalid_utf8_becomes_replacement_character", true, "/notes%FF.txt",
                  "/notes\xEF\xBF\xBD.txt", "text/plain"},
        ServeCase{"html_suffix_fallback", true, "/about", "/about.html", "text/html"},
        ServeCase{"undecodable_html_suffix_falls_through_to_folder_index", true, "/guide",
                  "/guide/index.html", "text/html"},
        ServeCase{"undecodable_entry_falls_back_to_document", true, "/assets/broken.js",
                  "/index.html", "text/javascript"},
        ServeCase{"missing_document_fails_for_a_route", false, "/admin", std::nullopt, ""},
        ServeCase{"missing_document_fails_for_a_missing_module", false, "/assets/missing.js",
                  std::nullopt, ""},
        ServeCase{"existing_asset_served_without_document", false, "/assets/index-B7gec5wA.js",
                  "/assets/index-B7gec5wA.js", "text/javascript"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetLookup, KeyWithoutLeadingSlashFindsTheSameEntry) {
    const auto owned = table_of(front_end(true));
    const auto table = owned->table();
    // Both spellings must find the same entry; the second check ties that entry to the document's
    // plain bytes.
    EXPECT_EQ(table.lookup("index.html"), table.lookup("/index.html"));
    EXPECT_EQ(table.lookup("/index.html").value(), bytes_of(kDocument));
}

TEST(AssetLookup, UndecodableBytesCountAsMissing) {
    const auto owned = table_of(front_end(true));
    const auto table = owned->table();
    // find still reports the entry; only lookup, which decompresses, treats it as absent.
    EXPECT_NE(table.find("/guide.html"), nullptr);
    EXPECT_EQ(table.lookup("/guide.html"), std::nullopt);
}

TEST(AssetLookup, TruncatedOrPaddedStreamDoesNotDecompress) {
    std::string plain(5000, 'x');
    auto good = compressed("/good.txt", plain);
    auto truncated = good;
    truncated.key = "/truncated.txt";
    // Dropping one byte leaves a stream that ends early.
    truncated.compressed.resize(good.compressed.size() - 1);
    auto padded = good;
    padded.key = "/padded.txt";
    // One zero byte after a complete stream must also be refused, not ignored.
    padded.compressed.push_back(0);
    const auto owned = table_of({good, truncated, padded});
    const auto table = owned->table();
    EXPECT_EQ(table.lookup("/good.txt").value(), bytes_of(plain));
    EXPECT_EQ(table.lookup("/truncated.txt"), std::nullopt);
    EXPECT_EQ(table.lookup("/padded.txt"), std::nullopt);
}

TEST(AssetLookup, LargeAssetDecompressesWhole) {
    // Far larger than its compressed form, so the output buffer has to grow several times.
    std::string plain;
    for (int i = 0; i < 200000; ++i)
        plain += static_cast<char>('a' + (i * 7 + i / 13) % 26);
    const auto owned = table_of({compressed("/big.js", plain)});
    const auto table = owned->table();
    // Checks that the input really compresses to under a quarter of 200000 bytes, which is what
    // makes the output grow several times.
    EXPECT_LT(table.find("/big.js")->compressed.size(), plain.size() / 4);
    EXPECT_EQ(table.lookup("/big.js").value(), bytes_of(plain));
}

} // namespace
} // namespace yanchu
