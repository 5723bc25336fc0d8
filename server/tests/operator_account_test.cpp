// yanchu-server --add-operator: the first account of a service set up without the demo data.
#include "service_fixture.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace yanchu::test {
namespace {

// Runs `yanchu-server --data-dir <dir> --add-operator <name>` with `stdin_text` as its input and
// answers its exit status.
int add_operator(const std::filesystem::path& dir, const std::string& name,
                 const std::string& stdin_text) {
    // Each argument is wrapped in single quotes so a name with a space, such as "ops one", reaches
    // the server as one argument. Output is discarded, so only the exit status is checked.
    std::string command = std::string("'") + built_server_binary() + "' --data-dir '" +
                          dir.string() + "' --add-operator '" + name + "' >/dev/null 2>&1";
    // Mode "w" gives a pipe to the child's standard input; a null result means the command could
    // not be started, reported as -1.
    FILE* in = popen(command.c_str(), "w");
    if (!in) return -1;
    std::fputs(stdin_text.c_str(), in);
    // pclose closes the pipe, which ends the child's input, then waits for the child and returns
    // its wait status.
    int status = pclose(in);
    // Only a normal exit yields its code; a child ended by a signal reads as -1, like a failed
    // start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One refused case: `name` becomes the test's name suffix. The password keeps its trailing newline
// as the line the server reads, and an empty password closes the input with nothing sent.
struct Refused {
    const char* name;
    const char* username;
    const char* password;
};

class AddOperator : public ::testing::Test {
  protected:
    // Each test gets a fresh directory, so the service starts with only the accounts add_operator
    // wrote there.
    void SetUp() override { dir_ = make_temp_dir("operator"); }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing in TearDown.
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
};

TEST_F(AddOperator, AnEmptyServiceGetsAnOperatorWhoSignsInToThePlatform) {
    ASSERT_EQ(add_operator(dir_, "ops_lead", "Tr1cky pass\n"), 0);
    // The same name in another case is the same account.
    EXPECT_EQ(add_operator(dir_, "OPS_LEAD", "another-pass\n"), 1);

    // The service starts only after both add_operator runs, so it reads the account they wrote.
    ServiceProcess service(dir_);
    service.start();
    HttpClient http(service.base_url());
    auto signed_in = http.post_json("/api/login", {{"username", "ops_lead"}, {"password", "Tr1cky pass"}});
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    EXPECT_EQ(signed_in.json()["role"], "superadmin") << signed_in.body;
    // The 400 shows the second run changed nothing: the account still has the first password.
    EXPECT_EQ(http.post_json("/api/login", {{"username", "OPS_LEAD"}, {"password", "another-pass"}})
                  .status,
              400);
}

class RefusedOperator : public AddOperator, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedOperator, IsNotCreated) {
    const Refused& r = GetParam();
    // Exit code 1, the same code the duplicate name got.
    EXPECT_EQ(add_operator(dir_, r.username, r.password), 1);
    ServiceProcess service(dir_);
    service.start();
    HttpClient http(service.base_url());
    EXPECT_EQ(http.post_json("/api/login", {{"username", r.username}, {"password", "whatever1"}})
                  .status,
              400);
}

// The username "ops_with_a_name_far_longer_than_32" is 34 characters long and "12345" is 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOperator,
    ::testing::Values(Refused{"short_password", "ops_one", "12345\n"},
                      Refused{"no_password", "ops_two", ""},
                      Refused{"long_name", "ops_with_a_name_far_longer_than_32", "long-enough\n"},
                      Refused{"odd_character", "ops one", "long-enough\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace yanchu::test
