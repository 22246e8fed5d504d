// Installing signed packages: what is refused leaves the installed folder as
// it was and nothing beside it; what is accepted replaces it in one step and
// keeps the old version until it is committed or rolled back.
#include "function/package_install.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "package_fixture.h"

namespace orvane::function {
namespace {

namespace fs = std::filesystem;
using test::ArchiveItem;
using test::FileItem;
using test::FolderItem;
using test::LinkItem;
using test::Manifest;
using test::PackageItems;
using test::SpecialItem;
using test::TestKeys;

// The same seed gives the same bytes. Random bytes barely shrink when compressed, so even a
// .tar.gz stays about as large as the data.
std::string Random(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    // The cast keeps the low eight bits of each 32-bit draw.
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

// One ustar entry written by hand, for headers no archiver would write.
std::string RawTarEntry(const std::string& name, unsigned long long declared_size,
                        const std::string& data) {
    // A ustar header is one zero-filled 512-byte block, with each field at a fixed offset.
    std::string header(512, '\0');
    auto put = [&](std::size_t offset, const std::string& text) {
        // replace overwrites exactly text.size() bytes in place, so the header stays 512 bytes
        // long.
        header.replace(offset, text.size(), text);
    };
    char number[16];
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // The size field holds 11 octal digits and is written from declared_size, not data.size().
    // This lets a header claim more bytes than follow it. For example, 2ull << 30 is 2147483648,
    // octal 20000000000, which still fits in eleven digits.
    std::snprintf(number, sizeof(number), "%011llo", declared_size);
    put(124, number);
    put(136, "14000000000");
    // The checksum is summed with its own eight bytes set to spaces, as ustar requires.
    put(148, "        ");
    // Type flag '0' marks a regular file; the magic and version follow at 257 and 263.
    header[156] = '0';
    put(257, std::string("ustar\0", 6));
    put(263, "00");
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(number, sizeof(number), "%06o", sum);
    // The checksum is stored as six octal digits, then a NUL and a space, filling the same eight
    // bytes.
    put(148, std::string(number, 6) + std::string("\0 ", 2));
    std::string body = data;
    // Pads the data up to whole blocks. For example, 100 bytes become 512, while 4096 stays 4096.
    body.resize((data.size() + 511) / 512 * 512, '\0');
    return header + body;
}

// Each test starts from root_ holding "app" at version 12 and an empty "pkg". before_ is the
// snapshot that refusals and roll-backs must return app to.
class InstallFixture : public ::testing::Test {
public:
    void SetUp() override {
        app_ = root_.File("app");
        fs::create_directories(root_.File("pkg"));
        fs::create_directories(app_ + "/bin");
        // The installed manifest agrees with Request's installed_version "12". One refusal case
        // raises it to 14 to show the manifest is compared too.
        Write(app_ + "/manifest.json", FormatManifest(Manifest("12")));
        Write(app_ + "/data.txt", "old version");
        Write(app_ + "/bin/start", test::kMarkerProgram);
        // Sets the mode explicitly, since the stream created the file with default permissions and
        // the marker must be runnable.
        fs::permissions(app_ + "/bin/start", fs::perms(0755));
        // Taken after every write; a test that changes app afterwards must take it again.
        before_ = test::Snapshot(app_);
    }

    static void Write(const std::string& path, const std::string& data) {
        // The temporary stream is closed at the end of the statement, so the data is on disk
        // before the next step.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    }

    // These defaults describe an update from 12 by the test publisher. Refusal cases edit single
    // fields of the returned copy.
    InstallRequest Request(const std::string& archive) const {
        InstallRequest request;
        request.archive = archive;
        request.destination = app_;
        request.public_key = TestKeys::Publisher().public_base64();
        request.product = "orvane";
        request.installed_version = "12";
        return request;
    }

    std::string Archive(const std::string& name = "update.tar") const {
        return root_.File("pkg/" + name);
    }

    // The installed folder as it was, and nothing new beside it.
    void ExpectUntouched() const {
        // Compares content too, not just names, so a changed byte in any old file fails here.
        EXPECT_EQ(test::Snapshot(app_), before_);
        // Only "app" and "pkg" may remain in root_, so no unpacked or backup folder may be left
        // beside app.
        EXPECT_EQ(test::Names(root_.path()), (std::vector<std::string>{"app", "pkg"}));
    }

    // Open to the table of refusals, which prepares each case on it.
    test::TempFolder root_;
    std::string app_;
    std::map<std::string, std::string> before_;
};

// name becomes the test's name, prepare writes the archive and may change the request, and code is
// the expected refusal.
struct Refusal {
    const char* name;
    std::function<void(InstallFixture&, InstallRequest&)> prepare;
    int code;
};

class PackageRefusal : public InstallFixture, public ::testing::WithParamInterface<Refusal> {};

// Only the archive is rewritten, truncated to its new length; its signature file stays as signed.
void Damage(const std::string& path, const std::function<void(std::string&)>& change) {
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    change(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Both vectors are copies, so PackageItems' result can be extended inline.
std::vector<ArchiveItem> With(std::vector<ArchiveItem> items, std::vector<ArchiveItem> more) {
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

const Refusal kRefusals[] = {
    {"Unsigned",
     [](InstallFixture& f, InstallRequest&) {
         // A null signer means no signature file is written at all.
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")), nullptr);
     },
     kPackageUnsigned},
    {"SignatureFileIsGarbage",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")), nullptr);
         // A signature file that does not parse is reported as unsigned, not as a bad signature.
         InstallFixture::Write(SignaturePathFor(f.Archive()), "not a signature\n");
     },
     kPackageUnsigned},
    {"SignedWithAnotherKey",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")), &TestKeys::Stranger());
     },
     kPackageOtherKey},
    {"Tampered",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")));
         // Flipping one bit a third of the way in keeps the size. The size check passes, so the
         // signature check must catch it.
         Damage(f.Archive(), [](std::string& bytes) { bytes[bytes.size() / 3] ^= 0x20; });
     },
     kPackageSignatureInvalid},
    {"Truncated",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")));
         // Half the bytes are fewer than the signed size, which is reported as truncated.
         Damage(f.Archive(), [](std::string& bytes) { bytes.resize(bytes.size() / 2); });
     },
     kPackageTruncated},
    {"Lengthened",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")));
         // One extra byte gives a bad signature rather than truncated, so only a short file counts
         // as truncated.
         Damage(f.Archive(), [](std::string& bytes) { bytes += "x"; });
     },
     kPackageSignatureInvalid},
    {"NoDeploymentKey",
     [](InstallFixture& f, InstallRequest& request) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")));
         // The package is signed correctly, but there is no key to check it against.
         request.public_key = "";
     },
     kPackageNoKey},
    {"SameVersion",
     [](InstallFixture& f, InstallRequest&) {
         // An equal version is refused too; only a strictly newer one passes.
         test::WritePackage(f.Archive(), PackageItems(Manifest("12")));
     },
     kPackageNotNewer},
    {"OlderVersion",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("11.9.9")));
     },
     kPackageNotNewer},
    {"NotNewerThanTheInstalledManifest",
     [](InstallFixture& f, InstallRequest&) {
         // The installed manifest now says 14 while the request still says 12. Package 13 must be
         // refused, so the newer of the two is used. before_ is retaken because app changed.
         InstallFixture::Write(f.app_ + "/manifest.json", FormatManifest(Manifest("14")));
         f.before_ = test::Snapshot(f.app_);
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")));
     },
     kPackageNotNewer},
    {"AnotherProduct",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13", "bin/start", "monitorx")));
     },
     kPackageWrongProduct},
    {"ArchiveAboveItsLimit",
     [](InstallFixture& f, InstallRequest& request) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")));
         request.max_archive_bytes = 1000;
     },
     kPackageTooLarge},
    {"ManifestNotFirst",
     [](InstallFixture& f, InstallRequest&) {
         auto items = PackageItems(Manifest("13"));
         // Swaps the manifest with data.txt, so the manifest becomes the last entry instead of the
         // first.
         std::swap(items[0], items[3]);
         test::WritePackage(f.Archive(), items);
     },
     kPackageBadManifest},
    {"ManifestNotJson",
     [](InstallFixture& f, InstallRequest&) {
         auto items = PackageItems(Manifest("13"));
         items[0].data = "product=orvane";
         test::WritePackage(f.Archive(), items);
     },
     kPackageBadManifest},
    {"ProgramNotInThePackage",
     [](InstallFixture& f, InstallRequest&) {
         auto items = PackageItems(Manifest("13", "bin/missing"));
         // The manifest names bin/missing, but the marker stays at bin/start, so the named program
         // is absent.
         items[2].name = "bin/start";
         test::WritePackage(f.Archive(), items);
     },
     kPackageBadManifest},
    {"DotDotName",
     [](InstallFixture& f, InstallRequest&) {
         // Would land at root_/x, which the test checks is absent afterwards.
         test::WritePackage(f.Archive(),
                            With(PackageItems(Manifest("13")), {FileItem("../x", "escaped")}));
     },
     kPackageUnsafeEntry},
    {"DotDotInsideName",
     [](InstallFixture& f, InstallRequest&) {
         // The name only climbs after "bin/..", so each step of the name must be checked, not just
         // its start.
         test::WritePackage(f.Archive(), With(PackageItems(Manifest("13")),
                                              {FileItem("bin/../../x", "escaped")}));
     },
     kPackageUnsafeEntry},
    {"AbsoluteName",
     [](InstallFixture& f, InstallRequest&) {
         // An absolute name inside root_, so an accepted entry would be visible in the check of
         // root_/x.
         test::WritePackage(f.Archive(), With(PackageItems(Manifest("13")),
                                              {FileItem(f.root_.File("x"), "escaped")}));
     },
     kPackageUnsafeEntry},
    {"LinkToAnAbsolutePath",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), With(PackageItems(Manifest("13")),
                                              {LinkItem("etc", f.root_.path())}));
     },
     kPackageUnsafeEntry},
    {"LinkClimbingOut",
     [](InstallFixture& f, InstallRequest&) {
         // From bin, two ".." reach root_, above app.
         test::WritePackage(f.Archive(), With(PackageItems(Manifest("13")),
                                              {LinkItem("bin/up", "../../pkg")}));
     },
     kPackageUnsafeEntry},
    {"LinkClimbingThroughAnotherLink",
     [](InstallFixture& f, InstallRequest&) {
         // bin/l3 -> ../e is inside, but bin/l1 -> l3/../../x would climb
         // out of e's parent once l3 is followed.
         test::WritePackage(f.Archive(),
                            With(PackageItems(Manifest("13")),
                                 {FolderItem("e"), LinkItem("bin/l3", "../e"),
                                  LinkItem("bin/l1", "l3/../../x")}));
     },
     kPackageUnsafeEntry},
    {"WritingThroughAPackagesLink",
     [](InstallFixture& f, InstallRequest&) {
         // The link itself stays inside. It is refused because the file after it would be written
         // through the link, into bin.
         test::WritePackage(f.Archive(), With(PackageItems(Manifest("13")),
                                              {LinkItem("lib", "bin"),
                                               FileItem("lib/evil", "x")}));
     },
     kPackageUnsafeEntry},
    {"HardLink",
     [](InstallFixture& f, InstallRequest&) {
         // A hard link is refused even though its target is inside the package.
         test::WritePackage(f.Archive(),
                            With(PackageItems(Manifest("13")),
                                 {LinkItem("hard", "data.txt", ArchiveItem::kHardLink)}));
     },
     kPackageUnsafeEntry},
    {"Fifo",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), With(PackageItems(Manifest("13")),
                                              {SpecialItem("pipe", ArchiveItem::kFifo)}));
     },
     kPackageUnsafeEntry},
    {"Device",
     [](InstallFixture& f, InstallRequest&) {
         test::WritePackage(f.Archive(), With(PackageItems(Manifest("13")),
                                              {SpecialItem("null", ArchiveItem::kDevice)}));
     },
     kPackageUnsafeEntry},
    {"NameGivenTwice",
     [](InstallFixture& f, InstallRequest&) {
         // "./data.txt" names the same path as data.txt, so one name is given twice.
         test::WritePackage(f.Archive(), With(PackageItems(Manifest("13")),
                                              {FileItem("./data.txt", "second")}));
     },
     kPackageUnsafeEntry},
    {"TwoGibibyteDeclaredEntry",
     [](InstallFixture& f, InstallRequest&) {
         // Holds a manifest, then an entry declaring 2 GiB that carries only 4 KiB, then two zero
         // blocks ending the archive. The archive is small and correctly signed, so only the
         // declared size can cause the refusal.
         const std::string tar =
             RawTarEntry("manifest.json", FormatManifest(Manifest("13")).size(),
                         FormatManifest(Manifest("13"))) +
             RawTarEntry("huge.bin", 2ull << 30, std::string(4096, 'z')) + std::string(1024, '\0');
         InstallFixture::Write(f.Archive(), tar);
         std::string error;
         ASSERT_TRUE(package_tool::SignPackage(f.Archive(), TestKeys::Publisher().secret_key,
                                               error))
             << error;
     },
     kPackageTooLarge},
    {"EntryAboveTheLimit",
     [](InstallFixture& f, InstallRequest& request) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13"), std::string(5000, 'd')));
         // data.txt holds 5000 bytes, above the 4096 allowed per entry.
         request.limits.max_entry_bytes = 4096;
     },
     kPackageTooLarge},
    {"AllEntriesAboveTheLimit",
     [](InstallFixture& f, InstallRequest& request) {
         test::WritePackage(f.Archive(),
                            With(PackageItems(Manifest("13"), std::string(3000, 'd')),
                                 {FileItem("more.txt", std::string(3000, 'm'))}));
         // Two entries of 3000 bytes each pass any per-entry check, but their total of 6000 is
         // above 5000.
         request.limits.max_total_bytes = 5000;
     },
     kPackageTooLarge},
    {"TooManyEntries",
     [](InstallFixture& f, InstallRequest& request) {
         test::WritePackage(f.Archive(), PackageItems(Manifest("13")));
         // An ordinary package has four entries (manifest, bin, bin/start, data.txt), one more
         // than allowed.
         request.limits.max_entries = 3;
     },
     kPackageTooLarge},
    {"NoArchive", [](InstallFixture&, InstallRequest&) {}, kPackageMissing},
};

