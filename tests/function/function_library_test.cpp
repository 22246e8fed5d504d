/*
 * Checks the function library as the programs load it: Decode must agree with
 * TicketCipher::Decipher and empty any text it cannot read, only the listed ordinals resolve, and
 * an installation's progress reaches the program through the window poster hook. A missing file, a
 * file that is not a library, or a library without the operation table must fail each tried
 * wrapper call. Also checks JobRegistry, which runs each launched job concurrently, releases
 * finished ones through ReapFinished, and stops and joins unfinished ones when destroyed. The
 * LoadedLibrary fixture needs the deployment file and the library in ORVANE_BIN_DIR, and SetUp
 * ends the test when either is missing.
 */
#include "core/function_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "core/deployment.h"
#include "core/function_abi.h"
#include "core/progress_record.h"
#include "core/ticket_cipher.h"
#include "function/job_registry.h"
#include "function/operations.h"

namespace orvane {
namespace {

// The library is opened at run time by path from the build output folder, the same way the
// programs get it.
constexpr const char* kLibraryPath = ORVANE_BIN_DIR "/libfunction.so";

// The library as the programs load it, with the deployment file installed
// beside it.
class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Decode tests rely on the library deciphering with this same service_key; a fatal failure
        // in SetUp keeps the test body from running.
        ASSERT_TRUE(LoadDeploymentSettings(ORVANE_BIN_DIR "/deployment.json", deployment_, error))
            << error;
        ASSERT_TRUE(library_.loaded()) << library_.error();
    }

    DeploymentSettings deployment_;
    // Constructed before SetUp runs, so a load failure shows only through loaded() and error(),
    // which SetUp checks.
    FunctionLibrary library_{kLibraryPath};
};

TEST_F(LoadedLibrary, DecodeGivesTheSameTextAsDecipher) {
    const TicketCipher cipher(deployment_.service_key);
    const std::string oem =
        "{\"id\":\"12\",\"link_name\":\"pellix游戏加速器\",\"produce\":\"pellix\"}";
    // A known round trip first: text enciphered with the deployment key must come back unchanged
    // through the in-place Decode, non-ASCII UTF-8 in link_name included.
    std::string text = cipher.Encipher(oem);
    library_.Decode(text);
    EXPECT_EQ(text, oem);
    // Well-formed Base64 that was never enciphered: whatever Decipher makes
    // of it, the library makes the same.
    std::mt19937 random(5);
    // The shortest length, 26, is one more than the 25 bytes the other test calls one short of
    // stamp and salt, so each of these gets past that length check.
    for (std::size_t n : {26u, 27u, 40u, 90u, 300u}) {
        std::string bytes(n, '\0');
        // Fixed seed 5 gives the same bytes on every run, so a failure can be repeated.
        for (char& c : bytes) c = static_cast<char>(random());
        std::string garbage = Base64Encode(bytes);
        const std::string expected = cipher.Decipher(garbage);
        library_.Decode(garbage);
        EXPECT_EQ(garbage, expected) << n;
    }
}

TEST_F(LoadedLibrary, DecodeOfForeignTextEmptiesIt) {
    const TicketCipher cipher(deployment_.service_key);
    // Decipher is run on each input too, so the library and the cipher are both held to the same
    // empty result.
    const std::string inputs[] = {
        "", "not an oem file", "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%",
        Base64Encode("twenty-five bytes long..."),  // one short of stamp and salt
    };
    for (const std::string& input : inputs) {
        std::string text = input;
        library_.Decode(text);
        EXPECT_EQ(text, "") << input;
        EXPECT_EQ(text, cipher.Decipher(input)) << input;
    }
}

TEST_F(LoadedLibrary, ResolvesOnlyItsOperations) {
    for (int ordinal : {kOrdinalDecode, kOrdinalDownloadUpdate, kOrdinalUnpackPackage,
                        kOrdinalDecodeParameter, kOrdinalAfterSuccess, kOrdinalInstall,
                        kOrdinalAfterInstall, kOrdinalUninstall, kOrdinalPickFolder,
                        kOrdinalPickProgram, kOrdinalStoredFolder}) {
        // Each listed operation must be found in the library's table by its ordinal.
        EXPECT_NE(library_.Resolve(ordinal), nullptr) << ordinal;
    }
    // Ordinals outside the listed set must give null rather than some other entry.
    for (int ordinal : {-1, 0, 1, 2, 6, 10, 13, 1000}) {
        EXPECT_EQ(library_.Resolve(ordinal), nullptr) << ordinal;
    }
    // Nothing was started, so nothing is released.
    EXPECT_EQ(library_.AfterSuccess(), 0);
}

// The program's side of message 2026: what the library's jobs posted.
struct Posted {
    std::mutex mutex;
    // Notified on every append so the install test can wait for the first report instead of
    // sleeping.
    std::condition_variable arrived;
    // Each entry is the record copied out of the posted message and the outcome from lparam, in
    // arrival order.
    std::vector<std::pair<ProgressRecord, int>> reports;
};
// A function-local static: KeepReport is a plain function pointer without captures, so it reaches
// the test's state only through a global.
Posted& PostedReports() {
    static Posted posted;
    return posted;
}

// Only its address matters: it is the window handle given to Install, and KeepReport claims only
// messages aimed at it.
int g_window = 0;

// Returns true only for a progress message addressed to &g_window; for those it takes ownership of
// the record in wparam.
bool KeepReport(void* window, int msg, std::uintptr_t wparam, std::intptr_t lparam,
                void (*)(std::uintptr_t, std::intptr_t)) {
    // The library passes the handle it was given on unchanged.
    if (msg != kMsgProgress || window != &g_window) return false;
    // The record arrives as a heap pointer in wparam; unique_ptr deletes it once its copy is
    // stored.
    std::unique_ptr<ProgressRecord> record(reinterpret_cast<ProgressRecord*>(wparam));
    Posted& posted = PostedReports();
    std::lock_guard lock(posted.mutex);
    posted.reports.emplace_back(*record, static_cast<int>(lparam));
    posted.arrived.notify_all();
    return true;
}

