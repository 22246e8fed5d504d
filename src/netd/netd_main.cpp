// orvane-netd [--socket PATH] [--group NAME] [--gid N] [--program-folder PATH]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netd/netd_server.h"

namespace {

// Prints the usage line and returns 2, which main passes on as the exit status for any malformed
// command line.
int Usage() {
    std::fprintf(stderr,
                 "usage: orvane-netd [--socket PATH] [--group NAME] [--gid N] "
                 "[--program-folder PATH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    orvane::netd::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Every option takes a value, so an option given last with no value is refused; a repeated
        // option keeps its last value.
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        // The socket and the program folder must be absolute paths.
        if (option == "--socket" && !value.empty() && value[0] == '/') {
            options.socket_path = value;
        } else if (option == "--program-folder" && !value.empty() && value[0] == '/') {
            options.program_folder = value;
        } else if (option == "--group" && !value.empty()) {
            options.group_name = value;
        } else if (option == "--gid" && !value.empty()) {
            char* end = nullptr;
            const unsigned long gid = std::strtoul(value.c_str(), &end, 10);
            // The whole value must be decimal digits; any trailing text or a value above this
            // bound is refused.
            if (*end != '\0' || gid > 0xFFFFFFFEul) return Usage();
            options.gid = static_cast<gid_t>(gid);
        } else {
            return Usage();
        }
    }
    orvane::netd::Server server(options);
    std::string error;
    // A failed start exits with status 1 after printing the reason; otherwise the result of Run
    // becomes the exit status.
    if (!server.Start(&error)) {
        std::fprintf(stderr, "orvane-netd: %s\n", error.c_str());
        return 1;
    }
    return server.Run();
}
