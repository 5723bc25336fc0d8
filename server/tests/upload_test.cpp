// Uploads: who may upload, size limit, generated names, the type judged from the content, and
// the stored file served back by the service.
#include "service_fixture.hpp"

#include <regex>

namespace yanchu::test {
namespace {

using Uploads = ServiceTest;

// Sends uploads through the running service and checks the JSON answer, the file fetched back from
// the returned URL, the uploads table and the chat folder on disk. The sample payloads are byte
// strings built in memory. The explicit lengths on kPng, kWav and kMp4 are needed because their
// literals contain NUL bytes, where the const char* constructor would stop. ChatUpload runs one
// upload-and-fetch path for each sample. The Uploads tests cover display names, console folders,
// malformed bodies, the size limit, and which paths are served.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + std::string(64, '\x01');
const std::string kWav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(64, '\0');
const std::string kMp4 = std::string("\0\0\0\x18"
                                     "ftypmp42",
                                     12) +
                         std::string(64, '\0');
const std::string kPdf = "%PDF-1.7\n" + std::string(64, ' ');

// claimed_type is what the client declares. media_type is the category in the upload answer, and
// served_type is the content-type header when the file is fetched.
struct Sample {
    const char* name;
    std::string file_name;
    std::string claimed_type;
    std::string data;
    const char* media_type;
    const char* served_type;
    friend void PrintTo(const Sample& c, std::ostream* os) { *os << c.name; }
};

class ChatUpload : public ServiceTest, public ::testing::WithParamInterface<Sample> {};

// The disguised case declares image/png with a .png name and still comes back as a generic file.
// The declared type and the extension do not decide.
TEST_P(ChatUpload, JudgesTheTypeFromTheContentAndServesTheFile) {
    const Sample& s = GetParam();
    // A visitor without a token.
    auto r = http().post_multipart("/api/chat/upload", "file", s.file_name, s.data, s.claimed_type);
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = r.json();
    EXPECT_EQ(body["media_type"], s.media_type);
    EXPECT_EQ(body["size"], s.data.size());
    std::string url = body["url"];
    // The URL names a 32-character lowercase hex file with an optional lowercase extension. The
    // port may be anything.
    EXPECT_TRUE(std::regex_match(
        url, std::regex("http://127\\.0\\.0\\.1:\\d+/uploads/chat/[0-9a-f]{32}(\\.[a-z0-9]+)?")))
        << url;

    auto served = http().get(url);
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, s.data);
    EXPECT_EQ(served.header("content-type"), s.served_type);
    // Every served file carries nosniff, so browsers keep to the served type.
    EXPECT_EQ(served.header("x-content-type-options"), "nosniff");
}

INSTANTIATE_TEST_SUITE_P(
    Types, ChatUpload,
    ::testing::Values(
        Sample{"png", "照片.png", "image/png", kPng, "image", "image/png"},
        Sample{"wav", "语音_1700000000000.wav", "audio/wav", kWav, "audio", "audio/wav"},
        Sample{"mp4", "clip.mp4", "video/mp4", kMp4, "video", "video/mp4"},
        Sample{"pdf", "合同.pdf", "application/pdf", kPdf, "file", "application/pdf"},
        // A script claiming to be a picture stays a plain download.
        Sample{"disguised_html", "cat.png", "image/png", "<html><script>alert(1)</script></html>",
               "file", "application/octet-stream"}),
    [](const auto& info) { return std::string(info.param.name); });

// The client name "../../yanchu.db" is cut to its last part for display only. The stored name
// comes from the service.
TEST_F(Uploads, NamesAreGeneratedAndTheClientNameIsOnlyDisplayed) {
    auto r =
        http().post_multipart("/api/chat/upload", "file", "../../yanchu.db", kPdf, "text/plain");
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = r.json();
    EXPECT_EQ(body["file_name"], "yanchu.db");
    std::string url = body["url"];
    // No ".." reaches the URL, whatever the client sent as a name.
    EXPECT_EQ(url.find(".."), std::string::npos) << url;
    // Non-media files download under their display name.
    auto served = http().get(url);
    EXPECT_NE(served.header("content-disposition").find("attachment"), std::string::npos);
    EXPECT_NE(served.header("content-disposition").find("yanchu.db"), std::string::npos);

    // The same content and name uploaded again gets a different URL, so the stored name does not
    // come from those two alone.
    auto again =
        http().post_multipart("/api/chat/upload", "file", "../../yanchu.db", kPdf, "text/plain");
    EXPECT_NE(again.json()["url"], body["url"]);
}

// Only the avatar and kb folders are accepted. Plain, mixed and percent-encoded traversal all get
// 422 with a reason.
TEST_F(Uploads, ConsoleUploadKeepsToItsFolders) {
    std::string token = token_for("admin");
    for (const char* folder : {"avatar", "kb"}) {
        auto r = http().post_multipart(std::string("/api/upload?folder=") + folder, "file", "a.png",
                                       kPng, "image/png", token);
        ASSERT_EQ(r.status, 200) << folder << ": " << r.body;
        std::string url = r.json()["url"];
        EXPECT_NE(url.find(std::string("/uploads/") + folder + "/"), std::string::npos) << url;
        EXPECT_EQ(http().get(url).status, 200);
    }
    for (const char* folder : {"../secret", "chat/../..", "%2e%2e"}) {
        auto r = http().post_multipart(std::string("/api/upload?folder=") + folder, "file", "a.png",
                                       kPng, "image/png", token);
        EXPECT_EQ(r.status, 422) << folder << ": " << r.body;
        EXPECT_FALSE(r.detail().empty());
    }
}

// Results are collected first and checked together, so each failure names its case. A body that is
// not multipart, or multipart that cannot be parsed, gets 400. A wrong field name or an empty file
// gets 422.
TEST_F(Uploads, RefusesMalformedUploads) {
    struct Case {
        const char* name;
        HttpResult result;
        int status;
    };
    std::vector<Case> cases;
    cases.push_back({"json body", http().post_json("/api/chat/upload", {{"file", "x"}}), 400});
    cases.push_back({"other field",
                     http().post_multipart("/api/chat/upload", "image", "a.png", kPng, "image/png"),
                     422});
    cases.push_back({"empty file",
                     http().post_multipart("/api/chat/upload", "file", "a.png", "", "image/png"),
                     422});
    cases.push_back(
        {"broken multipart",
         http().request("POST", "/api/chat/upload", "garbage", "multipart/form-data; boundary=zzz"),
         400});
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.status, c.status) << c.name << ": " << c.result.body;
        EXPECT_FALSE(c.result.detail().empty()) << c.name;
    }
}

