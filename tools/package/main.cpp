// orvane-package: development key pairs, update packages and their
// signatures.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "function/package_signature.h"
#include "function/secure_unpack.h"
#include "package/package_maker.h"
#include "platform/file_handle.h"
#include "platform/files.h"

namespace {

using namespace orvane;

// Shown by --help and after every usage error.
constexpr const char* kUsage =
    "usage: orvane-package keygen PUBLIC_KEY_FILE SECRET_KEY_FILE\n"
    "       orvane-package make --folder DIR --product NAME --version V --program PATH\n"
    "                           [--key SECRET_KEY_FILE] ARCHIVE\n"
    "       orvane-package sign --key SECRET_KEY_FILE ARCHIVE\n"
    "       orvane-package verify --public-key BASE64_OR_FILE ARCHIVE\n"
    "A package is ARCHIVE (.zip, .tar.gz, .tgz or tar) with manifest.json first;\n"
    "its signature is written to ARCHIVE.sig.\n";

// Exit code 2 marks a bad command line; failures while working return 1.
int Usage(const std::string& problem) {
    std::cerr << "orvane-package: " << problem << "\n" << kUsage;
    return 2;
}

// --name value pairs and the remaining words.
bool SplitArguments(const std::vector<std::string>& args, std::map<std::string, std::string>& named,
                    std::vector<std::string>& rest, std::string& error) {
    // Every word starting with "--" takes the next word as its value, even one that itself starts
    // with "--"; a repeated name keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) == 0) {
            if (i + 1 >= args.size()) {
                error = args[i] + " needs a value";
                return false;
            }
            named[args[i].substr(2)] = args[i + 1];
            ++i;
        } else {
            rest.push_back(args[i]);
        }
    }
    return true;
}

// Writes the public key plainly and the secret key with the flag set, then prints the public key
// in base64 for use with verify.
int Keygen(const std::vector<std::string>& rest) {
    if (rest.size() != 2) return Usage("keygen takes two file names");
    std::string public_key, secret_key, error;
    function::MakeSigningKeyPair(public_key, secret_key);
    if (!package_tool::WriteKeyFile(rest[0], public_key, false, error) ||
        !package_tool::WriteKeyFile(rest[1], secret_key, true, error)) {
        std::cerr << "orvane-package: " << error << "\n";
        return 1;
    }
    std::cout << function::KeyToBase64(public_key) << "\n";
    return 0;
}

int Sign(const std::string& key_file, const std::string& archive) {
    std::string secret_key, error;
    // The secret key file must hold 64 bytes; Verify reads a 32-byte public key.
    if (!package_tool::ReadKeyFile(key_file, 64, secret_key, error) ||
        !package_tool::SignPackage(archive, secret_key, error)) {
        std::cerr << "orvane-package: " << error << "\n";
        return 1;
    }
    return 0;
}

int Make(const std::map<std::string, std::string>& named, const std::vector<std::string>& rest) {
    if (rest.size() != 1) return Usage("make takes one archive name");
    function::PackageManifest manifest;
    std::string folder;
    // Each pair ties an option name to the field it fills; the first one missing ends in a usage
    // error.
    for (auto [name, field] : {std::pair{"folder", &folder}, std::pair{"product", &manifest.product},
                               std::pair{"version", &manifest.version},
                               std::pair{"program", &manifest.program}}) {
        const auto found = named.find(name);
        if (found == named.end()) return Usage(std::string("make needs --") + name);
        *field = found->second;
    }
    std::string error;
    function::PackageManifest checked;
    // Formatting and parsing the manifest again rejects values the parser would refuse later; that
    // counts as a usage error, hence exit 2.
    if (!function::ParseManifest(function::FormatManifest(manifest), checked, error)) {
        std::cerr << "orvane-package: " << error << "\n";
        return 2;
    }
    // The program path is relative to the folder and must name an executable file there.
    if (!platform::IsExecutableFile(platform::JoinPath(folder, manifest.program))) {
        std::cerr << "orvane-package: " << manifest.program << " is no program in " << folder
                  << "\n";
        return 1;
    }
    // The archive format follows from the archive's file name.
    if (!package_tool::MakePackage(folder, manifest, rest[0],
                                   package_tool::FormatForName(rest[0]), error)) {
        std::cerr << "orvane-package: " << error << "\n";
        return 1;
    }
    // --key is optional; when given, the new package is signed right away.
    const auto key = named.find("key");
    return key == named.end() ? 0 : Sign(key->second, rest[0]);
}

int Verify(const std::string& key_argument, const std::string& archive) {
    std::string key = key_argument;
    std::string raw, error;
    // A key argument naming an existing file is read as 32 raw bytes and turned into base64; any
    // other text is used as the base64 key itself.
    if (platform::FileExists(key_argument)) {
        if (!package_tool::ReadKeyFile(key_argument, 32, raw, error)) {
            std::cerr << "orvane-package: " << error << "\n";
            return 2;
        }
        key = function::KeyToBase64(raw);
    }
    function::PackageManifest manifest;
    // Any product and version: this only tells what the package is.
    std::string text;
    platform::FileHandle file = platform::FileHandle::OpenForReading(archive);
    std::string signature_text;
    function::PackageSignature signature;
    // Both the archive and the signature file beside it must be readable before any check runs.
    if (!file.is_open() ||
        !platform::ReadFilePrefix(function::SignaturePathFor(archive),
                                  function::kSignatureFileLimit, signature_text) ||
        !function::ParseSignatureFile(signature_text, signature, error)) {
        std::cerr << "orvane-package: " << archive << ": no readable archive and signature\n";
        return 1;
    }
    // The signature is checked first; the manifest is read only after a good signature and a
    // rewind, and parsed only if that read succeeded.
    function::PackageStatus status = function::VerifyPackageFile(file, signature, key);
    if (status.ok() && file.Rewind()) status = function::ReadArchiveManifest(file, text);
    if (status.ok() && !function::ParseManifest(text, manifest, error)) {
        status = function::PackageFailure(function::kPackageBadManifest);
    }
    if (!status.ok()) {
        std::cerr << "orvane-package: " << archive << ": " << status.text << " (" << status.code
                  << ")\n";
        return 1;
    }
    std::cout << archive << ": signature good; " << manifest.product << " " << manifest.version
              << ", starts " << manifest.program << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --help is a request and exits 0; no arguments at all is a usage error and exits 2.
    if (args.empty() || args[0] == "--help") {
        std::cout << kUsage;
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    // The command word is removed first, so options may come before or after the archive name.
    args.erase(args.begin());
    std::map<std::string, std::string> named;
    std::vector<std::string> rest;
    std::string error;
    if (!SplitArguments(args, named, rest, error)) return Usage(error);
    // keygen ignores any named options.
    if (command == "keygen") return Keygen(rest);
    if (command == "make") return Make(named, rest);
    if (command == "sign") {
        if (!named.count("key") || rest.size() != 1) return Usage("sign needs --key and an archive");
        return Sign(named["key"], rest[0]);
    }
    if (command == "verify") {
        if (!named.count("public-key") || rest.size() != 1) {
            return Usage("verify needs --public-key and an archive");
        }
        return Verify(named["public-key"], rest[0]);
    }
    return Usage("unknown command " + command);
}
