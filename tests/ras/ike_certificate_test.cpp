// The IKEv2 authority certificate: how a PEM text is decoded and placed in
// the trust folder of the IKEv2 backend, what a second dial finds, each
// failure's text, and the certificate the build ships. Certificates are made
// here with OpenSSL; program folders are private temporary folders.
#include "accel/protocols/ike_certificate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/resources.h"
#include "core/temp_folder.h"
#include "platform/cert_store.h"
#include "platform/files.h"
#include "support/recording_view.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// These are the exact texts AddRootCertificate puts into its error argument, and the failure table
// compares them whole. By the table rows, the length error is for a text with no usable body, the
// decode error for bad Base64, the certificate error for bytes that are not one certificate, and
// the last two for the two store failures.
constexpr const char* kLengthError = "获取解码数据长度失败...";
constexpr const char* kDecodeError = "Base64解码失败...";
constexpr const char* kCertificateError = "Base64CERT_CONTEXT结构转换失败...";
constexpr const char* kOpenStoreError = "open cert store error ! ";
constexpr const char* kAddError = "add cert error !";

// Pem() wraps a body in these two markers, each on its own line. The failure rows drop them or
// swap their order to reach the length error.
constexpr const char* kBegin = "-----BEGIN CERTIFICATE-----";
constexpr const char* kEnd = "-----END CERTIFICATE-----";

// These deleters let unique_ptr free each OpenSSL object on every exit path, including an ASSERT
// that returns early from a helper.
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A self-signed certificate made for one test, in the forms the tests need.
struct TestCertificate {
    std::string pem;          // as PEM_write_bio_X509 writes it
    std::string der;          // the DER bytes
    // The fingerprint is also the stem of the stored file's name. TrustedCertificatePath builds
    // the path from it, and the listings expect fingerprint + ".pem".
    std::string fingerprint;  // lowercase hex SHA-256 of the DER bytes
};

// EVP_EncodeBlock writes padded Base64 with no line breaks and a closing NUL, so the buffer is 4
// characters per started 3-byte group plus one. For example, 10 bytes give 4 groups, so 16
// characters and a 17-byte buffer. The returned count leaves out the NUL, and the resize drops it.
std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The digest buffer is sized for the largest digest, and length reports the 32 bytes SHA-256
// gives. Each byte becomes two lowercase hex digits, so the result is 64 characters. EXPECT is
// used rather than ASSERT because a function that returns a value cannot use ASSERT.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    // Three bytes hold the two hex digits and the NUL that snprintf always writes.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The result is null when the text holds no readable certificate block. The PEM reader skips any
// lines before the BEGIN marker, so text around a block still parses.
X509Ptr ParsePem(const std::string& text) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Builds a self-signed P-256 certificate that is valid from now for a year. Each call generates a
// new key, so two calls give different DER bytes and different fingerprints.
TestCertificate MakeCertificate(const std::string& common_name) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    EXPECT_TRUE(key);
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 4711);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    // 3600 * 24 * 365 seconds is one year. The L suffix keeps the product in long.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // The issuer is set to the subject name, so the certificate names itself as its own issuer and
    // is signed with its own key below.
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    EXPECT_GT(X509_sign(certificate.get(), key.get(), EVP_sha256()), 0);

    TestCertificate out;
    // i2d_X509 allocates the buffer when it is passed a null pointer, and that buffer must be
    // released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int der_length = i2d_X509(certificate.get(), &der);
    EXPECT_GT(der_length, 0);
    out.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_length));
    OPENSSL_free(der);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate.get());
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, which is not NUL-terminated. The text is
    // therefore copied by length before the BIO is freed when the function returns.
    const long size = BIO_get_mem_data(bio.get(), &data);
    out.pem.assign(data, static_cast<std::size_t>(size));
    out.fingerprint = Sha256Hex(out.der);
    return out;
}

// One certificate for the whole file: key generation is the slow part.
const TestCertificate& Certificate() {
    // The function-local static is built once, on first use. Every test therefore shares the same
    // key and fingerprint, and isolation comes only from each test's own temporary folder.
    static const TestCertificate certificate = MakeCertificate("test gateway authority");
    return certificate;
}

