// The real `update` program on a private X display, watched over the
// accessibility bus: its boxes for a missing or undecodable parameter, and
// with a good one its progress, the wait for the running version, and the
// start of the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "function/package_fixture.h"
#include "function/update_jobs.h"
#include "platform/process.h"
#include "support/desktop_session.h"
#include "support/test_deployment.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::DesktopSession;

constexpr int kGenerous = 30000;
const std::string kUpdater = ORVANE_BIN_DIR "/update";

using test::ReadAll;

class UpdateProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // A small screen: the window sits in its middle, and a picture of
        // it is a picture of the updater.
        desktop_ = std::make_unique<DesktopSession>(DesktopSession::Options{.width = 380, .height = 120});
        if (!desktop_->Start()) GTEST_SKIP() << "no desktop session: " << desktop_->SkipReason();
        // The test's keys instead of the development ones; the updater asks
        // no service, so no bootstrap address is needed.
        deployment_ = folder_.File("deployment.json");
        std::ofstream(deployment_) << test::TestDeploymentJson(
            "", test::kTestServiceKey, test::kTestDomainKey,
            test::TestKeys::Publisher().public_base64());
        setenv("ORVANE_DEPLOYMENT_FILE", deployment_.c_str(), 1);
        setenv("ORVANE_TEST_MARKER", folder_.File("program.marker").c_str(), 1);
    }
    void TearDown() override {
        if (HasFailure() && desktop_ != nullptr) {
            const std::string shot = ::testing::TempDir() + "update_program_failure.png";
            if (desktop_->Screenshot(shot)) std::printf("screen at failure: %s\n", shot.c_str());
        }
        unsetenv("ORVANE_DEPLOYMENT_FILE");
        unsetenv("ORVANE_TEST_MARKER");
    }

    test::CommandResult Atspi(std::initializer_list<std::string> args) {
        std::vector<std::string> argv = {DesktopSession::AtspiScript(), "--timeout", "20"};
        argv.insert(argv.end(), args);
        return desktop_->Run(argv, kGenerous);
    }

    test::TempFolder folder_;
    std::string deployment_;
    std::unique_ptr<DesktopSession> desktop_;
};

TEST_F(UpdateProgram, AMissingOrUndecodableParameterShowsItsBoxAndEnds) {
    const struct {
        std::vector<std::string> argv;
        const char* box;
    } cases[] = {
        {{kUpdater}, "参数错误"},
        {{kUpdater, "not-a-parameter"}, "参数解密错误"},
        // Base64, but nothing the service key deciphers.
        {{kUpdater, "QUJDREVGR0hJSktMTU5PUA=="}, "参数解密错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        auto program = desktop_->Launch(c.argv);
        ASSERT_NE(program, nullptr);
        const test::CommandResult dump = Atspi({"dump", "update"});
        ASSERT_EQ(dump.exit_code, 0) << dump.output << dump.errors;
        EXPECT_NE(dump.output.find(c.box), std::string::npos) << dump.output;
        EXPECT_NE(dump.output.find("Error"), std::string::npos) << dump.output;
        // Only the box: no updater window was made.
        EXPECT_EQ(dump.output.find("初始化..."), std::string::npos) << dump.output;
        const test::CommandResult pressed = Atspi({"press-name", "update", "OK"});
        ASSERT_EQ(pressed.exit_code, 0) << pressed.output << pressed.errors;
        EXPECT_EQ(program->Wait(kGenerous), 0) << program->Output();
    }
}

// The whole hand-over: the running version is a real program of the
// installed folder, so the updater waits for it; then it switches over and
// starts the new version's program.
TEST_F(UpdateProgram, AGoodParameterShowsProgressAndStartsTheNamedProgram) {
    const std::string app = folder_.File("app");
    fs::create_directories(app + "/bin");
    fs::copy_file("/bin/sleep", app + "/bin/start");
    std::ofstream(app + "/data.txt") << "old version";
    const std::optional<pid_t> old_version = platform::StartProgram({app + "/bin/start", "120"});
    ASSERT_TRUE(old_version.has_value());

    const std::string archive = folder_.File("orvane_13.tar");
    test::WritePackage(archive, test::PackageItems(test::Manifest("13")));
    const std::string parameter = function::EncodeUpdateParameter(
        {archive, app, app + "/bin/start"}, test::kTestServiceKey);
    auto program = desktop_->Launch({kUpdater, parameter});
    ASSERT_NE(program, nullptr);

    // Unpacked, and waiting for the running version to end.
    test::CommandResult status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        status = Atspi({"find", "update", "@ID_Text_UpdateStatus"});
    } while (status.output.find("正在等待旧版本退出") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline);
    ASSERT_NE(status.output.find("正在等待旧版本退出"), std::string::npos)
        << status.output << program->Output();
    const test::CommandResult percent = Atspi({"find", "update", "@ID_Text_UpdatePercent"});
    EXPECT_NE(percent.output.find("\"name\": \"99\""), std::string::npos) << percent.output;
    EXPECT_EQ(ReadAll(app + "/data.txt"), "old version");
    if (const char* shots = std::getenv("ORVANE_SCREENSHOT_DIR")) {
        EXPECT_TRUE(desktop_->Screenshot(std::string(shots) + "/update.png"));
    }

    ASSERT_EQ(kill(*old_version, SIGTERM), 0);
    EXPECT_EQ(program->Wait(kGenerous), 0) << program->Output();
    EXPECT_NE(program->Output().find("安装zip文件解压成功"), std::string::npos) << program->Output();
    EXPECT_TRUE(test::WaitForFile(folder_.File("program.marker"), std::chrono::seconds(30)));
    EXPECT_EQ(ReadAll(folder_.File("program.marker")), app + "/bin\n");
    EXPECT_EQ(ReadAll(app + "/data.txt"), "new version");
}

}  // namespace
}  // namespace orvane
