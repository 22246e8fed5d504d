// The library's update jobs against the stand-in service: a signed package
// is downloaded, checked and handed to the updater (ordinal 4), then unpacked
// over the installed folder and its program started (ordinal 5). Refusals
// report outcome 1 with their text, start nothing and change nothing.
#include "function/update_jobs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/ticket_cipher.h"
#include "function/package_fixture.h"
#include "function/progress_report.h"
#include "function/recording_host.h"
#include "platform/text.h"
#include "support/json_parse.h"
#include "support/stand_in_control.h"
#include "support/stand_in_service.h"

namespace orvane::function {
namespace {

namespace fs = std::filesystem;
using test::Manifest;
using test::PackageItems;
using test::ReadAll;
using test::TestKeys;

// The address of this variable serves only as an opaque window handle; the recording host stores
// it and compares it with closed windows, so its value never matters.
int g_window = 0;
void* const kWindow = &g_window;

// Truncates before writing, so a rewrite replaces the whole file; Change relies on this to put
// edited package bytes back in place.
void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A started program writes its marker a while after the job's end.
bool WaitForFile(const std::string& path) {
    // Gives up after 30 seconds and returns false, so callers that ASSERT on it fail instead of
    // hanging.
    return test::WaitForFile(path, std::chrono::seconds(30));
}

// Each test gets a fresh temporary root holding the served folder, an installed app folder, an
// updater script and a context pointed at all of them, plus a running service and its control.
class UpdateJobs : public ::testing::Test {
public:
    void SetUp() override {
        fs::create_directories(root_.File("served"));
        std::string error;
        // The service serves files from root/served; if it cannot start, the ASSERT ends SetUp and
        // TearDown only stops a service that exists.
        service_ = test::StartStandInService(error, test::kTestServiceKey, test::kTestDomainKey,
                                             root_.File("served"));
        ASSERT_NE(service_, nullptr) << error;
        control_ = std::make_unique<test::StandInControl>(service_->base_url());

        app_ = root_.File("app");
        fs::create_directories(app_ + "/bin");
        WriteAll(app_ + "/data.txt", "old version");
        WriteAll(app_ + "/bin/start", test::kMarkerProgram);
        fs::permissions(app_ + "/bin/start", fs::perms(0755));
        // Taken once the app folder is fully built, so any change a refused job makes shows up as
        // a difference from this map.
        before_ = test::Snapshot(app_);

        // The updater double notes the parameter it was started with.
        updater_ = root_.File("updater");
        // printf '%s' writes the first argument with no newline added, so ReadAll later returns
        // the exact parameter the updater received.
        WriteAll(updater_, "#!/bin/sh\nprintf '%s' \"$1\" > \"$ORVANE_TEST_UPDATER_MARKER\"\n");
        fs::permissions(updater_, fs::perms(0755));
        // Both marker paths reach the started scripts through the environment, so they are set
        // before any job runs; TearDown unsets them.
        setenv("ORVANE_TEST_UPDATER_MARKER", root_.File("updater.marker").c_str(), 1);
        setenv("ORVANE_TEST_MARKER", root_.File("program.marker").c_str(), 1);

        context_.public_key = TestKeys::Publisher().public_base64();
        context_.service_key = test::kTestServiceKey;
        // Running version 12 makes a manifest of 13 newer and a manifest of 12 a NotNewer refusal.
        context_.running_version = "12";
        context_.program_folder = app_;
        context_.download_folder = root_.File("downloads");
        context_.updater = updater_;
        // Keeps the pause between download attempts short so the retry cases finish quickly.
        context_.retry_pause = std::chrono::milliseconds(10);
        FreshHost();
    }

    // A new recording of reports.
    void FreshHost() {
        // The old host is reset before the new one is made: its destructor clears the shared
        // current pointer, which would otherwise undo the new host's constructor and drop every
        // later report.
        AttachHost(nullptr);
        host_.reset();
        host_ = std::make_unique<test::RecordingHost>();
        AttachHost(host_->host());
    }

    // The host is detached first so that no late report lands in a host the fixture is about to
    // destroy.
    void TearDown() override {
        AttachHost(nullptr);
        unsetenv("ORVANE_TEST_UPDATER_MARKER");
        unsetenv("ORVANE_TEST_MARKER");
        if (service_) service_->Stop();
    }

    // Puts a package under /download/ and returns its address.
    std::string Serve(const std::string& name, const std::vector<test::ArchiveItem>& items,
                      const TestKeys* signer = &TestKeys::Publisher()) {
        // With a null signer the package is written unsigned, which is how the Unsigned case is
        // served.
        test::WritePackage(root_.File("served/" + name), items, signer);
        return service_->base_url() + "/download/" + name;
    }