TEST_P(PackageRefusal, LeavesTheInstalledFolderAsItWas) {
    const Refusal& refusal = GetParam();
    InstallRequest request = Request(Archive());
    // Runs before the install, so a case may write the archive, replace files in app or change the
    // request.
    refusal.prepare(*this, request);
    PendingInstall pending;
    const PackageStatus status = InstallPackage(request, pending);
    EXPECT_EQ(status.code, refusal.code) << status.text;
    // rfind at position 0 is a starts-with test: the text must open with the code's own wording.
    EXPECT_EQ(status.text.rfind(PackageCodeText(refusal.code), 0), 0u) << status.text;
    ExpectUntouched();
    // Nothing reached the parent folder either.
    EXPECT_FALSE(fs::exists(root_.File("x")));

    // Checking without installing refuses it the same way (the archive's
    // entries are not looked at there).
    if (refusal.code != kPackageUnsafeEntry && refusal.code != kPackageTooLarge &&
        std::string(refusal.name) != "ProgramNotInThePackage") {
        PackageManifest manifest;
        // CheckPackage does not look at entries, so entry and size refusals are skipped. So is the
        // missing program, since finding it needs the entries.
        EXPECT_EQ(CheckPackage(request, manifest).code, refusal.code);
    }
}

// Each instance is named after its table row, such as Packages/PackageRefusal.Unsigned/…
INSTANTIATE_TEST_SUITE_P(Packages, PackageRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallFixture, ReplacesTheFolderAndKeepsTheOldOneUntilCommitted) {
    const std::string archive = test::WritePackage(Archive(), PackageItems(Manifest("13")));
    InstallRequest request = Request(archive);
    std::vector<int> progress;
    request.progress = [&](int percent) { progress.push_back(percent); };
    bool waited = false;
    // Called once unpacking is done and before the switch. At that point app must still be exactly
    // the old version.
    request.before_switch = [&](const PackageManifest& manifest) {
        EXPECT_EQ(manifest.version, "13");
        // Everything is unpacked, and the old version still in place.
        EXPECT_EQ(test::Snapshot(app_), before_);
        waited = true;
    };
    PendingInstall pending;
    const PackageStatus status = InstallPackage(request, pending);
    ASSERT_TRUE(status.ok()) << status.text;
    EXPECT_TRUE(waited);
    EXPECT_EQ(pending.manifest.version, "13");
    // The program path is the destination joined with the manifest's program.
    EXPECT_EQ(pending.program, app_ + "/bin/start");
    EXPECT_EQ(test::Snapshot(app_).at("data.txt"), "new version");
    EXPECT_EQ(test::Snapshot(app_).at("manifest.json"), FormatManifest(Manifest("13")));
    EXPECT_TRUE(fs::status(app_ + "/bin/start").permissions() == fs::perms(0755));
    ASSERT_FALSE(pending.previous.empty());
    // previous holds the whole old folder, byte for byte.
    EXPECT_EQ(test::Snapshot(pending.previous), before_);
    ASSERT_FALSE(progress.empty());
    // Progress never goes backwards and ends at exactly 100.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);

    CommitInstall(pending);
    EXPECT_FALSE(fs::exists(pending.previous));
    // After the commit the old version is gone, and nothing else is left in root_.
    EXPECT_EQ(test::Names(root_.path()), (std::vector<std::string>{"app", "pkg"}));
}