TEST_F(LoadedLibrary, AnInstallationReportsThroughTheProgramsHost) {
    // The poster is set on the class, not on library_, so it stays in effect until cleared below.
    FunctionLibrary::SetWindowPoster(&KeepReport);
    // A folder the library refuses before it changes anything.
    EXPECT_TRUE(library_.Install(&g_window, u"orvane", u"orvane", u"relative/folder",
                                 u"orvane游戏加速器", u"8.0.0", 596, u"发行商"));
    Posted& posted = PostedReports();
    std::unique_lock lock(posted.mutex);
    // Install's true only means the request was taken; the refusal arrives later from another
    // thread, so the wait allows 30 seconds and the predicate also covers a report posted before
    // the wait began.
    EXPECT_TRUE(posted.arrived.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return !posted.reports.empty(); }));
    // Cleared before the checks, so a failing ASSERT below cannot leave the poster pointing here
    // for later tests.
    FunctionLibrary::SetWindowPoster(nullptr);
    ASSERT_EQ(posted.reports.size(), 1u);
    EXPECT_EQ(posted.reports[0].second, kOutcomeFailure);
    EXPECT_EQ(posted.reports[0].first.value, 201);
    // The text must match exactly, including the folder as it was given.
    EXPECT_EQ(posted.reports[0].first.text, "安装目录无效：relative/folder");
    // Nothing was installed, so nothing is started.
    EXPECT_EQ(library_.AfterInstall(), 0);
}

struct AbsentLibrary {
    const char* what;
    std::string path;
};

TEST(FunctionLibrary, AbsentOrForeignLibraryFailsEveryOperation) {
    const AbsentLibrary cases[] = {
        {"missing file", ORVANE_BIN_DIR "/no-such-folder/libfunction.so"},
        {"not a shared library", ORVANE_BIN_DIR "/deployment.json"},
        // A real shared library without our table.
        {"other library", "libm.so.6"},
    };
    for (const AbsentLibrary& c : cases) {
        // The three paths fail at different points: the file cannot be opened, it is not a shared
        // library, or it loads but lacks the operation table.
        FunctionLibrary library(c.path);
        EXPECT_FALSE(library.loaded()) << c.what;
        EXPECT_NE(library.error(), "") << c.what;
        EXPECT_EQ(library.Resolve(kOrdinalDecode), nullptr) << c.what;
        // Any 32-byte key will do: no library is loaded, so Decode must empty even well-formed
        // ciphertext.
        std::string text = TicketCipher(std::string(32, 'k')).Encipher("{\"id\":\"1\"}");
        library.Decode(text);
        EXPECT_EQ(text, "") << c.what;
        EXPECT_EQ(library.AfterSuccess(), 0) << c.what;
        // With nothing to call, PickProgram gives empty text even for a null window.
        EXPECT_EQ(library.PickProgram(nullptr), u"") << c.what;
    }
}

// Waits until the registry has released `expected` jobs in total.
int ReapUntil(function::JobRegistry& registry, int expected) {
    // ReapFinished returns only the jobs released by that call, so the counts are summed; at the
    // deadline the short total is returned so the caller's EXPECT shows it.
    int released = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (released < expected && std::chrono::steady_clock::now() < deadline) {
        released += registry.ReapFinished();
        // Sleeps only while more are expected, so a reached target returns at once.
        if (released < expected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return released;
}

TEST(JobRegistry, ReleasesOnlyFinishedJobs) {
    function::JobRegistry registry;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Blocks on the shared future until release is set, so this is the one job that stays
    // unfinished.
    registry.Launch([gate](std::stop_token) { gate.wait(); });
    registry.Launch([](std::stop_token) {});
    registry.Launch([](std::stop_token) {});
    // The two empty jobs finish on their own; the gated one must not be among those released.
    EXPECT_EQ(ReapUntil(registry, 2), 2);
    EXPECT_EQ(registry.count(), 1u);
    // The waiting job is still running: nothing more to release.
    EXPECT_EQ(registry.ReapFinished(), 0);
    // Opening the gate lets the last job finish and be reaped.
    release.set_value();
    EXPECT_EQ(ReapUntil(registry, 1), 1);
    EXPECT_EQ(registry.count(), 0u);
}

TEST(JobRegistry, StopsAndJoinsRunningJobsWhenDestroyed) {
    std::atomic<bool> returned{false};
    {
        function::JobRegistry registry;
        // The job returns only once its stop token is signalled, so returned being true proves the
        // destructor requested stop and waited for the job.
        registry.Launch([&returned](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            returned = true;
        });
    }
    // Read after the registry's scope has ended; had the destructor not joined, the job could
    // still be looping.
    EXPECT_TRUE(returned);
}

TEST(JobRegistry, AfterSuccessReportReleasesLibraryJobs) {
    // The process-wide registry the library's own jobs use; AfterSuccessReport releases from it.
    function::JobRegistry& jobs = function::JobRegistry::Instance();
    jobs.Launch([](std::stop_token) {});
    int released = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (released == 0 && std::chrono::steady_clock::now() < deadline) {
        released = function::AfterSuccessReport();
        if (released == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(released, 1);
    EXPECT_EQ(jobs.count(), 0u);
    // A second call finds nothing left to release and returns 0.
    EXPECT_EQ(function::AfterSuccessReport(), 0);
}

}  // namespace
}  // namespace orvane
