// Installing from a product folder into a private machine: the copy, the
// switch-over, the desktop entry, the helper's units and group, the record
// that a second run finds, and an uninstallation that leaves nothing.
#include "function/installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "function/install_files.h"
#include "function/operations.h"
#include "function/progress_report.h"
#include "install_support.h"
#include "platform/registry_store.h"
#include "platform/text.h"
#include "recording_host.h"

namespace orvane::function {
namespace {

namespace fs = std::filesystem;
using platform::test::ScopedEnv;
using platform::test::TempDir;
using test::ModeOf;
using test::PrivateMachine;
using test::TreeOf;

// The display name the record is stored under; Stored and Uninstall look it up by the same text in
// UTF-16.
constexpr const char* kProduct = "orvane游戏加速器";

// The helper's unit as shipped: its ExecStart names a fixed folder, which installation rewrites to
// the chosen one.
constexpr const char* kServiceTemplate =
    "[Unit]\nDescription=orvane network helper\n\n[Service]\n"
    "ExecStart=/opt/orvane/orvane-netd\nRestart=on-failure\n";

// A product folder as the build leaves it, with things that are no part of
// the product beside it.
class ProductFolder {
  public:
    // Modes vary on purpose: orvane-netd is 0700 and deployment.json 0600, and the first test
    // expects 0755 and 0644 after copying, so installation sets modes rather than keeping the
    // source's.
    ProductFolder() {
        dir_.Write("orvane-client", "#!/bin/sh\nexit 0\n", 0755);
        dir_.Write("libfunction.so", std::string(3000, 'L'), 0755);
        dir_.Write("deployment.json", "{\"publisher_name\": \"x\"}\n", 0600);
        dir_.Write("orvane/ui_main.xml", "<window/>\n");
        dir_.Write("orvane/skin_pic/logo.png", "PNG-logo");
        dir_.Write("orvane-install", "#!/bin/sh\n", 0755);
        dir_.Write("orvane_install/ui_install.xml", "<window/>\n");
        dir_.Write("orvane-netd", "#!/bin/sh\n", 0700);
        dir_.Write("system/orvane-netd.service", kServiceTemplate);
        dir_.Write("system/orvane-netd.socket", "[Socket]\nListenSequentialPacket=/run/orvane/netd.sock\n");
        dir_.Write("system/tmpfiles.conf", "d /run/orvane 0750 root orvane -\n");
        dir_.Write("system/sysusers.conf", "g orvane -\n");
        // Not the product's: a build tool, run files, the package marker.
        dir_.Write("orvane-devservice", "#!/bin/sh\n", 0755);
        dir_.Write("client.log", "old log\n");
        dir_.Write("installed-by-package", "deb\n");
        // A link inside a payload folder pointing outside the tree; the first test checks nothing
        // by that name appears in the installed folder.
        fs::create_symlink("/etc/passwd", dir_.File("orvane/passwd"));
    }
    const std::string& path() const { return dir_.path(); }
    // Files default to 0644 unless a mode is given.
    void Write(const std::string& name, const std::string& data, mode_t mode = 0644) {
        dir_.Write(name, data, mode);
    }
    // remove_all, so a folder goes with its contents; tests use it to make the source incomplete
    // or to drop a file from the next version.
    void Remove(const std::string& name) { fs::remove_all(dir_.File(name)); }

  private:
    TempDir dir_;
};

class InstallationTest : public ::testing::Test {
  protected:
    // product_ is declared before machine_, so it already exists when its path is passed here as
    // the payload folder.
    InstallationTest() : machine_(product_.path()) {}

    // Every field but folder is fixed, so cases differ only in where they install or in the one
    // field they spoil afterwards.
    InstallationRequest Request(const std::string& folder) const {
        InstallationRequest request;
        request.source_folder = product_.path();
        request.brand = "orvane";
        request.short_brand = "orvane";
        request.folder = folder;
        request.display_name = kProduct;
        request.version = "8.0.0";
        request.number = 596;
        request.publisher = "测试发行商";
        return request;
    }