    // Starts the job and then waits up to the default 60 seconds for a success or failure report;
    // End returns outcome -1 when none came, so the outcome checks fail rather than block.
    test::PostedReport Download(const std::string& address) {
        RunUpdateDownload(kWindow, address, context_);
        EXPECT_TRUE(host_->WaitForEnd());
        return host_->End();
    }

    // Declared first so it is destroyed last, after the service and host that use files inside it.
    test::TempFolder root_;
    std::unique_ptr<devservice::DevService> service_;
    std::unique_ptr<test::StandInControl> control_;
    std::unique_ptr<test::RecordingHost> host_;
    UpdateContext context_;
    std::string app_;
    std::string updater_;
    // Relative file path to file content for the app folder, compared whole against later
    // snapshots.
    std::map<std::string, std::string> before_;
};

TEST_F(UpdateJobs, ASignedPackageIsDownloadedCheckedInstalledAndStarted) {
    // The served name is what ends up in the description's UnZip path under the download folder.
    const std::string address = Serve("orvane_13.tar", PackageItems(Manifest("13")));
    const test::PostedReport downloaded = Download(address);
    EXPECT_EQ(downloaded.outcome, kOutcomeSuccess) << downloaded.text;
    EXPECT_EQ(downloaded.stage, kStageArchiveDownload);
    // Progress came before the end, as numbers that only grow.
    int working = 0, last = -1;
    for (const test::PostedReport& report : host_->Reports()) {
        // rfind(prefix, 0) == 0 is a starts-with test; only working reports of the download text
        // are counted, and other reports are skipped.
        if (report.outcome != kOutcomeWorking || report.text.rfind("正在下载新版本 ", 0) != 0) {
            continue;
        }
        ++working;
        EXPECT_GE(report.value, last);
        last = report.value;
    }
    EXPECT_GT(working, 0);
    // Progress must reach exactly 100 before the end report, and no value may drop below the
    // previous one.
    EXPECT_EQ(last, 100);

    // The updater got the description, in the form ordinals 7 and 3 decode.
    ASSERT_TRUE(WaitForFile(root_.File("updater.marker")));
    const std::string parameter = ReadAll(root_.File("updater.marker"));
    // ParameterText takes the text out of the updater's argument; the service key then deciphers
    // it into the JSON description.
    const std::string text = ParameterText(platform::Utf8ToUtf16(parameter));
    ASSERT_FALSE(text.empty()) << parameter;
    const Json::Value description =
        test::ParseJson(TicketCipher(test::kTestServiceKey).Decipher(text));
    EXPECT_EQ(description["UnZip"].asString(), context_.download_folder + "/orvane_13.tar");
    EXPECT_EQ(description["UnPack"].asString(), app_);
    EXPECT_EQ(description["Zip_Run"].asString(), app_ + "/bin/start");
    // Until the updater has unpacked it, the installed version stays.
    EXPECT_EQ(test::Snapshot(app_), before_);

    FreshHost();
    // The fields are, in order, the program to start, a download address (empty here, so nothing
    // is fetched), the archive and the folder to replace.
    UnpackJob job{description["Zip_Run"].asString(), "", description["UnZip"].asString(),
                  description["UnPack"].asString()};
    RunPackageUnpack(kWindow, job, context_);
    ASSERT_TRUE(host_->WaitForEnd());
    const test::PostedReport unpacked = host_->End();
    EXPECT_EQ(unpacked.outcome, kOutcomeSuccess) << unpacked.text;
    EXPECT_EQ(unpacked.stage, kStageArchiveExtract);
    EXPECT_EQ(unpacked.value, 100);
    // The new version's program ran in its folder.
    ASSERT_TRUE(WaitForFile(root_.File("program.marker")));
    // The marker holds the app's bin folder and a newline, which shows the new start program ran
    // with that folder as its working folder.
    EXPECT_EQ(ReadAll(root_.File("program.marker")), app_ + "/bin\n");
    EXPECT_EQ(test::Snapshot(app_).at("data.txt"), "new version");
    // The old version and the download are gone; nothing else was left.
    EXPECT_EQ(test::Names(root_.path()),
              (std::vector<std::string>{"app", "downloads", "program.marker", "served", "updater",
                                        "updater.marker"}));
    // The download folder itself stays but must be empty once the archive has been unpacked.
    EXPECT_TRUE(test::Names(context_.download_folder).empty());
}

// One refusal case: the name becomes the test's suffix, serve may change the fixture before
// returning the address, and code is the value the end report must carry.
struct DownloadRefusal {
    const char* name;
    // Serves what the case needs and returns the address.
    std::function<std::string(UpdateJobs&)> serve;
    int code;
};

// Derives from the fixture so each case's serve function can reach its root, context, service and
// snapshot.
class RefusedDownload : public UpdateJobs,
                        public ::testing::WithParamInterface<DownloadRefusal> {};

// Reads the whole file, lets the callback edit the bytes in memory and writes them back over the
// file.
void Change(const std::string& path, const std::function<void(std::string&)>& change) {
    std::string bytes = ReadAll(path);
    change(bytes);
    WriteAll(path, bytes);
}

const DownloadRefusal kDownloadRefusals[] = {
    {"Unsigned",
     [](UpdateJobs& t) { return t.Serve("p.tar", PackageItems(Manifest("13")), nullptr); },
     kPackageUnsigned},
    {"SignedWithAnotherKey",
     [](UpdateJobs& t) {
         // A package signed by a key other than the context's public key.
         return t.Serve("p.tar", PackageItems(Manifest("13")), &TestKeys::Stranger());
     },
     kPackageOtherKey},
    {"Tampered",
     [](UpdateJobs& t) {
         const std::string address = t.Serve("p.tar", PackageItems(Manifest("13")));
         // Flips the lowest bit of the byte a quarter of the way in, e.g. byte 2560 of a
         // 10240-byte file, after the package was signed.
         Change(t.root_.File("served/p.tar"), [](std::string& b) { b[b.size() / 4] ^= 1; });
         return address;
     },
     kPackageSignatureInvalid},
    {"Truncated",
     [](UpdateJobs& t) {
         const std::string address = t.Serve("p.tar", PackageItems(Manifest("13")));
         // Keeps only the first half of the served file.
         Change(t.root_.File("served/p.tar"), [](std::string& b) { b.resize(b.size() / 2); });
         return address;
     },
     kPackageTruncated},
    {"NotNewer",
     [](UpdateJobs& t) { return t.Serve("p.tar", PackageItems(Manifest("12"))); },
     kPackageNotNewer},
    {"LargerThanItsLimit",
     [](UpdateJobs& t) {
         // The limit of 4096 bytes is set on the context before serving a package that carries
         // 20000 extra bytes.
         t.context_.max_package_bytes = 4096;
         return t.Serve("p.tar", PackageItems(Manifest("13"), std::string(20000, 'x')));
     },
     kPackageTooLarge},
    {"NotThere", [](UpdateJobs& t) { return t.service_->base_url() + "/download/none.tar"; },
     kPackageDownloadFailed},
    {"NotAWebAddress", [](UpdateJobs& t) { return "file://" + t.root_.File("served/p.tar"); },
     kPackageDownloadFailed},
    {"FolderOfThePackageManager",
     [](UpdateJobs& t) {
         // The package manager marker is written before the snapshot is retaken, so the marker
         // itself belongs to the state that must stay unchanged.
         WriteAll(t.app_ + "/installed-by-package", "deb\n");
         t.before_ = test::Snapshot(t.app_);
         return t.Serve("p.tar", PackageItems(Manifest("13")));
     },
     kPackageManaged},
};

TEST_P(RefusedDownload, ReportsItsTextAndStartsNothing) {
    const DownloadRefusal& refusal = GetParam();
    // serve runs before the download starts, so its changes to the context apply to this job.
    const test::PostedReport end = Download(refusal.serve(*this));
    EXPECT_EQ(end.outcome, kOutcomeFailure);
    EXPECT_EQ(end.stage, kStageArchiveDownload);
    EXPECT_EQ(end.value, refusal.code) << end.text;
    // The end text must begin with the fixed text for the expected code; anything after it is
    // free.
    EXPECT_EQ(end.text.rfind(PackageCodeText(refusal.code), 0), 0u) << end.text;
    EXPECT_FALSE(fs::exists(root_.File("updater.marker")));
    EXPECT_EQ(test::Snapshot(app_), before_);
    // A refused package is not kept for a later start.
    if (fs::exists(context_.download_folder)) {
        EXPECT_TRUE(test::Names(context_.download_folder).empty());
    }
}

// Each instantiated test is named after its case, e.g.
// Packages/RefusedDownload.ReportsItsTextAndStartsNothing/Unsigned.
INSTANTIATE_TEST_SUITE_P(Packages, RefusedDownload, ::testing::ValuesIn(kDownloadRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateJobs, ADownloadCutOffHalfwayFailsAndARetryTakesItUp) {
    const std::string address =
        Serve("orvane_13.tar", PackageItems(Manifest("13"), std::string(300000, 'p')));
    // Every request for this path is cut off, so both of the job's two attempts fail and the job
    // ends with the cut code.
    control_->Scenario(std::string(R"({"paths": {"/download/orvane_13.tar": {"fail": "cut"}}})"));
    context_.download_attempts = 2;
    const test::PostedReport cut = Download(address);
    EXPECT_EQ(cut.outcome, kOutcomeFailure);
    EXPECT_EQ(cut.value, kPackageDownloadCut) << cut.text;
    EXPECT_EQ(cut.text, "更新包下载中断");
    EXPECT_FALSE(fs::exists(root_.File("updater.marker")));
    // What came is kept for the next try.
    const std::string part = context_.download_folder + "/orvane_13.tar.part";
    ASSERT_TRUE(fs::exists(part));
    const auto held = fs::file_size(part);
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, fs::file_size(root_.File("served/orvane_13.tar")));

    // A null entry clears the path's scenario, so the next request is served in full.
    control_->Scenario(std::string(R"({"paths": {"/download/orvane_13.tar": null}})"));
    FreshHost();
    const test::PostedReport retried = Download(address);
    EXPECT_EQ(retried.outcome, kOutcomeSuccess) << retried.text;
    ASSERT_TRUE(WaitForFile(root_.File("updater.marker")));
    // The retry asked only for the rest.
    const Json::Value requests = control_->Requests("/download/orvane_13.tar");
    // At least two cut attempts and the retry were made; the last request must resume at the kept
    // size, e.g. bytes=150000- when 150000 bytes were held.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[requests.size() - 1]["headers"]["range"].asString(),
              "bytes=" + std::to_string(held) + "-");
    EXPECT_EQ(ReadAll(context_.download_folder + "/orvane_13.tar"),
              ReadAll(root_.File("served/orvane_13.tar")));
}

TEST_F(UpdateJobs, OneCutIsTakenUpWithinTheSameJob) {
    const std::string address =
        Serve("orvane_13.tar", PackageItems(Manifest("13"), std::string(300000, 'q')));
    // Only the first request is cut; the job's own next attempt resumes with a range and succeeds,
    // giving exactly two requests.
    control_->Scenario(std::string(R"({"paths": {"/download/orvane_13.tar": {"fail": "cut", "fail_first": 1}}})"));
    const test::PostedReport end = Download(address);
    EXPECT_EQ(end.outcome, kOutcomeSuccess) << end.text;
    const Json::Value requests = control_->Requests("/download/orvane_13.tar");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["outcome"].asString(), "cut");
    EXPECT_FALSE(requests[1]["headers"]["range"].asString().empty());
}

