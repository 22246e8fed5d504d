// The whole update on a private X display: the real client, installed in a
// folder of its own, is told to update by the stand-in; it downloads the
// signed package through the function library, starts `update` and closes;
// the updater waits for it, installs the package over the folder and starts
// the new version's program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "function/package_fixture.h"
#include "support/desktop_session.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"
#include "devservice/dev_service.h"
#include "support/test_deployment.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test::DesktopSession;

constexpr int kGenerous = 60000;

using test::ReadAll;

class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        desktop_ = std::make_unique<DesktopSession>();
        if (!desktop_->Start()) GTEST_SKIP() << "no desktop session: " << desktop_->SkipReason();

        fs::create_directories(folder_.File("served"));
        std::string error;
        service_ = test::StartStandInService(error, test::kTestServiceKey, test::kTestDomainKey,
                                             folder_.File("served"));
        ASSERT_NE(service_, nullptr) << error;
        test::StandInControl(service_->base_url())
            .Scenario(std::string(R"({"update_code": "1", "update_force": "true"})"));

        // The client as an installation of its own: programs copied (a link
        // would make the build folder the program folder), resources too.
        app_ = folder_.File("app");
        fs::create_directories(app_);
        const fs::path bin(ORVANE_BIN_DIR);
        for (const char* file : {"orvane-client", "update", "libfunction.so"}) {
            fs::copy_file(bin / file, fs::path(app_) / file);
        }
        for (const char* tree : {"orvane", "resources"}) {
            fs::copy(bin / tree, fs::path(app_) / tree, fs::copy_options::recursive);
        }
        std::ofstream(app_ + "/deployment.json")
            << test::TestDeploymentJson(service_->bootstrap_address(), test::kTestServiceKey,
                                        test::kTestDomainKey,
                                        test::TestKeys::Publisher().public_base64());

        runtime_ = folder_.File("run");
        fs::create_directory(runtime_);
        chmod(runtime_.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("ORVANE_TEST_MARKER", folder_.File("program.marker").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("ORVANE_TEST_MARKER");
        if (service_) service_->Stop();
    }

    test::TempFolder folder_;
    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<devservice::DevService> service_;
    std::string app_;
    std::string runtime_;
};

TEST_F(HandOver, AForcedUpdateEndsTheClientAndStartsTheNewVersion) {
    // The stand-in's update answer names /download/orvane_13.zip.
    test::WritePackage(folder_.File("served/orvane_13.zip"),
                       test::PackageItems(test::Manifest("13")));
    auto client = desktop_->Launch({app_ + "/orvane-client"});
    ASSERT_NE(client, nullptr);

    // The download's progress reaches the start screen, then the success
    // ends the client by itself.
    EXPECT_TRUE(client->WaitForOutput("内容:新版本下载完成，正在更新", kGenerous))
        << client->Output();
    EXPECT_EQ(client->Wait(kGenerous), 0) << client->Output();
    ASSERT_TRUE(test::WaitForFile(folder_.File("program.marker"), std::chrono::seconds(60)))
        << client->Output();
    EXPECT_EQ(ReadAll(folder_.File("program.marker")), app_ + "/bin\n");
    EXPECT_EQ(ReadAll(app_ + "/data.txt"), "new version");
    EXPECT_NE(ReadAll(app_ + "/manifest.json").find("\"13\""), std::string::npos);
    // The old version went once the new one had started.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (test::Names(folder_.path()).size() > 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(test::Names(folder_.path()),
              (std::vector<std::string>{"app", "program.marker", "run", "served"}));
}

}  // namespace
}  // namespace orvane