TEST_F(InstallFixture, RollBackPutsTheOldVersionBack) {
    const std::string archive = test::WritePackage(Archive(), PackageItems(Manifest("13")));
    PendingInstall pending;
    ASSERT_TRUE(InstallPackage(Request(archive), pending).ok());
    ASSERT_TRUE(RollBackInstall(pending).ok());
    ExpectUntouched();
}

// Settings, log and caches beside a program the user may write to are no
// part of a package: they move over to the new version, and back with a
// roll-back.
TEST_F(InstallFixture, WhatOnlyTheOldVersionHeldMovesOver) {
    Write(app_ + "/orvane.ini", "[account]\nname=player\n");
    fs::create_directories(app_ + "/temp/logo");
    Write(app_ + "/temp/logo/1001.png", "picture");
    // A relative link must move over as a link, not as a copy of its target.
    fs::create_symlink("data.txt", app_ + "/current");
    before_ = test::Snapshot(app_);
    const std::string archive = test::WritePackage(Archive(), PackageItems(Manifest("13")));
    PendingInstall pending;
    ASSERT_TRUE(InstallPackage(Request(archive), pending).ok());
    auto after = test::Snapshot(app_);
    EXPECT_EQ(after.at("data.txt"), "new version");
    EXPECT_EQ(after.at("orvane.ini"), "[account]\nname=player\n");
    EXPECT_EQ(after.at("temp/logo/1001.png"), "picture");
    EXPECT_EQ(after.at("current"), "-> data.txt");
    ASSERT_TRUE(RollBackInstall(pending).ok());
    ExpectUntouched();

    // The same pending is reused after the roll-back; the new install refills it.
    ASSERT_TRUE(InstallPackage(Request(archive), pending).ok());
    CommitInstall(pending);
    after = test::Snapshot(app_);
    EXPECT_EQ(after.at("orvane.ini"), "[account]\nname=player\n");
    EXPECT_EQ(test::Names(root_.path()), (std::vector<std::string>{"app", "pkg"}));
}