TEST_F(UpdateJobs, UnpackingRefusesAProgramThePackageDoesNotName) {
    const std::string address = Serve("orvane_13.tar", PackageItems(Manifest("13")));
    std::string archive;
    // Downloads with the job's own function so the unpack job below starts from a local archive
    // and no address.
    ASSERT_TRUE(DownloadPackage(kWindow, address, context_.download_folder, context_, {}, archive)
                    .ok());
    FreshHost();
    // A system program and a data file of the app are both outside what the package names; a fresh
    // host per round makes End read only that round's report.
    for (const std::string& program : {std::string("/usr/bin/id"), app_ + "/data.txt"}) {
        SCOPED_TRACE(program);
        RunPackageUnpack(kWindow, UnpackJob{program, "", archive, app_}, context_);
        ASSERT_TRUE(host_->WaitForEnd());
        const test::PostedReport end = host_->End();
        EXPECT_EQ(end.outcome, kOutcomeFailure);
        EXPECT_EQ(end.stage, kStageArchiveExtract);
        EXPECT_EQ(end.value, kPackageBadManifest) << end.text;
        EXPECT_EQ(test::Snapshot(app_), before_);
        FreshHost();
    }
    EXPECT_FALSE(fs::exists(root_.File("program.marker")));
}

TEST_F(UpdateJobs, UnpackingLeavesAFolderOfThePackageManagerAlone) {
    const std::string address = Serve("orvane_13.tar", PackageItems(Manifest("13")));
    std::string archive;
    ASSERT_TRUE(DownloadPackage(kWindow, address, context_.download_folder, context_, {}, archive)
                    .ok());
    // The marker is added after the download, so only the unpacking step can be what refuses.
    WriteAll(app_ + "/installed-by-package", "deb\n");
    before_ = test::Snapshot(app_);
    RunPackageUnpack(kWindow, UnpackJob{"", "", archive, app_}, context_);
    ASSERT_TRUE(host_->WaitForEnd());
    EXPECT_EQ(host_->End().value, kPackageManaged) << host_->End().text;
    EXPECT_EQ(host_->End().outcome, kOutcomeFailure);
    EXPECT_EQ(test::Snapshot(app_), before_);
    EXPECT_FALSE(fs::exists(root_.File("program.marker")));
}

