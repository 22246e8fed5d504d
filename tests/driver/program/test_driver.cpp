// Plays the driver program of driver mode for the tests. Copied into a
// test's program folder as "net/ZARare", it
//  - records what it was started with in $ORVANE_TEST_DRIVER_RECORD/start.json:
//    the arguments, the working directory, where its standard output goes,
//    its pid, the password read from the descriptor "-passwd-fd" names,
//    and the enciphered lists deciphered with the driver key of the
//    deployment beside it ("lists": option -> plain entries);
//  - plays the script $ORVANE_TEST_DRIVER_SCRIPT (a JSON array of steps:
//    {"send": text}, {"send_padded": text, "size": n} (the text followed by
//    blanks up to n bytes), {"wait": ms}, {"exit": code}), sending each
//    datagram to the client's port 127.0.0.1:10002, then writes "done"
//    and waits until it is ended;
//  - invoked with "stop", appends its working directory to
//    $ORVANE_TEST_DRIVER_RECORD/stops and ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/deployment.h"
#include "core/ticket_cipher.h"

namespace {

std::string RecordFolder() {
    const char* folder = std::getenv("ORVANE_TEST_DRIVER_RECORD");
    return folder != nullptr ? folder : ".";
}

std::string CurrentFolder() {
    std::error_code error;
    return std::filesystem::current_path(error).string();
}

std::string LinkOf(const char* path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

// Written whole, then renamed, so that the test never reads half a record.
void WriteRecord(const std::string& name, const std::string& text) {
    const std::string path = RecordFolder() + "/" + name;
    {
        std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::rename((path + ".part").c_str(), path.c_str());
}

std::vector<std::string> SplitAtBlanks(const std::string& list) {
    std::vector<std::string> entries;
    std::istringstream in(list);
    std::string entry;
    while (in >> entry) entries.push_back(entry);
    return entries;
}

void RecordStart(int argc, char** argv) {
    const std::set<std::string> list_options = {"-CH",  "-HK",  "-USA",    "-JAP",
                                                "-KOR", "-EUR", "-single", "-app"};
    const orvane::TicketCipher cipher(orvane::Deployment().driver_key);
    Json::Value record(Json::objectValue);
    record["argv"] = Json::Value(Json::arrayValue);
    record["lists"] = Json::Value(Json::objectValue);
    for (int i = 1; i < argc; ++i) {
        record["argv"].append(argv[i]);
        if (std::string(argv[i]) == "-passwd-fd" && i + 1 < argc) {
            // The password, read to the end of the pipe the option names.
            const int fd = std::atoi(argv[i + 1]);
            std::string password;
            char buffer[256];
            ssize_t got;
            while ((got = read(fd, buffer, sizeof(buffer))) > 0) password.append(buffer, got);
            record["password"] = password;
        }
        if (list_options.count(argv[i]) != 0 && i + 1 < argc) {
            Json::Value plain(Json::arrayValue);
            for (const std::string& entry : SplitAtBlanks(argv[i + 1])) {
                plain.append(cipher.Decipher(entry));
            }
            record["lists"][argv[i]] = plain;
        }
    }
    record["cwd"] = CurrentFolder();
    record["stdout"] = LinkOf("/proc/self/fd/1");
    record["pid"] = static_cast<int>(getpid());
    WriteRecord("start.json", Json::StyledWriter().write(record));
}

void Send(int socket_fd, const std::string& text) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(10002);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(socket_fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
}

int PlayScript() {
    const char* path = std::getenv("ORVANE_TEST_DRIVER_SCRIPT");
    if (path == nullptr) return -1;
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Json::Value steps;
    if (!Json::Reader().parse(text, steps) || !steps.isArray()) {
        std::fprintf(stderr, "test driver: unreadable script %s\n", path);
        return 3;
    }
    const int socket_fd = socket(AF_INET, SOCK_DGRAM, 0);
    for (const Json::Value& step : steps) {
        if (step.isMember("wait")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step["wait"].asInt()));
        } else if (step.isMember("send")) {
            Send(socket_fd, step["send"].asString());
        } else if (step.isMember("send_padded")) {
            std::string datagram = step["send_padded"].asString();
            const auto size = static_cast<std::size_t>(step["size"].asUInt());
            if (datagram.size() < size) datagram.append(size - datagram.size(), ' ');
            Send(socket_fd, datagram);
        } else if (step.isMember("exit")) {
            close(socket_fd);
            WriteRecord("done", "exit\n");
            return step["exit"].asInt();
        }
    }
    // Like the driver program, the socket stays open while the program runs:
    // the client knows its messages by the socket they come from.
    WriteRecord("done", "waiting\n");
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "stop") {
        std::ofstream out(RecordFolder() + "/stops", std::ios::app);
        out << CurrentFolder() << "\n";
        return 0;
    }
    RecordStart(argc, argv);
    const int code = PlayScript();
    if (code >= 0) return code;
    // Redirecting until the client ends us.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
