// The cipher against OpenSSL's Base64 in one run. A round trip of ours is two
// Base64 encodings, two decodings, an XOR and an MD5; OpenSSL's peer here is
// one encoding and one decoding of the same 1 MiB. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/md5.h"
#include "core/ticket_cipher.h"
#include "bench_summary.h"

namespace {

constexpr std::size_t kPlainSize = 1 << 20;
constexpr const char* kKey = "FBy4CIO+T1mjR1#RAWL3$0L0CxGRTe@~";

const std::string& Plain() {
    static const std::string plain = [] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> byte(0, 255);
        std::string text(kPlainSize, '\0');
        for (char& c : text) c = static_cast<char>(byte(random));
        return text;
    }();
    return plain;
}

void CipherRoundTrip(benchmark::State& state) {
    const orvane::TicketCipher cipher(kKey);
    const std::string& plain = Plain();
    for (auto _ : state) {
        std::string ticket = cipher.Encipher(plain);
        std::string back = cipher.Decipher(ticket);
        benchmark::DoNotOptimize(back.data());
        if (back.size() != plain.size()) state.SkipWithError("round trip lost data");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPlainSize);
}
BENCHMARK(CipherRoundTrip)->Unit(benchmark::kMicrosecond);

void OpenSslBase64RoundTrip(benchmark::State& state) {
    const std::string& plain = Plain();
    // Buffers made once: the peer pays nothing but the coding itself.
    std::vector<unsigned char> encoded(orvane::base64::EncodedSize(kPlainSize) + 1);
    std::vector<unsigned char> decoded(kPlainSize + 3);
    for (auto _ : state) {
        int n =
            EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size()));
        int m = EVP_DecodeBlock(decoded.data(), encoded.data(), n);
        benchmark::DoNotOptimize(decoded.data());
        if (m < static_cast<int>(kPlainSize)) state.SkipWithError("OpenSSL round trip failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPlainSize);
}
BENCHMARK(OpenSslBase64RoundTrip)->Unit(benchmark::kMicrosecond);

// The signature's digest: a short header line plus key.
void Md5Short(benchmark::State& state) {
    const std::string input =
        "tl-auth-name=pellixNew&tl-language=cn&tl-oemflag=new_normal&tl-platform=pc&tl-versio";
    std::string message = input.substr(0, 58) + kKey;  // 90 bytes
    for (auto _ : state) {
        std::string digest = orvane::Md5Hex(message);
        benchmark::DoNotOptimize(digest.data());
    }
    state.SetLabel(std::to_string(message.size()) + " bytes");
}
BENCHMARK(Md5Short);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> seconds;
    if (!orvane::bench::RunBenchmarks(&argc, argv, seconds)) return 1;
    auto ours = seconds.find("CipherRoundTrip");
    auto peer = seconds.find("OpenSslBase64RoundTrip");
    std::printf("\nbase64 path: %s\n", orvane::base64::Avx2Available() ? "avx2" : "scalar");
    if (ours != seconds.end() && peer != seconds.end()) {
        std::printf("cipher/openssl ratio: %.2f\n", ours->second / peer->second);
    }
    auto md5 = seconds.find("Md5Short");
    if (md5 != seconds.end()) std::printf("md5 of 90 bytes: %.0f ns\n", md5->second * 1e9);
    return 0;
}