// An updater that pkexec raised to root replaces the folder it lives in and
// no other one its parameter might name.
TEST_F(UpdateJobs, AnElevatedUpdaterReplacesOnlyItsOwnFolder) {
    const std::string address = Serve("orvane_13.tar", PackageItems(Manifest("13")));
    std::string archive;
    ASSERT_TRUE(DownloadPackage(kWindow, address, context_.download_folder, context_, {}, archive)
                    .ok());
    const std::string other = root_.File("other");
    fs::copy(app_, other, fs::copy_options::recursive);
    {
        // With PKEXEC_UID set to 0, the copied folder is not the updater's own and is refused with
        // a write failure, and it stays equal to the original snapshot.
        const platform::test::ScopedEnv raised("PKEXEC_UID", "0");
        RunPackageUnpack(kWindow, UnpackJob{"", "", archive, other}, context_);
        ASSERT_TRUE(host_->WaitForEnd());
        EXPECT_EQ(host_->End().value, kPackageWriteFailed) << host_->End().text;
        EXPECT_EQ(test::Snapshot(other), before_);

        FreshHost();
        // A trailing slash still names the updater's own folder; the job starts inside the scope,
        // and its end is awaited after the variable is restored.
        RunPackageUnpack(kWindow, UnpackJob{"", "", archive, app_ + "/"}, context_);
    }
    ASSERT_TRUE(host_->WaitForEnd());
    EXPECT_EQ(host_->End().outcome, kOutcomeSuccess) << host_->End().text;
    EXPECT_EQ(test::Snapshot(app_).at("data.txt"), "new version");
}