    // Through ordinal 9, as the installer calls it: the reports it posts.
    std::vector<test::PostedReport> InstallThroughOrdinal(const std::string& folder) {
        test::RecordingHost host;
        // The host is global; it is detached before returning so later tests do not post to the
        // destroyed local one.
        AttachHost(host.host());
        int window = 0;
        Install(&window, u"orvane", u"orvane", platform::Utf8ToUtf16(folder), u"orvane游戏加速器",
                u"8.0.0", 596, u"测试发行商");
        EXPECT_TRUE(host.WaitForEnd());
        // The last report comes after the end report's outcome is known.
        for (int i = 0; i < 500 && host.Reports().back().outcome != kOutcomeSuccess &&
                        host.Reports().back().outcome != kOutcomeFailure;
             ++i) {
            // Bounded at 500 polls of 10 ms, at most 5 seconds, after which the reports are
            // returned as they stand.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        AttachHost(nullptr);
        return host.Reports();
    }

    // StoredFolder overwrites the seed even when nothing is stored, since the second-run test
    // expects empty text before the first install, not the seed.
    std::string Stored() const {
        std::u16string folder = u"unchanged";
        StoredFolder(u"orvane游戏加速器", u"DisplayCata", &folder);
        return platform::Utf16ToUtf8(folder);
    }

    ProductFolder product_;
    PrivateMachine machine_;
    // SUDO_USER and PKEXEC_UID decide the desktop user; fixing them to nobody and unset makes the
    // usermod call predictable.
    ScopedEnv sudo_user_{"SUDO_USER", "nobody"};
    ScopedEnv pkexec_uid_{"PKEXEC_UID", std::nullopt};
};

TEST_F(InstallationTest, AFreshFolderGetsTheProductAndTheMachineItsEntries) {
    const std::string folder = machine_.Path("/opt/orvane");
    // Goes through the exported Install, so the reports come from the job thread through the
    // attached host.
    const auto reports = InstallThroughOrdinal(folder);
    ASSERT_FALSE(reports.empty());
    const test::PostedReport& end = reports.back();
    ASSERT_EQ(end.outcome, kOutcomeSuccess) << end.text;
    EXPECT_EQ(end.value, 100);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[reports.size() - 2].value, 99) << "99 comes before the success";
    int last = -1;
    // Every report belongs to the archive extract stage and values never go down, ending 99 then
    // 100.
    for (const auto& report : reports) {
        EXPECT_EQ(report.stage, kStageArchiveExtract);
        EXPECT_GE(report.value, last) << report.text;
        last = report.value;
    }