TEST_F(Uploads, RefusesFilesOverFiftyMebibytes) {
    // One byte over the limit: 50 × 1024 × 1024 + 1 = 52428801 bytes.
    std::string big(50u * 1024u * 1024u + 1u, 'a');
    auto r = http().post_multipart("/api/chat/upload", "file", "big.bin", big,
                                   "application/octet-stream");
    EXPECT_EQ(r.status, 413) << r.body.substr(0, 200);
    // The refusal must come with this exact reason, and no uploads row may be written.
    EXPECT_EQ(r.detail(), "文件过大，单个文件不能超过 50 MB");
    auto st = db().query("SELECT COUNT(*) FROM uploads");
    st.step();
    EXPECT_EQ(st.int64(0), 0);
}

// Builds long names out of one multi-byte character for the length cases.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Counts the directory entries, or gives 0 when the folder was never created.
std::size_t stored_files(const std::filesystem::path& dir) {
    if (!std::filesystem::exists(dir)) return 0;
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

// Each "中" is 3 bytes in UTF-8. So 67 of them plus ".pdf" is 205 bytes yet kept whole, while 250
// characters are cut to 200. The cap therefore counts characters, not bytes.
TEST_F(Uploads, ChineseNamesAreCutByCharactersAndNothingIsLeftHalfWritten) {
    struct Case {
        std::string sent;
        std::string shown;
    };
    // The invalid bytes are replaced character by character, which leaves the rest of the name
    // intact.
    for (const Case& c :
         {Case{repeat("中", 67) + ".pdf", repeat("中", 67) + ".pdf"},
          Case{repeat("文", 250), repeat("文", 200)},
          // Bytes that are not UTF-8 are shown as replacement characters.
          Case{"bad\xff\xfename.pdf", "bad\uFFFD\uFFFDname.pdf"}}) {
        auto r = http().post_multipart("/api/chat/upload", "file", c.sent, kPdf, "application/pdf");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["file_name"], c.shown);
    }
    // A folder name of Chinese characters is refused with a readable answer.
    auto refused = http().post_multipart("/api/upload?folder=" + repeat("%E4%B8%AD", 14), "file",
                                         "a.png", kPng, "image/png", token_for("admin"));
    // The 14 percent-encoded characters come back decoded in the reason.
    EXPECT_EQ(refused.status, 422) << refused.body;
    EXPECT_EQ(refused.detail(), "不支持的上传目录：" + repeat("中", 14));

    // Every stored row has its file and every file its row.
    auto st = db().query("SELECT COUNT(*) FROM uploads WHERE folder = 'chat'");
    // The three name cases above are this test's only chat uploads. Three rows and three files
    // mean the refused folder upload left nothing on either side.
    st.step();
    EXPECT_EQ(st.int64(0), 3);
    EXPECT_EQ(stored_files(service().data_dir() / "uploads" / "chat"), 3u);
}

// None of these paths may return the stored bytes: an unknown hex name, encoded traversal at two
// depths, and the real file name under another folder.
TEST_F(Uploads, ServesOnlyFilesItStored) {
    auto r = http().post_multipart("/api/chat/upload", "file", "a.png", kPng, "image/png");
    std::string url = r.json()["url"];
    std::string base = service().base_url();
    // The last path reuses the stored name, so a match in the wrong folder is also refused.
    for (const std::string& path :
         std::vector<std::string>{"/uploads/chat/0123456789abcdef0123456789abcdef.png",
                                  "/uploads/chat/..%2F..%2Fyanchu.db", "/uploads/..%2Fyanchu.db",
                                  "/uploads/avatar/" + url.substr(url.rfind('/') + 1)}) {
        auto served = http().get(base + path);
        // libsoup itself refuses encoded dot segments with 400.
        EXPECT_TRUE(served.status == 404 || served.status == 400) << path << " " << served.status;
        EXPECT_NE(served.body, kPng) << path;
    }
}

} // namespace
} // namespace yanchu::test