TEST_F(InstallFixture, InstallsIntoAFolderThatDoesNotExistYet) {
    const std::string archive = test::WritePackage(Archive(), PackageItems(Manifest("13")));
    InstallRequest request = Request(archive);
    request.destination = root_.File("fresh");
    PendingInstall pending;
    ASSERT_TRUE(InstallPackage(request, pending).ok());
    // With no old folder, previous stays empty, and a roll-back removes the new folder entirely.
    EXPECT_TRUE(pending.previous.empty());
    EXPECT_EQ(test::Snapshot(root_.File("fresh")).at("data.txt"), "new version");
    ASSERT_TRUE(RollBackInstall(pending).ok());
    EXPECT_FALSE(fs::exists(root_.File("fresh")));
}

// app becomes a link to app-12. The switch is then expected to repoint the link rather than move
// folders.
TEST_F(InstallFixture, ALinkedFolderIsSwitchedByRepointingTheLink) {
    fs::rename(app_, root_.File("app-12"));
    fs::create_directory_symlink("app-12", app_);
    const std::string archive = test::WritePackage(Archive(), PackageItems(Manifest("13")));
    PendingInstall pending;
    const PackageStatus status = InstallPackage(Request(archive), pending);
    ASSERT_TRUE(status.ok()) << status.text;
    const std::string text = fs::read_symlink(app_).string();
    EXPECT_NE(text, "app-12");
    // The new folder's link text has no '/', so it sits beside app-12 in root_.
    EXPECT_EQ(text.find('/'), std::string::npos) << "a relative link stays relative";
    EXPECT_EQ(test::Snapshot(app_).at("data.txt"), "new version");
    EXPECT_EQ(test::Snapshot(root_.File("app-12")), before_);

    ASSERT_TRUE(RollBackInstall(pending).ok());
    EXPECT_EQ(fs::read_symlink(app_).string(), "app-12");
    // The roll-back restores the link text and removes the unpacked folder.
    EXPECT_EQ(test::Names(root_.path()), (std::vector<std::string>{"app", "app-12", "pkg"}));

    ASSERT_TRUE(InstallPackage(Request(archive), pending).ok());
    CommitInstall(pending);
    // Committing removes the old target app-12.
    EXPECT_FALSE(fs::exists(root_.File("app-12")));
    EXPECT_EQ(test::Snapshot(app_).at("data.txt"), "new version");
}

