// Checking and unpacking a 50 MiB signed update package against its peer in
// one run: `tar -xf` of the same archive plus libsodium's Ed25519ph check of
// it (the same two reads of the file). Ours streams the signature check over
// the open file, then unpacks it with every entry checked. Both write into a
// fresh folder each time; the archive is in the page cache for both. Prints
// the ratio at the end (goal: at most 1.3). ORVANE_BENCH_DIR chooses the
// folder (default /tmp).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "function/package_signature.h"
#include "function/secure_unpack.h"
#include "package/package_maker.h"
#include "platform/file_handle.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using orvane::package_tool::ArchiveItem;

constexpr int kFiles = 200;
constexpr std::size_t kFileSize = 256 * 1024;  // 200 x 256 KiB = 50 MiB

// Everything both benchmarks read: the raw key goes to libsodium, while the Base64 key and the
// parsed signature go to VerifyPackageFile.
struct Package {
    std::string folder;
    std::string archive;
    std::string public_key;  // raw
    std::string public_base64;
    orvane::function::PackageSignature signature;
};

// Builds the package once, on the first call, as a function-local static, so each benchmark pays
// for it before its timed loop; any failure aborts the process, since the benchmarks have no
// package to fall back on.
const Package& ThePackage() {
    static const Package package = [] {
        Package p;
        const char* base = std::getenv("ORVANE_BENCH_DIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/orvane_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        p.folder = pattern;
        std::vector<ArchiveItem> items;
        ArchiveItem manifest;
        manifest.name = "manifest.json";
        manifest.data = R"({"product": "orvane", "version": "13", "program": "bin/start"})";
        items.push_back(manifest);
        for (const char* folder : {"bin", "lib", "res", "res/skin"}) {
            ArchiveItem item;
            item.name = folder;
            item.kind = ArchiveItem::kFolder;
            item.mode = 0755;
            items.push_back(item);
        }
        // Fixed seed, so every run writes the same file bytes; 262144 is a multiple of 8, so the
        // 8-byte words fill each file exactly.
        std::mt19937_64 random(11);
        for (int i = 0; i < kFiles; ++i) {
            ArchiveItem item;
            static const char* kFolders[] = {"bin", "lib", "res", "res/skin"};
            item.name = std::string(kFolders[i % 4]) + "/file" + std::to_string(i) + ".bin";
            item.data.resize(kFileSize);
            for (std::size_t at = 0; at + 8 <= kFileSize; at += 8) {
                const std::uint64_t word = random();
                std::memcpy(item.data.data() + at, &word, 8);
            }
            // File 0 lands in bin (0 % 4 picks the first folder) and is the only executable one.
            item.mode = i == 0 ? 0755 : 0644;
            items.push_back(std::move(item));
        }
        p.archive = p.folder + "/orvane_13.tar";
        std::string error, secret;
        // A new key pair each run; the secret half is used only to sign the archive.
        orvane::function::MakeSigningKeyPair(p.public_key, secret);
        if (!orvane::package_tool::WriteArchive(p.archive, items,
                                                orvane::package_tool::ArchiveFormat::kTar, error) ||
            !orvane::package_tool::SignPackage(p.archive, secret, error)) {
            std::fprintf(stderr, "cannot make the package: %s\n", error.c_str());
            std::abort();
        }
        p.public_base64 = orvane::function::KeyToBase64(p.public_key);
        // Reads back the signature file that SignPackage wrote beside the archive, so both
        // benchmarks check the same signature.
        std::ifstream in(orvane::function::SignaturePathFor(p.archive));
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (!orvane::function::ParseSignatureFile(text, p.signature, error)) std::abort();
        return p;
    }();
    return package;
}

// Each round unpacks into its own out_ folder inside the package folder, so no round meets files
// left by an earlier one.
std::string FreshFolder(const Package& package) {
    std::string pattern = package.folder + "/out_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

void OursVerifyAndUnpack(benchmark::State& state) {
    const Package& package = ThePackage();
    for (auto _ : state) {
        // Making and removing the output folder is kept out of the timed part, leaving only the
        // check and the unpack.
        state.PauseTiming();
        const std::string out = FreshFolder(package);
        state.ResumeTiming();
        orvane::platform::FileHandle file =
            orvane::platform::FileHandle::OpenForReading(package.archive);
        orvane::function::PackageStatus status = orvane::function::VerifyPackageFile(
            file, package.signature, package.public_base64);
        // The check reads the file to its end, so it must be rewound before unpacking can start at
        // offset 0.
        if (status.ok() && file.Rewind()) {
            status = orvane::function::UnpackArchive(file, out, {});
        }
        if (!status.ok()) state.SkipWithError(status.text.c_str());
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    // Counts only the 200 files' data, 52,428,800 bytes per round, not tar headers or the
    // manifest, so the reported throughput is per byte of payload.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
}
BENCHMARK(OursVerifyAndUnpack)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void TarAndSodiumCheck(benchmark::State& state) {
    const Package& package = ThePackage();
    // One 256 KiB buffer, reused across rounds for the streaming hash.
    std::vector<unsigned char> block(256 * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string out = FreshFolder(package);
        state.ResumeTiming();
        // libsodium's multi-part signing state: update hashes the file block by block, then
        // final_verify checks the Ed25519ph signature over that hash.
        crypto_sign_state sign;
        crypto_sign_init(&sign);
        std::FILE* in = std::fopen(package.archive.c_str(), "rb");
        std::size_t n = 0;
        while (in != nullptr && (n = std::fread(block.data(), 1, block.size(), in)) > 0) {
            crypto_sign_update(&sign, block.data(), n);
        }
        if (in != nullptr) std::fclose(in);
        // Copied into a mutable string because crypto_sign_final_verify takes a non-const pointer.
        std::string signature = package.signature.signature;
        const bool good =
            crypto_sign_final_verify(&sign, reinterpret_cast<unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(
                                         package.public_key.data())) == 0;
        // tar runs as a separate process with a 60 s limit; comparing the optional to 0 is false
        // both when it is empty and when tar exits non-zero.
        const std::optional<int> tar = orvane::platform::RunProgram(
            {"tar", "-xf", package.archive, "-C", out}, nullptr, 60000);
        if (!good || tar != 0) state.SkipWithError("tar or the signature check failed");
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
}
BENCHMARK(TarAndSodiumCheck)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    // libsodium must be initialised before any crypto_sign call; a negative result means it could
    // not be.
    if (sodium_init() < 0) return 1;
    std::map<std::string, double> seconds;
    const bool ran = orvane::bench::RunBenchmarks(&argc, argv, seconds);
    // Deletes the archive and any output folders; if no benchmark ran, ThePackage builds the
    // package here just before removing it.
    fs::remove_all(ThePackage().folder);
    if (!ran) return 1;
    // Both values are seconds per iteration, so a ratio above 1 means ours is slower than tar plus
    // the libsodium check.
    auto ours = seconds.find("OursVerifyAndUnpack");
    auto peer = seconds.find("TarAndSodiumCheck");
    if (ours != seconds.end() && peer != seconds.end()) {
        std::printf("\nverify+unpack/(tar -xf + libsodium check) ratio for 50 MiB: %.2f (goal <= 1.3)\n",
                    ours->second / peer->second);
    }
    return 0;
}
