/*
 * Tests the Settings singleton: saving and loading the JSON settings file, the enciphered
 * password, the OEM file read through TicketCipher, the user-game section hooks, log rotation on
 * load and the autostart entry. Each test starts with a deployment key set through SetDeployment,
 * a Reset instance and a log folder inside a fresh temporary folder. Parse errors logged by
 * LoadSettings therefore become lines of client.log once the fixture's view is pumped. Tests write
 * files through TempFolder, call LoadSettings or SaveSettings on the folder, then read back either
 * the accessors or the saved JSON.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/deployment.h"
#include "core/log.h"
#include "core/ticket_cipher.h"
#include "platform/autostart.h"
#include "support/recording_view.h"
#include "temp_folder.h"

namespace orvane {
namespace {

using test::TempFolder;

// Deployment service key used by SetUp, and put back after a test empties the cipher key.
constexpr const char* kTestServiceKey = "0123456789abcdefABCDEF0123456789";

// On a parse failure, the EXPECT inside reports the text, and the test carries on with whatever
// the reader left in doc.
Json::Value ParseJson(const std::string& text) {
    Json::Value doc;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, doc)) << text;
    return doc;
}

// Returns names only, in directory order; callers compare against one entry or none, so the order
// does not matter.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process-wide cipher takes its key from the deployment on first
        // use, so the deployment is set before anything enciphers.
        DeploymentSettings deployment;
        deployment.service_key = kTestServiceKey;
        SetDeployment(deployment);
        // Confirms that the cipher did pick up a key, since the tests below rely on enciphering.
        ASSERT_FALSE(TicketCipher::Instance().key().empty());
        settings().Reset();
        // Logged parse errors go to client.log in the test folder.
        SetLogFolder(folder_.path());
    }
    void TearDown() override {
        // Reset also drops any registered user-game section, so none carries into the next test.
        settings().Reset();
        SetLogFolder("");
    }

    static Settings& settings() { return Settings::Instance(); }
    static const TicketCipher& cipher() { return TicketCipher::Instance(); }

    std::string SavedText() const { return folder_.Read(kSettingsFileName); }
    Json::Value Saved() const { return ParseJson(SavedText()); }

    void WriteOem(const std::string& clear_json) const {
        // Enciphers with the same process-wide cipher that the loader deciphers with.
        folder_.Write(kOemFileName, cipher().Encipher(clear_json));
    }

    void ExpectDefaults() const {
        EXPECT_FALSE(settings().save_password());
        EXPECT_EQ(settings().username(), "");
        EXPECT_EQ(settings().password(), "");
        EXPECT_EQ(settings().connect_mode(), "");
        EXPECT_EQ(settings().jl(), 0);
        EXPECT_FALSE(settings().autostart());
        EXPECT_FALSE(settings().autostart_game());
        EXPECT_FALSE(settings().exit_direct());
    }

    TempFolder folder_;
    test::RecordingView view_;
};

TEST_F(SettingsTest, EveryKeySurvivesASaveAndLoad) {
    settings().set_connect_mode("ikev2");
    settings().set_save_password(true);
    settings().set_username("玩家_13800000000");
    settings().set_password("p%s@ss 密码");
    settings().set_jl(1);
    settings().set_autostart(true);
    settings().set_autostart_game(true);
    settings().set_exit_direct(true);
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));

    const Json::Value saved = Saved();
    EXPECT_EQ(saved["connect_mode"].asString(), "ikev2");
    // savepass and jl keep their JSON types rather than being written as text.
    EXPECT_TRUE(saved["savepass"].isBool());
    EXPECT_TRUE(saved["jl"].isInt());
    // The password is never stored in clear.
    ASSERT_TRUE(saved["passwd"].isString());
    // The clear password appears nowhere in the file text, yet the stored value deciphers back
    // exactly.
    EXPECT_EQ(SavedText().find("p%s@ss"), std::string::npos);
    EXPECT_EQ(cipher().Decipher(saved["passwd"].asString()), "p%s@ss 密码");

    // Reset runs between the save and the load so that every value checked comes from the file.
    settings().Reset();
    EXPECT_TRUE(settings().LoadSettings(folder_.path()));
    EXPECT_EQ(settings().connect_mode(), "ikev2");
    EXPECT_TRUE(settings().save_password());
    EXPECT_EQ(settings().username(), "玩家_13800000000");
    EXPECT_EQ(settings().password(), "p%s@ss 密码");
    EXPECT_EQ(settings().jl(), 1);
    EXPECT_TRUE(settings().autostart());
    EXPECT_TRUE(settings().autostart_game());
    EXPECT_TRUE(settings().exit_direct());
    EXPECT_EQ(view_.Pending(), 0u) << "a good file logs nothing";
}

TEST_F(SettingsTest, DefaultsAreWrittenAsTheFileExpectsThem) {
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    const std::string text = SavedText();
    const Json::Value saved = ParseJson(text);
    // Styled form followed by one more line end.
    EXPECT_EQ(text, Json::StyledWriter().write(saved) + "\n");
    EXPECT_FALSE(saved.isMember("connect_mode")) << "written only when not empty";
    EXPECT_FALSE(saved.isMember("passwd"));
    // Every other key is written even when it holds its default.
    EXPECT_EQ(saved["savepass"], Json::Value(false));
    EXPECT_EQ(saved["username"], Json::Value(""));
    EXPECT_EQ(saved["jl"], Json::Value(0));
    EXPECT_EQ(saved["autostart"], Json::Value(false));
    EXPECT_EQ(saved["autostartgame"], Json::Value(false));
    EXPECT_EQ(saved["exitdirect"], Json::Value(false));
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndTheClientConstants) {
    // A missing file counts as success and leaves the defaults in place.
    EXPECT_TRUE(settings().LoadSettings(folder_.path()));
    ExpectDefaults();
    EXPECT_EQ(settings().open_mode(), "open");
    EXPECT_EQ(settings().version_text(), "版本号:V8.0.0");
    EXPECT_EQ(settings().product_code(), "pellixNew");
    EXPECT_EQ(settings().platform(), "pc");
    EXPECT_EQ(settings().version_code(), "80");
    EXPECT_EQ(settings().oem().id, "");
    EXPECT_EQ(settings().oem().link_name, "");
    EXPECT_EQ(settings().oem().produce, "");
    const Json::Value description = ParseJson(settings().system_description());
    EXPECT_TRUE(description.isMember("os"));
    EXPECT_TRUE(description["Wow"] == "X64" || description["Wow"] == "X86");
    EXPECT_EQ(settings().machine_id().size(), 32u);
    EXPECT_EQ(view_.Pending(), 0u);
    EXPECT_FALSE(folder_.Exists(kSettingsFileName)) << "loading creates nothing";
}

// Runs once for each text that is not a JSON object.
class UnparsableSettingsTest : public SettingsTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(UnparsableSettingsTest, LogsDefaultsAndIsReplacedAtTheNextSave) {
    folder_.Write(kSettingsFileName, GetParam());
    EXPECT_TRUE(settings().LoadSettings(folder_.path()));
    ExpectDefaults();

    // Exactly one record is posted for the bad file.
    ASSERT_EQ(view_.Pump(), 1u);
    const std::string log = folder_.Read("client.log");
    EXPECT_TRUE(log.ends_with(": pellixbox   parse error !\n")) << log;

    settings().set_username("after");
    // The next save overwrites the bad file with a valid one.
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    EXPECT_EQ(Saved()["username"].asString(), "after");
}

// Truncated JSON, plain words, an array, a bare string and raw bytes; the array and the string
// parse but are not objects, and they are treated the same as the rest.
INSTANTIATE_TEST_SUITE_P(Texts, UnparsableSettingsTest,
                         ::testing::Values("{\"jl\": 1, \"autostart\": tru", "not json at all",
                                           "[1, 2, 3]", "\"just a text\"", "\x01\x02\xff"));

TEST_F(SettingsTest, WrongTypesKeepTheDefaults) {
    // Every key holds a value of the wrong type; each must be skipped without throwing and without
    // a log line.
    folder_.Write(kSettingsFileName,
                  R"({"connect_mode": 3, "savepass": 5, "username": ["x"], "passwd": true,
                      "jl": "abc", "autostart": "yes", "autostartgame": 1,
                      "exitdirect": null, "usergame": 12})");
    EXPECT_NO_THROW(settings().LoadSettings(folder_.path()));
    ExpectDefaults();
    EXPECT_EQ(view_.Pending(), 0u) << "the document itself parsed";
}

TEST_F(SettingsTest, JlTakesOnlyWholeNumbers) {
    struct Case {
        const char* value;
        int expected;
    };
    // 2.5 has a fraction, 1e20 is beyond int and true is not a number, so each keeps the default
    // 0, while negative whole numbers are accepted.
    for (const Case& c : {Case{"1", 1}, Case{"7", 7}, Case{"-2", -2}, Case{"2.5", 0},
                          Case{"1e20", 0}, Case{"true", 0}}) {
        // Resetting first makes a rejected value show the default 0 rather than the previous
        // case's value.
        settings().Reset();
        folder_.Write(kSettingsFileName, std::string("{\"jl\": ") + c.value + "}");
        settings().LoadSettings(folder_.path());
        EXPECT_EQ(settings().jl(), c.expected) << c.value;
    }
}

TEST_F(SettingsTest, PasswordNotRememberedIsReadButNotWrittenBack) {
    const std::string stored = cipher().Encipher("secret99");
    folder_.Write(kSettingsFileName,
                  R"({"savepass": false, "username": "u1", "passwd": ")" + stored + R"("})");
    // The stored password is read even when savepass is false.
    settings().LoadSettings(folder_.path());
    EXPECT_FALSE(settings().save_password());
    EXPECT_EQ(settings().password(), "secret99");

    // Saving with savepass false leaves passwd out, so the password disappears from disk.
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    const Json::Value saved = Saved();
    EXPECT_EQ(saved["savepass"], Json::Value(false));
    EXPECT_EQ(saved["username"].asString(), "u1");
    EXPECT_FALSE(saved.isMember("passwd"));
}

TEST_F(SettingsTest, StoredPasswordSurvivesARunWithoutTheCipherKey) {
    const std::string stored = cipher().Encipher("secret99");
    folder_.Write(kSettingsFileName,
                  R"({"savepass": true, "username": "u1", "passwd": ")" + stored + R"("})");
    // The deployment file was missing: the key is empty for this run.
    TicketCipher::Instance().SetKey("");
    // With no key, the stored text cannot be deciphered, so the password stays empty.
    settings().LoadSettings(folder_.path());
    EXPECT_EQ(settings().password(), "") << "an unreadable password is not guessed at";
    // The save writes the stored cipher text back unchanged instead of dropping or replacing it.
    const bool saved = settings().SaveSettings(folder_.path());
    // The key is restored before the ASSERT so that an early return does not leave later tests
    // without it.
    TicketCipher::Instance().SetKey(kTestServiceKey);
    ASSERT_TRUE(saved);
    EXPECT_EQ(Saved()["passwd"].asString(), stored);

    // With the key back, the kept text deciphers to the original password.
    settings().Reset();
    settings().LoadSettings(folder_.path());
    EXPECT_EQ(settings().password(), "secret99");
}

TEST_F(SettingsTest, RememberedButEmptyPasswordIsNotWritten) {
    settings().set_save_password(true);
    settings().set_username("u2");
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    // savepass true with an empty password still writes no passwd member.
    EXPECT_FALSE(Saved().isMember("passwd"));
}

TEST_F(SettingsTest, TooShortStoredPasswordBecomesEmpty) {
    // A stored text too short to decipher gives an empty password, while savepass is still read.
    folder_.Write(kSettingsFileName, R"({"savepass": true, "passwd": "YWJj"})");
    settings().LoadSettings(folder_.path());
    EXPECT_TRUE(settings().save_password());
    EXPECT_EQ(settings().password(), "");
}

TEST_F(SettingsTest, SavingTheSamePasswordTwiceGivesDifferentTextsThatBothDecipher) {
    settings().set_save_password(true);
    settings().set_password("same-password");
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    const std::string first = Saved()["passwd"].asString();
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    const std::string second = Saved()["passwd"].asString();
    // Two encipherments of the same password give different texts, and each one deciphers on its
    // own.
    EXPECT_NE(first, second);
    EXPECT_EQ(cipher().Decipher(first), "same-password");
    EXPECT_EQ(cipher().Decipher(second), "same-password");
}

TEST_F(SettingsTest, SavedFileIsReadableByItsOwnerOnly) {
    // A zero umask shows that the 0600 mode comes from the save itself, not from the process mask.
    const mode_t old_mask = umask(0);
    const bool saved = settings().SaveSettings(folder_.path());
    umask(old_mask);
    ASSERT_TRUE(saved);
    struct stat st {};
    ASSERT_EQ(stat(folder_.File(kSettingsFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Replacing an existing, wider file narrows it as well.
    chmod(folder_.File(kSettingsFileName).c_str(), 0644);
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    ASSERT_EQ(stat(folder_.File(kSettingsFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SettingsTest, SaveThatCannotCompleteKeepsTheOldFile) {
    settings().set_username("old");
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    const std::string old_text = SavedText();

    // A file size limit stops the write part-way, for root as well.
    settings().set_username(std::string(4096, 'n'));
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of ending the test
    // process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = settings().SaveSettings(folder_.path());
    // The limit and the handler are restored before any check, so a failing expectation cannot
    // leave them in place.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    // The failed save reports false, keeps the previous text and leaves no other file in the
    // folder.
    EXPECT_FALSE(saved);
    EXPECT_EQ(SavedText(), old_text);
    EXPECT_EQ(FolderEntries(folder_.path()), std::vector<std::string>{kSettingsFileName})
        << "no half-written file left behind";
}

TEST_F(SettingsTest, SaveIntoAFolderThatIsAFileFails) {
    folder_.Write("not_a_folder", "x");
    // A path that names a regular file cannot be used as a folder; the save fails and the file's
    // content is left as it was.
    EXPECT_FALSE(settings().SaveSettings(folder_.File("not_a_folder")));
    EXPECT_EQ(folder_.Read("not_a_folder"), "x");
}

TEST_F(SettingsTest, LoadRotatesAnOversizedLog) {
    folder_.Write("client.log", "x");
    // One byte above the rotation size makes LoadSettings restart the log with only the header.
    std::filesystem::resize_file(folder_.File("client.log"), kLogRotateSize + 1);
    settings().LoadSettings(folder_.path());
    EXPECT_EQ(folder_.Read("client.log"), kLogHeader);
}

TEST_F(SettingsTest, OemFileFillsTheOemFields) {
    WriteOem(R"({"id": "1234", "link_name": "品牌加速器", "produce": "brand"})");
    settings().LoadSettings(folder_.path());
    EXPECT_EQ(settings().oem().id, "1234");
    EXPECT_EQ(settings().oem().link_name, "品牌加速器");
    EXPECT_EQ(settings().oem().produce, "brand");
}

TEST_F(SettingsTest, OemMembersThatAreMissingOrNotTextStayEmpty) {
    // A number for id is not text, so id stays empty; produce is absent and stays empty too.
    WriteOem(R"({"id": 77, "link_name": "only name"})");
    settings().LoadSettings(folder_.path());
    EXPECT_EQ(settings().oem().id, "");
    EXPECT_EQ(settings().oem().link_name, "only name");
    EXPECT_EQ(settings().oem().produce, "");
}

TEST_F(SettingsTest, DamagedOemFileChangesNothing) {
    // Clear text that was never enciphered, enciphered text that is not JSON, and an empty file
    // each fail.
    for (const std::string& content :
         {std::string("plain {\"id\": \"1\"}"), cipher().Encipher("not json"), std::string()}) {
        folder_.Write(kOemFileName, content);
        // Starting from non-empty fields shows that a failed read leaves them untouched.
        OemInfo info{"keep-id", "keep-name", "keep-word"};
        EXPECT_FALSE(ReadOemFile(folder_.path(), info));
        EXPECT_EQ(info.id, "keep-id");
        EXPECT_EQ(info.link_name, "keep-name");
        EXPECT_EQ(info.produce, "keep-word");
    }
    // A missing file fails as well.
    std::filesystem::remove(folder_.File(kOemFileName));
    OemInfo info;
    EXPECT_FALSE(ReadOemFile(folder_.path(), info));
}

TEST_F(SettingsTest, OemTextStopsAtTheBufferAndAtTheFirstZero) {
    struct Case {
        std::string content;
        std::string expected;
    };
    // ReadOemText keeps at most 1023 bytes and stops at the first zero byte: 1024 or 5000 bytes
    // are cut to 1023, and the text after an embedded zero is dropped.
    const std::vector<Case> cases = {
        {std::string(1024, 'A'), std::string(1023, 'A')},
        {std::string(1023, 'B'), std::string(1023, 'B')},
        {std::string(5000, 'C'), std::string(1023, 'C')},
        {std::string("abc\0def", 7), "abc"},
        {std::string(1023, 'D') + '\0', std::string(1023, 'D')},
    };
    for (const Case& c : cases) {
        folder_.Write(kOemFileName, c.content);
        EXPECT_EQ(ReadOemText(folder_.path()), c.expected) << c.content.size();
    }
}

TEST_F(SettingsTest, FullSizeOemFileIsReadFromItsFirst1023Bytes) {
    // Pad the clear text until its cipher text fills the file exactly.
    std::string clear;
    std::string enciphered;
    // The cipher text grows with the padding; the loop stops at the first padding whose cipher
    // text reaches kOemReadLimit bytes.
    for (std::size_t pad = 0; pad < 900; ++pad) {
        clear = R"({"id": "9", "produce": "w", "link_name": ")" + std::string(pad, 'n') + "\"}";
        enciphered = cipher().Encipher(clear);
        if (enciphered.size() >= kOemReadLimit) break;
    }
    // Only an exact fit tests the full-size case, so a length that jumps past the limit fails
    // here.
    ASSERT_EQ(enciphered.size(), kOemReadLimit);
    folder_.Write(kOemFileName, enciphered);
    // ReadOemText gives back one byte less than the file holds.
    EXPECT_EQ(ReadOemText(folder_.path()), enciphered.substr(0, kOemReadLimit - 1));

    OemInfo info;
    // Even so, ReadOemFile recovers all three fields; link_name is compared with the value parsed
    // from the clear text.
    ASSERT_TRUE(ReadOemFile(folder_.path(), info));
    EXPECT_EQ(info.id, "9");
    EXPECT_EQ(info.produce, "w");
    EXPECT_EQ(ParseJson(clear)["link_name"].asString(), info.link_name);
}

TEST_F(SettingsTest, UserGamesAreCarriedOverWithoutASection) {
    folder_.Write(kSettingsFileName,
                  R"({"usergame": [{"game": 12, "area": 3, "path": "/games/a b/run"},
                                   {"game": 40, "area": 1, "path": ""}]})");
    // With no section registered, the usergame array read from the file is written back as it was.
    settings().LoadSettings(folder_.path());
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    const Json::Value games = Saved()["usergame"];
    ASSERT_TRUE(games.isArray());
    ASSERT_EQ(games.size(), 2u);
    EXPECT_EQ(games[0]["game"].asInt(), 12);
    EXPECT_EQ(games[0]["path"].asString(), "/games/a b/run");
    EXPECT_EQ(games[1]["game"].asInt(), 40);
}

TEST_F(SettingsTest, FileWithoutUserGamesSavesThemAsNull) {
    settings().LoadSettings(folder_.path());
    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    const Json::Value saved = Saved();
    // With no usergame in the file, the saved document still has the member, set to null.
    ASSERT_TRUE(saved.isMember("usergame"));
    EXPECT_TRUE(saved["usergame"].isNull());
}

TEST_F(SettingsTest, RegisteredUserGameSectionReadsAndWritesItsKeys) {
    folder_.Write(kSettingsFileName, R"({"jl": 1, "usergame": [{"game": 5, "area": 6}]})");
    int reads = 0;
    Json::Value seen;
    // The first function reads the whole loaded document; the second adds to the document being
    // saved.
    settings().SetUserGameSection(
        [&](const Json::Value& doc) {
            ++reads;
            seen = doc["usergame"];
        },
        [](Json::Value& doc) {
            Json::Value entry;
            entry["game"] = 99;
            entry["area"] = 100;
            entry["path"] = "steam://rungameid/99";
            doc["usergame"].append(entry);
        });
    settings().LoadSettings(folder_.path());
    // The reader runs once per load and sees the file's usergame array.
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["game"].asInt(), 5);

    ASSERT_TRUE(settings().SaveSettings(folder_.path()));
    const Json::Value saved = Saved();
    // Only the writer's entry is saved, while other keys such as jl are still written.
    ASSERT_EQ(saved["usergame"].size(), 1u) << "the section's entries replace the file's";
    EXPECT_EQ(saved["usergame"][0]["path"].asString(), "steam://rungameid/99");
    EXPECT_EQ(saved["jl"].asInt(), 1);
}

TEST_F(SettingsTest, SectionReaderMeetingABadTypeDoesNotStopTheLoad) {
    // usergame is a number, so the registered reader throws while the rest of the file still
    // loads.
    folder_.Write(kSettingsFileName, R"({"exitdirect": true, "usergame": 7})");
    settings().SetUserGameSection(
        [](const Json::Value& doc) {
            // Indexing a number as an array throws inside jsoncpp.
            (void)doc["usergame"][0u]["game"].asInt();
        },
        nullptr);
    // The throw does not leave LoadSettings, which still returns true with exitdirect read, and
    // one parse-error record is posted.
    EXPECT_NO_THROW(EXPECT_TRUE(settings().LoadSettings(folder_.path())));
    EXPECT_TRUE(settings().exit_direct());
    ASSERT_EQ(view_.Pump(), 1u);
    EXPECT_TRUE(folder_.Read("client.log").ends_with(": pellixbox   parse error !\n"));
}

TEST_F(SettingsTest, ResetForgetsTheSection) {
    int reads = 0;
    settings().SetUserGameSection([&](const Json::Value&) { ++reads; }, nullptr);
    // Reset drops the registered section, so the next load does not call the reader.
    settings().Reset();
    settings().LoadSettings(folder_.path());
    EXPECT_EQ(reads, 0);
}

TEST_F(SettingsTest, AccountValuesCanBeReadWhileTheyChange) {
    // Three values of different lengths; a reader that saw a mix of two writes would get a text
    // that is not in this list.
    const std::vector<std::string> names = {"", "short", std::string(300, 'L')};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            const std::string name = settings().username();
            const std::string password = settings().password();
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
            EXPECT_NE(std::find(names.begin(), names.end(), password), names.end());
        }
    });
    // Username and password are set to different entries at each step.
    for (int i = 0; i < 2000; ++i) {
        settings().set_username(names[i % names.size()]);
        settings().set_password(names[(i + 1) % names.size()]);
    }
    done = true;
    reader.join();
}

TEST_F(SettingsTest, AutostartOnThenOffLeavesNothingBehind) {
    TempFolder autostart;
    // ORVANE_AUTOSTART_DIR points autostart entries at a temporary folder; its old value is copied
    // because setenv may invalidate the pointer getenv returned.
    const char* old = std::getenv("ORVANE_AUTOSTART_DIR");
    const std::string old_value = old ? old : "";
    setenv("ORVANE_AUTOSTART_DIR", autostart.path().c_str(), 1);

    settings().SetAutostart(true);
    // Turning autostart on creates exactly one entry file, named after kAutostartValueName with a
    // .desktop extension.
    EXPECT_TRUE(platform::HasAutostartEntry(kAutostartValueName));
    EXPECT_EQ(FolderEntries(autostart.path()),
              std::vector<std::string>{std::string(kAutostartValueName) + ".desktop"});
    settings().SetAutostart(true);
    EXPECT_EQ(FolderEntries(autostart.path()).size(), 1u) << "turning it on twice replaces";
    // Turning it off removes the entry and leaves the folder empty.
    settings().SetAutostart(false);
    EXPECT_FALSE(platform::HasAutostartEntry(kAutostartValueName));
    EXPECT_TRUE(FolderEntries(autostart.path()).empty());
    settings().SetAutostart(false);  // already off: nothing to do, no failure

    // The variable is restored, or removed if it was not set before.
    if (old) {
        setenv("ORVANE_AUTOSTART_DIR", old_value.c_str(), 1);
    } else {
        unsetenv("ORVANE_AUTOSTART_DIR");
    }
}

}  // namespace
}  // namespace orvane