TEST_F(InstallFixture, EveryArchiveFormatInstalls) {
    // WritePackage picks the format from the file name. Each install is rolled back, so the next
    // one again starts from 12.
    for (const char* name : {"update.zip", "update.tar.gz", "update.tar"}) {
        SCOPED_TRACE(name);
        const std::string archive = test::WritePackage(Archive(name), PackageItems(Manifest("13")));
        PendingInstall pending;
        const PackageStatus status = InstallPackage(Request(archive), pending);
        ASSERT_TRUE(status.ok()) << status.text;
        EXPECT_EQ(test::Snapshot(app_).at("data.txt"), "new version");
        ASSERT_TRUE(RollBackInstall(pending).ok());
    }
}

TEST_F(InstallFixture, LinksInsideThePackageAndModesAreKeptSafely) {
    auto items = PackageItems(Manifest("13"));
    items.push_back(FolderItem("lib"));
    items.push_back(FileItem("lib/libx.so.1", "library"));
    items.push_back(LinkItem("lib/libx.so", "libx.so.1"));
    // A "." step inside a link target is kept as written, and the link is still accepted.
    items.push_back(LinkItem("bin/libx", "../lib/./libx.so.1"));
    items.push_back(FileItem("bin/helper", "#!/bin/sh\n", 04755));
    items.push_back(FileItem("secret.txt", "x", 0600));
    const std::string archive = test::WritePackage(Archive(), items);
    PendingInstall pending;
    const PackageStatus status = InstallPackage(Request(archive), pending);
    ASSERT_TRUE(status.ok()) << status.text;
    const auto after = test::Snapshot(app_);
    EXPECT_EQ(after.at("lib/libx.so"), "-> libx.so.1");
    EXPECT_EQ(after.at("bin/libx"), "-> ../lib/./libx.so.1");
    // No set-user-ID program comes out of a package; everything is readable.
    EXPECT_TRUE(fs::status(app_ + "/bin/helper").permissions() == fs::perms(0755));
    EXPECT_TRUE(fs::status(app_ + "/secret.txt").permissions() == fs::perms(0644));
}