    // The product, and nothing else of the folder it came from.
    EXPECT_EQ(TempDir::ReadFile(folder + "/orvane-client"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(ModeOf(folder + "/orvane-client"), 0755u);
    EXPECT_EQ(ModeOf(folder + "/orvane-netd"), 0755u);
    EXPECT_EQ(ModeOf(folder + "/deployment.json"), 0644u);
    EXPECT_EQ(ModeOf(folder), 0755u);
    EXPECT_TRUE(fs::exists(folder + "/orvane_install/ui_install.xml"));
    EXPECT_TRUE(fs::exists(folder + "/libfunction.so"));
    for (const char* absent : {"orvane-devservice", "client.log", "installed-by-package",
                               "orvane/passwd"}) {
        // symlink_status, so a copied link counts as present even if its target is missing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/" + absent))) << absent;
    }
    // No staging folder is left beside it.
    EXPECT_EQ(TreeOf(machine_.Path("/opt")).count("orvane"), 1u);
    for (const auto& [name, kind] : TreeOf(machine_.Path("/opt"))) {
        EXPECT_NE(name[0], '.') << name;
    }

    // The record a second run finds, and the desktop's entries.
    EXPECT_EQ(Stored(), folder);
    const std::string entry =
        TempDir::ReadFile(machine_.Path("/usr/local/share/applications/orvane.desktop"));
    EXPECT_NE(entry.find("Name=orvane游戏加速器\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=" + folder + "/orvane-client\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=orvane\n"), std::string::npos) << entry;
    EXPECT_EQ(TempDir::ReadFile(machine_.Path("/usr/local/share/icons/hicolor/64x64/apps/orvane.png")),
              "PNG-logo");

    // The helper's units point at this folder.
    const std::string service = TempDir::ReadFile(machine_.Path("/etc/systemd/system/orvane-netd.service"));
    // ExecStart is rewritten to the quoted absolute helper path, and the template's fixed
    // /opt/orvane must be gone.
    EXPECT_NE(service.find("ExecStart=\"" + folder + "/orvane-netd\"\n"), std::string::npos)
        << service;
    EXPECT_EQ(service.find("ExecStart=/opt/orvane"), std::string::npos) << service;
    EXPECT_TRUE(fs::exists(machine_.Path("/etc/systemd/system/orvane-netd.socket")));
    EXPECT_EQ(TempDir::ReadFile(machine_.Path("/etc/tmpfiles.d/orvane.conf")),
              "d /run/orvane 0750 root orvane -\n");
    EXPECT_EQ(TempDir::ReadFile(machine_.Path("/etc/sysusers.d/orvane.conf")), "g orvane -\n");

    // The group is made and the desktop user put into it; without systemd
    // nothing is asked of it.
    const std::vector<std::string> expected = {"getent group orvane", "groupadd --system orvane",
                                               "usermod -a -G orvane nobody"};
    // Without /run/systemd/system in the private root no systemctl call is made; the recording
    // getent answers 2 for the missing group, so groupadd follows before usermod.
    EXPECT_EQ(machine_.tools.Calls(), expected);
}

TEST_F(InstallationTest, TheDesktopUserIsNeverRoot) {
    struct Case {
        std::optional<std::string> sudo_user;
        std::optional<std::string> pkexec_uid;
        const char* expected;  // null: nobody gets the group
    };
    // SUDO_USER is used when it names a real non-root user; PKEXEC_UID is used when SUDO_USER is
    // absent or root, as the root plus 65534 case shows; root, uid 0, a name that looks like an
    // option, an unknown name or a uid with trailing text give no user.
    const Case cases[] = {
        {"nobody", std::nullopt, "nobody"},
        {std::nullopt, "65534", "nobody"},
        {"root", std::nullopt, nullptr},
        {std::nullopt, "0", nullptr},
        {"root", "65534", "nobody"},
        {"-G", std::nullopt, nullptr},
        {"no-such-user-here", std::nullopt, nullptr},
        {std::nullopt, "65534x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sudo_user.value_or("-") + " / " + c.pkexec_uid.value_or("-"));
        ScopedEnv sudo("SUDO_USER", c.sudo_user);
        ScopedEnv pkexec("PKEXEC_UID", c.pkexec_uid);
        // Wherever a user is found, its uid is also checked to be nonzero.
        const auto user = InstallingDesktopUser();
        if (c.expected == nullptr) {
            EXPECT_FALSE(user.has_value());
        } else {
            ASSERT_TRUE(user.has_value());
            EXPECT_EQ(user->name, c.expected);
            EXPECT_NE(user->uid, 0u);
        }
    }
}

TEST_F(InstallationTest, ASecondRunFindsTheFolderAndKeepsWhatTheClientLeft) {
    EXPECT_EQ(Stored(), "") << "nothing stored before the first run";
    const std::string folder = machine_.Path("/srv/games/orvane");
    // Direct RunInstallation with no progress callback and no stop token.
    ASSERT_EQ(RunInstallation(Request(folder), CurrentInstallSystem(), {}, {}).code, kInstallOk);
    EXPECT_EQ(Stored(), folder);

    // The client ran from there, and a new version is to be installed.
    std::ofstream(folder + "/orvane.ini") << "[account]\n";
    product_.Write("orvane/ui_main.xml", "<window id=\"new\"/>\n");
    product_.Remove("orvane-netd");
    // Request(Stored()) installs into the recorded folder as a second run would, and
    // outcome.folder confirms the same folder was used.
    const InstallationOutcome second = RunInstallation(Request(Stored()), CurrentInstallSystem(), {}, {});
    ASSERT_EQ(second.code, kInstallOk) << second.text;
    EXPECT_EQ(second.folder, folder);
    EXPECT_EQ(TempDir::ReadFile(folder + "/orvane/ui_main.xml"), "<window id=\"new\"/>\n");
    EXPECT_EQ(TempDir::ReadFile(folder + "/orvane.ini"), "[account]\n");
    EXPECT_FALSE(fs::exists(folder + "/orvane-netd")) << "went with the old version";
    const auto games = TreeOf(machine_.Path("/srv/games"));
    // Every path under /srv/games must begin with orvane, so no side folder from the update is
    // left beside it.
    for (const auto& [name, kind] : games) EXPECT_EQ(name.rfind("orvane", 0), 0u) << name;
}

TEST_F(InstallationTest, InstallingElsewhereMovesTheInstallation) {
    const std::string first = machine_.Path("/opt/orvane");
    const std::string second = machine_.Path("/home/games/orvane");
    ASSERT_EQ(RunInstallation(Request(first), CurrentInstallSystem(), {}, {}).code, kInstallOk);
    ASSERT_EQ(RunInstallation(Request(second), CurrentInstallSystem(), {}, {}).code, kInstallOk);
    // The old folder is removed, and the desktop entry's Exec follows to the new one.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second + "/orvane-client"));
    EXPECT_EQ(Stored(), second);
    const std::string entry =
        TempDir::ReadFile(machine_.Path("/usr/local/share/applications/orvane.desktop"));
    EXPECT_NE(entry.find("Exec=" + second + "/orvane-client\n"), std::string::npos) << entry;
}

TEST_F(InstallationTest, UninstallLeavesNothing) {
    // With systemd present the units get enabled, so uninstall must disable them.
    machine_.StartSystemd();
    // Snapshot from before the install: uninstall must restore exactly this tree, including parent
    // folders the installation created.
    const auto before = TreeOf(machine_.root());
    const std::string folder = machine_.Path("/opt/orvane");
    ASSERT_EQ(RunInstallation(Request(folder), CurrentInstallSystem(), {}, {}).code, kInstallOk);
    // A file written later inside the folder must go too, since the whole folder belongs to the
    // installation.
    std::ofstream(folder + "/client.log") << "ran\n";
    EXPECT_NE(TreeOf(machine_.root()), before);

    // Clears the install's calls so only uninstall's are compared.
    machine_.tools.Forget();
    std::u16string report;
    EXPECT_EQ(Uninstall(u"orvane游戏加速器", &report), kInstallOk) << platform::Utf16ToUtf8(report);
    EXPECT_EQ(TreeOf(machine_.root()), before) << platform::Utf16ToUtf8(report);
    EXPECT_EQ(Stored(), "");
    const std::vector<std::string> expected = {
        "systemctl disable --now orvane-netd.socket orvane-netd.service",
        "systemctl daemon-reload"};
    // Both units are disabled and stopped in one call, then systemd reloads; no group call is
    // made, so the group stays.
    EXPECT_EQ(machine_.tools.Calls(), expected);

    // Once more: nothing is installed, nothing to do.
    report.clear();
    // A second uninstall still returns kInstallOk, with the report carrying the message for a
    // missing record.
    EXPECT_EQ(Uninstall(u"orvane游戏加速器", &report), kInstallOk);
    EXPECT_NE(platform::Utf16ToUtf8(report).find("没有找到安装记录"), std::string::npos);
}

TEST_F(InstallationTest, WithSystemdTheHelpersSocketIsEnabled) {
    machine_.StartSystemd();
    // The group already exists, so groupadd is skipped; with systemd, daemon-reload comes before
    // enabling the socket, and the service is not enabled directly.
    machine_.tools.AddGroup("orvane");
    ASSERT_EQ(RunInstallation(Request(machine_.Path("/opt/orvane")), CurrentInstallSystem(), {}, {})
                  .code,
              kInstallOk);
    const std::vector<std::string> expected = {
        "getent group orvane", "usermod -a -G orvane nobody", "systemctl daemon-reload",
        "systemctl enable --now orvane-netd.socket"};
    EXPECT_EQ(machine_.tools.Calls(), expected);
}

TEST_F(InstallationTest, ThePackagesHelperIsLeftToServe) {
    // A unit under /lib/systemd/system belongs to a package; installation then writes no service
    // of its own but still makes the desktop entry.
    fs::create_directories(machine_.Path("/lib/systemd/system"));
    std::ofstream(machine_.Path("/lib/systemd/system/orvane-netd.socket")) << "[Socket]\n";
    ASSERT_EQ(RunInstallation(Request(machine_.Path("/opt/orvane")), CurrentInstallSystem(), {}, {})
                  .code,
              kInstallOk);
    EXPECT_FALSE(fs::exists(machine_.Path("/etc/systemd/system/orvane-netd.service")));
    EXPECT_TRUE(fs::exists(machine_.Path("/usr/local/share/applications/orvane.desktop")));
}

TEST_F(InstallationTest, WhereAChosenFolderPutsTheProduct) {
    const std::string root = machine_.root();
    fs::create_directories(root + "/empty");
    fs::create_directories(root + "/full");
    std::ofstream(root + "/full/other.txt") << "x";
    fs::create_directories(root + "/crowded/orvane");
    std::ofstream(root + "/crowded/notes") << "x";
    std::ofstream(root + "/crowded/orvane/notes") << "x";
    std::ofstream(root + "/plain") << "x";
    fs::create_symlink(root + "/empty", root + "/link");
    // Folders others may change things in: anyone, or (when we can give
    // it away) a user who is neither root nor the one installing.
    fs::create_directories(root + "/open");
    chmod((root + "/open").c_str(), 0777);
    fs::create_directories(root + "/sticky");
    chmod((root + "/sticky").c_str(), 01777);
    fs::create_directories(root + "/theirs/deeper");
    // Giving the folder to uid 4242 succeeds only with the privilege to chown; otherwise it stays
    // the tester's and the expected outcome is kInstallOk.
    const bool gave_away = chown((root + "/theirs").c_str(), 4242, 4242) == 0;
    struct Case {
        std::string chosen;
        int code;
        std::string folder;
    };
    // A missing folder is used as given, with repeated and trailing slashes collapsed; an empty
    // folder is used as is; a non-empty one gets an orvane subfolder. /crowded is non-empty, so
    // crowded/orvane would be used, but it already holds a file, giving kInstallFolderTaken. A
    // file, a link, a relative or empty path, dot parts and a newline are refused; any depth below
    // a world-writable folder without the sticky bit gives kInstallUnsafeFolder, while a sticky
    // one is accepted.
    const Case cases[] = {
        {root + "/new/orvane", kInstallOk, root + "/new/orvane"},
        {root + "//new///orvane/", kInstallOk, root + "/new/orvane"},
        {root + "/empty", kInstallOk, root + "/empty"},
        {root + "/full", kInstallOk, root + "/full/orvane"},
        {root + "/crowded", kInstallFolderTaken, ""},
        {root + "/plain", kInstallBadFolder, ""},
        {root + "/link", kInstallBadFolder, ""},
        {"opt/orvane", kInstallBadFolder, ""},
        {"", kInstallBadFolder, ""},
        {root + "/new/../etc", kInstallBadFolder, ""},
        {root + "/new/./orvane", kInstallBadFolder, ""},
        {root + "/new\nExec=evil", kInstallBadFolder, ""},
        {root + "/open/orvane", kInstallUnsafeFolder, ""},
        {root + "/open/a/b/orvane", kInstallUnsafeFolder, ""},
        {root + "/sticky/orvane", kInstallOk, root + "/sticky/orvane"},
        {root + "/theirs/deeper/orvane", gave_away ? kInstallUnsafeFolder : kInstallOk,
         root + "/theirs/deeper/orvane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // Only resolves the folder; nothing is copied here.
        const InstallationOutcome outcome = ResolveInstallFolder(c.chosen, "orvane", kProduct);
        EXPECT_EQ(outcome.code, c.code) << outcome.text;
        if (c.code == kInstallOk) {
            EXPECT_EQ(outcome.folder, c.folder);
        } else {
            // Each refusal carries text to show the user.
            EXPECT_FALSE(outcome.text.empty());
        }
    }
}

TEST_F(InstallationTest, AFailedInstallationLeavesTheMachineAsItWas) {
    const std::string folder = machine_.Path("/opt/orvane");
    ASSERT_EQ(RunInstallation(Request(folder), CurrentInstallSystem(), {}, {}).code, kInstallOk);
    // Snapshot after a good install: every failed run below must leave exactly this tree.
    const auto installed = TreeOf(machine_.root());

    struct Case {
        const char* what;
        std::function<void(InstallationRequest&, std::stop_source&)> spoil;
        int code;
    };
    const Case cases[] = {
        {"the client is missing",
         [this](InstallationRequest&, std::stop_source&) { product_.Remove("orvane-client"); },
         kInstallSourceIncomplete},
        {"stopped", [](InstallationRequest&, std::stop_source& stop) { stop.request_stop(); },
         kInstallStopped},
        {"bad desktop name",
         [](InstallationRequest& request, std::stop_source&) { request.short_brand = "../x"; },
         kInstallBadArguments},
        {"no such source",
         [](InstallationRequest& request, std::stop_source&) { request.source_folder += "/gone"; },
         kInstallSourceIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallationRequest request = Request(folder);
        std::stop_source stop;
        // spoil changes the request, the product or the stop source before the run starts.
        c.spoil(request, stop);
        const InstallationOutcome outcome =
            RunInstallation(request, CurrentInstallSystem(), {}, stop.get_token());
        EXPECT_EQ(outcome.code, c.code) << outcome.text;
        EXPECT_FALSE(outcome.text.empty());
        EXPECT_EQ(TreeOf(machine_.root()), installed);
        // Puts back the client the first case removed, so later cases fail only for their own
        // reason.
        product_.Write("orvane-client", "#!/bin/sh\nexit 0\n", 0755);
    }
}

TEST_F(InstallationTest, StoppingHalfwayLeavesThePreviousVersion) {
    const std::string folder = machine_.Path("/opt/orvane");
    ASSERT_EQ(RunInstallation(Request(folder), CurrentInstallSystem(), {}, {}).code, kInstallOk);
    const auto installed = TreeOf(machine_.root());
    // A changed file makes this a real update, so a half-copied one would show in the tree
    // comparison.
    product_.Write("orvane/ui_main.xml", "<window id=\"new\"/>\n");
    std::stop_source stop;
    int reports = 0;
    const InstallationOutcome outcome = RunInstallation(
        Request(folder), CurrentInstallSystem(),
        [&](int, const std::string&) {
            // Stop is requested from inside the third progress report, mid-run; the earlier
            // version must remain byte for byte.
            if (++reports == 3) stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(outcome.code, kInstallStopped) << outcome.text;
    EXPECT_EQ(TreeOf(machine_.root()), installed);
}

TEST_F(InstallationTest, UninstallTouchesNoFolderThatIsNotOurs) {
    const std::string folder = machine_.Path("/home/alice");
    fs::create_directories(folder);
    std::ofstream(folder + "/thesis.txt") << "years of work";
    // Writes a record pointing at a folder the installer never made; Uninstall must refuse with
    // kInstallNotOurs and keep both the files and the record.
    platform::RegistryStore(CurrentInstallSystem().RegistryFile()).Write(kProduct, "DisplayCata", folder);
    std::u16string report;
    EXPECT_EQ(Uninstall(u"orvane游戏加速器", &report), kInstallNotOurs);
    EXPECT_EQ(TempDir::ReadFile(folder + "/thesis.txt"), "years of work");
    EXPECT_EQ(Stored(), folder);
}

TEST(DesktopAndUnitQuoting, PathsReachTheProgramAsTheyAre) {
    struct Case {
        const char* program;
        const char* exec;
        const char* exec_start;
    };
    // The desktop value is quoted only when needed and % is doubled; inside quotes $, quote and
    // backslash get a backslash, and every backslash is then doubled again, so a\b becomes four
    // backslashes. ExecStart is always quoted, doubles % and $, and escapes quote and backslash
    // once, so a\b becomes two.
    const Case cases[] = {
        {"/opt/orvane/orvane-client", "/opt/orvane/orvane-client", "\"/opt/orvane/orvane-client\""},
        {"/opt/my games/orvane-client", "\"/opt/my games/orvane-client\"",
         "\"/opt/my games/orvane-client\""},
        {"/opt/100%/x", "/opt/100%%/x", "\"/opt/100%%/x\""},
        {"/opt/$HOME/x", "\"/opt/\\\\$HOME/x\"", "\"/opt/$$HOME/x\""},
        {"/opt/a\"b/x", "\"/opt/a\\\\\"b/x\"", "\"/opt/a\\\"b/x\""},
        {"/opt/a\\b/x", "\"/opt/a\\\\\\\\b/x\"", "\"/opt/a\\\\b/x\""},
        {"/opt/游戏/x", "/opt/游戏/x", "\"/opt/游戏/x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(DesktopExecValue(c.program), c.exec);
        EXPECT_EQ(SystemdExecValue(c.program), c.exec_start);
    }
    EXPECT_EQ(ServiceUnitFor(kServiceTemplate, "/srv/o/orvane-netd"),
              "[Unit]\nDescription=orvane network helper\n\n[Service]\n"
              "ExecStart=\"/srv/o/orvane-netd\"\nRestart=on-failure\n");
    // An empty result is how ServiceUnitFor reports that the template cannot be pointed at the
    // helper.
    EXPECT_EQ(ServiceUnitFor("[Service]\nType=simple\n", "/x"), "") << "no ExecStart to replace";
}

TEST(InstallationRecord, RoundTripsAndRefusesOthers) {
    InstallationRecord record;
    record.product = kProduct;
    record.version = "8.0.0";
    record.number = 596;
    record.folder = "/opt/orvane";
    record.desktop_name = "orvane";
    record.payload = {"orvane-client", "orvane"};
    record.system_files = {"/usr/local/share/applications/orvane.desktop"};
    record.created_folders = {"/usr/local/share/applications"};
    record.units = true;
    record.desktop_user = "alice";
    // RecordText then ParseRecord must give back every field checked below.
    const auto back = ParseRecord(RecordText(record));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->product, record.product);
    EXPECT_EQ(back->number, 596);
    EXPECT_EQ(back->payload, record.payload);
    EXPECT_EQ(back->system_files, record.system_files);
    EXPECT_EQ(back->created_folders, record.created_folders);
    EXPECT_TRUE(back->units);
    EXPECT_EQ(back->desktop_user, "alice");
    // Empty text, a JSON array, an object without fields, a product of the wrong type and non-JSON
    // all give nullopt.
    for (const char* text : {"", "[]", "{}", "{\"product\": 1, \"folder\": \"/x\"}", "not json"}) {
        EXPECT_FALSE(ParseRecord(text).has_value()) << text;
    }
}

}  // namespace
}  // namespace orvane::function