TEST_F(UpdateJobs, UnpackingWithAnAddressDownloadsFirst) {
    const std::string address = Serve("orvane_13.tar", PackageItems(Manifest("13")));
    // With an address and no archive the job downloads first, then unpacks.
    RunPackageUnpack(kWindow, UnpackJob{"", address, "", app_}, context_);
    ASSERT_TRUE(host_->WaitForEnd());
    const std::vector<test::PostedReport> reports = host_->Reports();
    // Outcome 0 for the download, then for the unpacking.
    std::vector<std::pair<int, int>> ends;
    for (const test::PostedReport& report : reports) {
        // Keeps each non-working report as a stage and outcome pair, in the order the reports
        // came.
        if (report.outcome != kOutcomeWorking) ends.emplace_back(report.stage, report.outcome);
    }
    EXPECT_EQ(ends, (std::vector<std::pair<int, int>>{{kStageArchiveDownload, kOutcomeSuccess},
                                                       {kStageArchiveExtract, kOutcomeSuccess}}));
    ASSERT_TRUE(WaitForFile(root_.File("program.marker")));
    EXPECT_EQ(test::Snapshot(app_).at("data.txt"), "new version");
}

TEST(UpdateParameter, OnlyACipherTextPassesTheFirstStep) {
    const UpdateDescription description{"/tmp/a b.zip", "/opt/orvane", "/opt/orvane/orvane-client"};
    const std::string encoded = EncodeUpdateParameter(description, test::kTestServiceKey);
    // The encoded parameter passes through unchanged, and surrounding blanks, quotes and a newline
    // are removed.
    EXPECT_EQ(ParameterText(platform::Utf8ToUtf16(encoded)), encoded);
    EXPECT_EQ(ParameterText(platform::Utf8ToUtf16("  \"" + encoded + "\"\n")), encoded);
    const Json::Value decoded = test::ParseJson(
        TicketCipher(test::kTestServiceKey).Decipher(ParameterText(platform::Utf8ToUtf16(encoded))));
    EXPECT_EQ(decoded["UnZip"].asString(), "/tmp/a b.zip");
    EXPECT_EQ(decoded["UnPack"].asString(), "/opt/orvane");
    EXPECT_EQ(decoded["Zip_Run"].asString(), "/opt/orvane/orvane-client");
    // Empty, blank, non-base64, badly padded, space-broken, unmatched-quote and non-ASCII inputs
    // all give empty text.
    for (const char* bad : {"", "   ", "abc", "not base64!", "QUJD=A==", "QUJD RA==", "\"QUJD",
                            "参数参数"}) {
        EXPECT_EQ(ParameterText(platform::Utf8ToUtf16(bad)), "") << bad;
    }
}

}  // namespace
}  // namespace orvane::function
