// Answers the client cannot use, served by the stand-in service: each one is
// a failure with its log line, never a crash, and the client goes on.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/log.h"
#include "core/settings.h"
#include "service/client_configuration.h"
#include "service/service_call.h"
#include "support/recording_view.h"
#include "support/test_deployment.h"
#include "support/stand_in_service.h"
#include "support/stand_in_control.h"

namespace orvane {
namespace {

class BadAnswersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array, not
        // a string literal.
        char pattern[] = "/tmp/orvane_bad_XXXXXX";
        folder_ = mkdtemp(pattern);
        // The client's log is written into the temporary folder, where Log() reads it back.
        SetLogFolder(folder_);
        Settings::Instance().Reset();
        std::string error;
        service_ = test::StartStandInService(error);
        ASSERT_NE(service_, nullptr) << error;
        test::InstallTestDeployment({service_->bootstrap_address()});
        // The service address must be resolved through the bootstrap address before any service
        // call can be made.
        ASSERT_TRUE(ResolveServiceAddress());
    }
    void TearDown() override {
        service_->Stop();
        SetLogFolder("");
        Settings::Instance().Reset();
        std::filesystem::remove_all(folder_);
    }

    void Scenario(const std::string& json) {
        test::StandInControl(service_->base_url()).Scenario(json);
    }
    std::string Log() {
        // Pending events are handled before the log file is read, so lines they write are
        // included.
        view_.Pump();
        std::ifstream in(folder_ + "/client.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string folder_;
    std::unique_ptr<devservice::DevService> service_;
    test::RecordingView view_;
};

TEST_F(BadAnswersTest, EachUnusableAnswerFailsWithItsLogLine) {
    const std::string path = "/api/msg/get_announcement";
    struct Case {
        const char* fail;
        std::string log_line;  // what the client's log must then hold
    };
    const Case cases[] = {
        {"not_json", "接口--/api/msg/get_announcementresponse 为空"},
        {"no_response", "接口--/api/msg/get_announcementresponse 为空"},
        {"empty_response", "接口--/api/msg/get_announcementresponse 为空"},
        {"undecipherable", "接口--/api/msg/get_announcement解析出错"},
        {"inner_not_json", "接口--/api/msg/get_announcement解析出错"},
        {"close", service_->base_url() + path + "    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        // Each case sets the fail rule for the path alone, replacing the one of the previous case.
        Scenario(R"({"paths": {")" + path + R"(": {"fail": ")" + c.fail + R"("}}})");
        Json::Value data;
        std::string error;
        EXPECT_FALSE(CallServiceSync(path, {}, data, error));
        EXPECT_NE(Log().find(c.log_line), std::string::npos) << Log();
        // LoadNotice goes through the same path and must fail in the same way.
        EXPECT_FALSE(LoadNotice());
    }
    // A refusal is a delivered answer that the caller judges.
    Scenario(R"({"paths": {")" + path + R"(": {"fail": "refuse", "ret": 7, "msg": "不行"}}})");
    Json::Value data;
    std::string error;
    EXPECT_FALSE(CallServiceSync(path, {}, data, error));
    // A refusal's message is passed to the caller in the error text instead of being treated as an
    // unreadable answer.
    EXPECT_EQ(error, "接口--" + path + "请求URL失败 ！  msg:不行");

    // And once the service answers properly again, so does the client.
    Scenario(R"({"paths": {")" + path + R"(": null}})");
    EXPECT_TRUE(LoadNotice());
}

TEST_F(BadAnswersTest, BrokenBootstrapPayloadsFailWithoutCrashing) {
    for (const char* kind : {"odd_length", "no_end_marker", "no_markers"}) {
        SCOPED_TRACE(kind);
        Scenario(std::string(R"({"bootstrap": ")") + kind + R"("})");
        // The address is cleared before each try, so an empty address afterwards shows the failed
        // resolve did not store anything.
        Settings::Instance().set_service_address("");
        EXPECT_FALSE(ResolveServiceAddress());
        EXPECT_EQ(Settings::Instance().service_address(), "");
    }
}

}  // namespace
}  // namespace orvane