// The body is inserted as given, so callers can pass an empty, blank or damaged body and still get
// both markers.
std::string Pem(const std::string& body) {
    return std::string(kBegin) + "\n" + body + "\n" + kEnd + "\n";
}

// Names in the folder, sorted; empty when the folder is missing.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    // The error_code overload keeps a missing folder from throwing. The loop then sees no entries,
    // and the empty listing is what the failure tests expect.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorting makes comparisons independent of the order the directory returns.
    std::sort(names.begin(), names.end());
    return names;
}

// The stored file holds the same certificate as the one made.
void ExpectHoldsCertificate(const std::string& path, const TestCertificate& expected) {
    // Parsed certificates are compared rather than texts, because the stored file need not match
    // the input byte for byte, for example after CRLF or one-line input. The file mode is also
    // checked.
    std::string stored;
    ASSERT_TRUE(platform::ReadWholeFile(path, stored)) << path;
    const X509Ptr parsed = ParsePem(stored);
    ASSERT_TRUE(parsed) << stored;
    const X509Ptr original = ParsePem(expected.pem);
    // X509_cmp returns 0 only for equal certificates.
    EXPECT_EQ(X509_cmp(parsed.get(), original.get()), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file-type bits and keeps the permission, setuid, setgid and sticky
    // bits, which must be exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// --- folders -----------------------------------------------------------------

TEST(IkeFolderTest, TrustFolderIsX509caUnderStrongswan) {
    // Both folders are built by appending to the program folder, which is given without a trailing
    // slash.
    EXPECT_EQ(IkeConfigFolder("/opt/orvane"), "/opt/orvane/strongswan");
    EXPECT_EQ(IkeTrustFolder("/opt/orvane"), "/opt/orvane/strongswan/x509ca");
}

// --- AddRootCertificate: accepted texts --------------------------------------

class AddRootCertificateTest : public ::testing::Test {
  protected:
    // This is the relative path IkeTrustFolder builds, spelled out under the test's own folder.
    std::string TrustFolder() const { return folder_.File("strongswan/x509ca"); }
    // The stored certificate's path is named by its fingerprint, so every accepted form of one
    // certificate maps to this one path.
    std::string StoredPath(const TestCertificate& c) const {
        return platform::TrustedCertificatePath(TrustFolder(), c.fingerprint);
    }

    // Google Test builds a new fixture for each test, so each test starts with its own empty
    // folder.
    test::TempFolder folder_;
};

// Each search restarts just past the inserted text, so a replacement that contains the searched
// text is not replaced again. For example, "a\nb" with "\n" to "\r\n" finds position 1, gives
// "a\r\nb", and searches again from 1 + 2 = 3, where only "b" remains.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST_F(AddRootCertificateTest, AcceptedFormsAllLandInTheSameFile) {
    const TestCertificate& c = Certificate();
    // The forms are: unchanged, CRLF line ends, the whole body on one line, a space and a tab
    // after every newline, and extra text before and after the block. Each must decode to the same
    // DER, and so reach the same fingerprint and file name.
    const std::vector<std::pair<const char*, std::string>> forms = {
        {"as written", c.pem},
        {"CRLF lines", Replace(c.pem, "\n", "\r\n")},
        {"body on one line", Pem(Base64(c.der))},
        {"indented body", Replace(Pem(Base64(c.der)), "\n", "\n \t")},
        {"text around the block", "Subject: gateway authority\n" + c.pem + "trailing words\n"},
    };
    for (const auto& [name, text] : forms) {
        SCOPED_TRACE(name);
        // Removing the folder before each form keeps the previous form's file from satisfying the
        // checks. It also makes AddRootCertificate create the folder again each time.
        fs::remove_all(TrustFolder());
        std::string error;
        EXPECT_EQ(AddRootCertificate(text, error, TrustFolder()), 0) << error;
        EXPECT_EQ(Listing(TrustFolder()), std::vector<std::string>{c.fingerprint + ".pem"});
        ExpectHoldsCertificate(StoredPath(c), c);
    }
}

// The second add uses the CRLF form, so even a differently written text of the same certificate
// must leave the existing file alone.
TEST_F(AddRootCertificateTest, SecondAddChangesNothing) {
    const TestCertificate& c = Certificate();
    std::string error;
    ASSERT_EQ(AddRootCertificate(c.pem, error, TrustFolder()), 0) << error;
    // An old time stamp, so that any rewrite would show whatever the clock's
    // resolution.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    // With flags 0, utimensat sets the access and modification times of the stored file to
    // 1000000000 seconds.
    ASSERT_EQ(utimensat(AT_FDCWD, StoredPath(c).c_str(), old_times, 0), 0);
    struct stat before {};
    ASSERT_EQ(stat(StoredPath(c).c_str(), &before), 0);

    EXPECT_EQ(AddRootCertificate(Replace(c.pem, "\n", "\r\n"), error, TrustFolder()), 0) << error;

    struct stat after {};
    ASSERT_EQ(stat(StoredPath(c).c_str(), &after), 0);
    // An unchanged inode shows the file was not replaced by a new one. An unchanged modification
    // time shows it was not written in place either.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 0);
    EXPECT_EQ(Listing(TrustFolder()), std::vector<std::string>{c.fingerprint + ".pem"});
}

TEST_F(AddRootCertificateTest, EachAuthorityGetsItsOwnFile) {
    const TestCertificate& first = Certificate();
    // This certificate has its own key, so its fingerprint, and therefore its file name, differs
    // from the shared one. The expected names are sorted to match Listing.
    const TestCertificate second = MakeCertificate("second gateway authority");
    std::string error;
    ASSERT_EQ(AddRootCertificate(first.pem, error, TrustFolder()), 0) << error;
    ASSERT_EQ(AddRootCertificate(second.pem, error, TrustFolder()), 0) << error;
    std::vector<std::string> expected = {first.fingerprint + ".pem", second.fingerprint + ".pem"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(TrustFolder()), expected);
    ExpectHoldsCertificate(StoredPath(first), first);
    ExpectHoldsCertificate(StoredPath(second), second);
}

// Half of the PEM text is written under the correct file name. The test expects the full
// certificate afterwards, so an existing file of that name is not taken as proof that the
// certificate is present.
TEST_F(AddRootCertificateTest, DamagedFileOfTheSameNameIsReplaced) {
    const TestCertificate& c = Certificate();
    ASSERT_TRUE(platform::CreateFolder(TrustFolder()));
    ASSERT_TRUE(platform::WriteFileAtomic(StoredPath(c), c.pem.substr(0, c.pem.size() / 2)));
    std::string error;
    EXPECT_EQ(AddRootCertificate(c.pem, error, TrustFolder()), 0) << error;
    ExpectHoldsCertificate(StoredPath(c), c);
    EXPECT_EQ(Listing(TrustFolder()), std::vector<std::string>{c.fingerprint + ".pem"});
}

// --- AddRootCertificate: failures --------------------------------------------

enum class Store {
    kFresh,              // the trust folder does not exist yet
    kUnderRegularFile,   // its parent is a regular file: it cannot be made
    kIsRegularFile,      // the trust folder's name is taken by a file
    kTargetIsDirectory,  // the certificate's file name is taken by a folder
};

// Each row holds a suffix for the test name, a function that builds the text from the shared
// certificate, how the trust folder is prepared, and the exact error expected.
struct BadCase {
    const char* name;
    // A plain function pointer is enough, because the captureless lambdas in the table convert to
    // it.
    std::string (*text)(const TestCertificate&);
    Store store;
    const char* error;
};

// The Base64 of the DER bytes, on one line with no markers.
std::string Body(const TestCertificate& c) { return Base64(c.der); }

// Rows are grouped by the error they expect. Empty, blank, marker-less and out-of-order texts get
// the length error. Stray characters, early padding, a lone last character and three padding
// characters get the decode error. Bytes that decode but are not exactly one certificate get the
// certificate error. The last three rows carry a valid certificate and fail only at the store.
const BadCase kBadCases[] = {
    {"EmptyBody", [](const TestCertificate&) { return Pem(""); }, Store::kFresh, kLengthError},
    {"BlankBody", [](const TestCertificate&) { return Pem(" \r\n\t\r\n"); }, Store::kFresh,
     kLengthError},
    {"NoBase64Characters", [](const TestCertificate&) { return Pem("!!!!=="); }, Store::kFresh,
     kLengthError},
    {"NoBeginMarker", [](const TestCertificate& c) { return Body(c) + "\n" + kEnd + "\n"; },
     Store::kFresh, kLengthError},
    {"NoEndMarker", [](const TestCertificate& c) { return std::string(kBegin) + "\n" + Body(c); },
     Store::kFresh, kLengthError},
    {"EndMarkerFirst",
     [](const TestCertificate& c) { return std::string(kEnd) + "\n" + Body(c) + "\n" + kBegin; },
     Store::kFresh, kLengthError},
    {"CharacterOutsideAlphabet",
     [](const TestCertificate& c) {
         std::string body = Body(c);
         // The character is placed in the middle of the body, away from the markers and the
         // padding, so only the alphabet check can reject it.
         body[body.size() / 2] = '*';
         return Pem(body);
     },
     Store::kFresh, kDecodeError},
    {"PaddingInTheMiddle", [](const TestCertificate& c) { return Pem("QQ==" + Body(c)); },
     Store::kFresh, kDecodeError},
    {"LoneFinalCharacter", [](const TestCertificate&) { return Pem("QUFBQ"); }, Store::kFresh,
     kDecodeError},
    {"ThreePaddingCharacters", [](const TestCertificate&) { return Pem("QQ==="); }, Store::kFresh,
     kDecodeError},
    {"NotACertificate", [](const TestCertificate&) { return Pem(Base64("hello, gateway")); },
     Store::kFresh, kCertificateError},
    {"TruncatedCertificate",
     [](const TestCertificate& c) { return Pem(Base64(c.der.substr(0, c.der.size() - 10))); },
     Store::kFresh, kCertificateError},
    {"BytesAfterTheCertificate",
     [](const TestCertificate& c) { return Pem(Base64(c.der + std::string("\x05\x00", 2))); },
     Store::kFresh, kCertificateError},
    {"TrustFolderUnderRegularFile", [](const TestCertificate& c) { return c.pem; },
     Store::kUnderRegularFile, kOpenStoreError},
    {"TrustFolderIsRegularFile", [](const TestCertificate& c) { return c.pem; },
     Store::kIsRegularFile, kOpenStoreError},
    {"TargetNameIsDirectory", [](const TestCertificate& c) { return c.pem; },
     Store::kTargetIsDirectory, kAddError},
};

// The fixture only owns a temporary folder, which is new for each parameter row.
class AddRootCertificateFailureTest : public ::testing::TestWithParam<BadCase> {
  protected:
    test::TempFolder folder_;
};

TEST_P(AddRootCertificateFailureTest, GivesMinusOneWithTheErrorTextAndStoresNothing) {
    const BadCase& bad = GetParam();
    const TestCertificate& c = Certificate();
    // The trust folder is not created here; only the store cases prepare anything on disk.
    std::string trust = folder_.File("strongswan/x509ca");
    std::vector<std::string> expected_listing;
    switch (bad.store) {
        case Store::kFresh:
            break;
        case Store::kUnderRegularFile:
            // A file named strongswan stands where the parent folder should be, so x509ca cannot
            // be created beneath it.
            folder_.Write("strongswan", "a file, not a folder");
            break;
        case Store::kIsRegularFile:
            ASSERT_TRUE(platform::CreateFolder(folder_.File("strongswan")));
            folder_.Write("strongswan/x509ca", "a file, not a folder");
            break;
        case Store::kTargetIsDirectory:
            // Root passes over permission bits; a folder where the file
            // should go stops a rename for anyone.
            ASSERT_TRUE(
                platform::CreateFolder(platform::TrustedCertificatePath(trust, c.fingerprint)));
            // The blocking folder remains afterwards, so its name is the one entry the listing
            // should show.
            expected_listing = {c.fingerprint + ".pem"};
            break;
    }
    std::string error;
    EXPECT_EQ(AddRootCertificate(bad.text(c), error, trust), -1);
    EXPECT_EQ(error, bad.error);
    // No certificate file and no temporary file is left behind; a text that
    // never decoded does not even make the folder.
    EXPECT_EQ(Listing(trust), expected_listing);
    // Every kFresh row leaves no folder at all, including the rows that decode but are not a
    // certificate. This shows those texts are rejected before the store is touched.
    if (bad.store == Store::kFresh) {
        EXPECT_FALSE(platform::FileExists(trust));
    }
}

// The test name comes from each row's name field. The names must therefore be unique and made only
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(BadInputs, AddRootCertificateFailureTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the store layer ---------------------------------------------------------

TEST(CertStoreTest, RefusesFileNamesThatAreNoFingerprint) {
    test::TempFolder folder;
    const std::string trust = folder.File("trust");
    // Each refused name is empty, contains a path separator or parent step, has uppercase letters,
    // or has a dot or space. The accepted name in the next test is lowercase hex.
    for (const char* name : {"", "../escaped", "ABCDEF", "ab/cd", "ab.cd", "12 34"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::AddTrustedCertificate(trust, name, "text"),
                  platform::CertAddResult::kAddFailed);
    }
    EXPECT_TRUE(Listing(trust).empty());
    // This shows the "../escaped" name did not land beside the trust folder.
    EXPECT_FALSE(platform::FileExists(folder.File("escaped.pem")));
}

TEST(CertStoreTest, ReportsAddedThenPresent) {
    test::TempFolder folder;
    // The path is nested, so the first add must create every missing parent folder.
    const std::string trust = folder.File("a/b/trust");
    EXPECT_EQ(platform::AddTrustedCertificate(trust, "00ff", "pem text"),
              platform::CertAddResult::kAdded);
    // An identical second add reports kAlreadyPresent, and the file keeps the text exactly as it
    // was given.
    EXPECT_EQ(platform::AddTrustedCertificate(trust, "00ff", "pem text"),
              platform::CertAddResult::kAlreadyPresent);
    EXPECT_EQ(folder.Read("a/b/trust/00ff.pem"), "pem text");
    struct stat st {};
    ASSERT_EQ(stat(trust.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// --- InstallIkeCertificate ---------------------------------------------------

class InstallIkeCertificateTest : public ::testing::Test {
  protected:
    // SetLogFolder sends the log to client.log in the temporary folder. TearDown pumps the view
    // and resets the log folder to empty before the fixture's members are destroyed.
    void SetUp() override { SetLogFolder(folder_.path()); }
    void TearDown() override {
        view_.Pump();
        SetLogFolder("");
    }
    void WriteResource(const std::string& text) {
        const std::string path =
            ResourcePath(folder_.path(), kIkeCertificateResourceType, kIkeCertificateResourceId);
        fs::create_directories(fs::path(path).parent_path());
        // The resource file is written with mode 0644, and any missing parent folders are created
        // first.
        ASSERT_TRUE(platform::WriteFileAtomic(path, text, 0644));
    }
    std::string Log() {
        // The view is pumped before the whole log file is read, and an empty string means nothing
        // was logged.
        view_.Pump();
        return folder_.Read("client.log");
    }
    std::string Trust() const { return IkeTrustFolder(folder_.path()); }

    test::RecordingView view_;
    test::TempFolder folder_;
};

TEST_F(InstallIkeCertificateTest, FirstInstallAddsTheCertificateSecondChangesNothing) {
    const TestCertificate& c = Certificate();
    // A title line and CRLF line ends come before the block, so the install must find the
    // certificate inside surrounding text.
    WriteResource("Authority of the test gateways\r\n" + Replace(c.pem, "\n", "\r\n"));
    ASSERT_TRUE(InstallIkeCertificate(folder_.path()));
    const std::string stored = platform::TrustedCertificatePath(Trust(), c.fingerprint);
    EXPECT_EQ(Listing(Trust()), std::vector<std::string>{c.fingerprint + ".pem"});
    ExpectHoldsCertificate(stored, c);

    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, stored.c_str(), old_times, 0), 0);
    struct stat before {};
    ASSERT_EQ(stat(stored.c_str(), &before), 0);

    // The second install still reports true, although it finds the certificate already stored.
    EXPECT_TRUE(InstallIkeCertificate(folder_.path()));

    struct stat after {};
    ASSERT_EQ(stat(stored.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(Listing(Trust()), std::vector<std::string>{c.fingerprint + ".pem"});
    // The success path, including the second install, writes no log line.
    EXPECT_EQ(Log(), "");
}

TEST_F(InstallIkeCertificateTest, TextWithoutBeginMarkerGivesFalseQuietly) {
    const TestCertificate& c = Certificate();
    // Dropping everything up to the first newline removes the BEGIN marker. The result is false
    // with an empty log, whereas a block that fails to decode is logged with its error text.
    WriteResource(c.pem.substr(c.pem.find('\n') + 1));
    EXPECT_FALSE(InstallIkeCertificate(folder_.path()));
    EXPECT_FALSE(platform::FileExists(Trust()));
    EXPECT_EQ(Log(), "");
}

TEST_F(InstallIkeCertificateTest, MissingResourceGivesFalseQuietly) {
    EXPECT_FALSE(InstallIkeCertificate(folder_.path()));
    EXPECT_FALSE(platform::FileExists(Trust()));
    EXPECT_EQ(Log(), "");
}

TEST_F(InstallIkeCertificateTest, FailureToAddIsLogged) {
    WriteResource(Pem(Base64("not a certificate at all")));
    EXPECT_FALSE(InstallIkeCertificate(folder_.path()));
    const std::string log = Log();
    // The logged error follows ": " and ends its line, matching the AddRootCertificate text
    // exactly.
    EXPECT_NE(log.find(std::string(": ") + kCertificateError + "\n"), std::string::npos) << log;
    EXPECT_FALSE(platform::FileExists(Trust()));
}

TEST_F(InstallIkeCertificateTest, StoreThatCannotBeOpenedIsLogged) {
    WriteResource(Certificate().pem);
    // A file named strongswan blocks the trust folder, so the store cannot be opened.
    folder_.Write("strongswan", "a file, not a folder");
    EXPECT_FALSE(InstallIkeCertificate(folder_.path()));
    const std::string log = Log();
    EXPECT_NE(log.find(std::string(": ") + kOpenStoreError + "\n"), std::string::npos) << log;
}

// --- the certificate the build ships -----------------------------------------

TEST(ShippedIkeCertificateTest, IsASelfSignedAuthorityTheInstallAccepts) {
    // The shipped resource is read from the source tree, relative to the fixtures folder, at
    // resource type cert and id 110.
    const std::string source = std::string(ORVANE_FIXTURES_DIR) + "/../../res/resources/cert/110";
    std::string text;
    ASSERT_TRUE(platform::ReadWholeFile(source, text)) << source;
    const X509Ptr certificate = ParsePem(text);
    ASSERT_TRUE(certificate);
    // X509_check_ca returns 1 for a version 3 certificate whose basic constraints mark it as an
    // authority. X509_check_issued on the certificate against itself returns X509_V_OK when it
    // names itself as issuer.
    EXPECT_EQ(X509_check_ca(certificate.get()), 1);
    EXPECT_EQ(X509_check_issued(certificate.get(), certificate.get()), X509_V_OK);
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    ASSERT_NE(key, nullptr);
    // X509_verify returns 1 when the signature checks against the certificate's own public key.
    EXPECT_EQ(X509_verify(certificate.get(), key), 1);
    char common_name[128] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, common_name,
                              sizeof common_name);
    EXPECT_STREQ(common_name, "orvane development gateway authority");
    // A positive result means notAfter is later than now, so this check fails once the shipped
    // certificate expires.
    EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(certificate.get())), 0);

    // Installed from a program folder as the client does it.
    test::TempFolder folder;
    // The resource is placed at resources/cert/110 under a new program folder, the layout
    // InstallIkeCertificate reads from.
    fs::create_directories(folder.File("resources/cert"));
    folder.Write("resources/cert/110", text);
    EXPECT_TRUE(InstallIkeCertificate(folder.path()));
    EXPECT_EQ(Listing(IkeTrustFolder(folder.path())).size(), 1u);

    // The copy beside the programs, when the build has placed it, is the same.
    std::string copied;
    // The comparison runs only when the file can be read beside the programs; otherwise it is
    // skipped without a failure.
    if (platform::ReadWholeFile(std::string(ORVANE_BIN_DIR) + "/resources/cert/110", copied)) {
        EXPECT_EQ(copied, text);
    }
}

}  // namespace
}  // namespace orvane