TEST_F(InstallFixture, AnArchiveOthersMayChangeIsCheckedFromAPrivateCopy) {
    const std::string archive = test::WritePackage(Archive(), PackageItems(Manifest("13")));
    // Anyone may write the archive, yet it installs. The later Names check shows no copy is left
    // behind in root_.
    fs::permissions(archive, fs::perms(0666));
    PendingInstall pending;
    const PackageStatus status = InstallPackage(Request(archive), pending);
    ASSERT_TRUE(status.ok()) << status.text;
    EXPECT_EQ(test::Snapshot(app_).at("data.txt"), "new version");
    CommitInstall(pending);
    EXPECT_EQ(test::Names(root_.path()), (std::vector<std::string>{"app", "pkg"}));
}

TEST_F(InstallFixture, AStopLeavesTheOldVersion) {
    const std::string archive = test::WritePackage(
        Archive(), PackageItems(Manifest("13"), Random(4 << 20, 3)));
    std::stop_source stop;
    InstallRequest request = Request(archive);
    request.stop = stop.get_token();
    request.progress = [&](int percent) {
        // Stops from inside the progress callback, which must be honoured before the switch.
        if (percent >= 40) stop.request_stop();
    };
    PendingInstall pending;
    EXPECT_EQ(InstallPackage(request, pending).code, kPackageStopped);
    ExpectUntouched();
}

