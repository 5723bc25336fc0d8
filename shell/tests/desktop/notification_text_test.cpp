// Customer text on its way into a notification body that the server may read as markup.
#include "core/notification_text.hpp"

#include <gtest/gtest.h>

namespace yanchu {
namespace {

struct EscapeCase {
    const char* text;
    const char* body;
};

class NotificationMarkup : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(NotificationMarkup, ShowsTheTextAsTyped) {
    EXPECT_EQ(escape_notification_markup(GetParam().text), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    CustomerText, NotificationMarkup,
    ::testing::Values(
        EscapeCase{"", ""}, EscapeCase{"您好，订单到了吗？", "您好，订单到了吗？"},
        EscapeCase{"<b>急</b>", "&lt;b&gt;急&lt;/b&gt;"},
        EscapeCase{R"(<a href="https://x.test">点我</a>)",
                   "&lt;a href=&quot;https://x.test&quot;&gt;点我&lt;/a&gt;"},
        EscapeCase{"<img src='x'>", "&lt;img src=&#39;x&#39;&gt;"},
        // An entity the customer typed stays visible instead of turning into its character,
        // and is escaped once, not twice over.
        EscapeCase{"&amp; &lt; &#60;", "&amp;amp; &amp;lt; &amp;#60;"},
        EscapeCase{"A&B", "A&amp;B"},
        // Multi-byte characters and line breaks pass byte for byte.
        EscapeCase{"第一行\n第二行 😀", "第一行\n第二行 😀"}));

} // namespace
} // namespace yanchu