// A disk that fills up while the new version is unpacked: a small tmpfs of
// a private mount namespace, in a child process.
TEST_F(InstallFixture, AFullDiskLeavesThePreviousVersion) {
    // Mounting a tmpfs requires root, so the test is skipped without it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
    const std::string archive = test::WritePackage(
        Archive(), PackageItems(Manifest("13"), Random(3 << 20, 7)));
    const std::string disk = root_.File("disk");
    fs::create_directory(disk);
    // Forks so that the mount namespace and the tmpfs stay in the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new mount namespace whose mounts are made private, so the 1 MiB tmpfs does not reach
        // the parent. Exit code 10 tells the parent to skip.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
            _exit(10);
        }
        const std::string app = disk + "/app";
        // The old version fits in 1 MiB, but the 3 MiB of new data cannot.
        fs::copy(app_, app, fs::copy_options::recursive);
        const auto before = test::Snapshot(app);
        InstallRequest request = Request(archive);
        request.destination = app;
        PendingInstall pending;
        const PackageStatus status = InstallPackage(request, pending);
        // Results return as exit codes rather than test assertions. The message at the end names
        // each code.
        if (status.code != kPackageNoSpace) _exit(11);
        if (test::Snapshot(app) != before) _exit(12);
        if (test::Names(disk) != std::vector<std::string>{"app"}) _exit(13);
        _exit(0);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status));
    const int code = WEXITSTATUS(wait_status);
    // Code 10 means the private tmpfs could not be set up, which is a skip, not a failure.
    if (code == 10) GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    EXPECT_EQ(code, 0) << "11: not refused as a full disk, 12: the old version changed, "
                          "13: something stayed beside it";
}

}  // namespace
}  // namespace orvane::function
