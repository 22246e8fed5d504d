#include "platform/remote_access.h"

#include <atomic>
#include <fstream>

namespace orvane::platform {

namespace {

std::atomic<RemoteAccessDialer*> g_dialer{nullptr};

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "VpnStrategy" of the entry's section of the phonebook; -1 when the file,
// the entry or the key is missing.
int ReadVpnStrategy(const std::string& phonebook_path, const std::string& entry) {
    std::ifstream in(phonebook_path);
    if (!in) return -1;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        line = Trimmed(line);
        if (line.empty()) continue;
        if (line.front() == '[') {
            inside = line == "[" + entry + "]";
            continue;
        }
        if (!inside || line.rfind("VpnStrategy=", 0) != 0) continue;
        try {
            return std::stoi(line.substr(12));
        } catch (...) {
            return -1;
        }
    }
    return -1;
}

// The dialer of this machine without tunnel software backends: every dial
// fails with a text that names what is missing for the entry's strategy.
class UnequippedDialer : public RemoteAccessDialer {
public:
    uint32_t Dial(const std::string& phonebook_path, const RasDialParams& params, RasDialCallback,
                  RasConnection* connection) override {
        if (connection) *connection = 0;
        switch (ReadVpnStrategy(phonebook_path, params.entry)) {
            case -1:
                return kRasErrorCannotFindPhonebookEntry;
            case 7:  // IKEv2
            case 1:  // PPTP
                return kRasErrorSoftwareMissing;
            default:
                return kRasErrorNotSupported;
        }
    }
    uint32_t HangUp(RasConnection) override { return kRasErrorInvalidHandle; }
    std::vector<RasConnectionInfo> EnumConnections() override { return {}; }
    uint32_t GetConnectStatus(RasConnection, uint32_t*) override { return kRasErrorInvalidHandle; }
    uint32_t NotifyOnDisconnect(RasConnection, RasDisconnectCallback) override {
        return kRasErrorInvalidHandle;
    }
    std::string ErrorText(uint32_t error) override { return RasErrorText(error); }
};

}  // namespace

int RemoteAccessDialer::HangUpEntry(const std::string& entry) {
    int count = 0;
    for (const RasConnectionInfo& info : EnumConnections()) {
        if (info.entry != entry) continue;
        if (HangUp(info.connection) == kRasOk) ++count;
    }
    return count;
}

void SetRemoteAccessDialer(RemoteAccessDialer* dialer) { g_dialer = dialer; }

RemoteAccessDialer* GetRemoteAccessDialer() {
    RemoteAccessDialer* dialer = g_dialer.load();
    return dialer ? dialer : &SystemRemoteAccessDialer();
}

RemoteAccessDialer& SystemRemoteAccessDialer() {
    static UnequippedDialer dialer;
    return dialer;
}

std::string RasErrorText(uint32_t error) {
    switch (error) {
        case kRasOk:
            return "The operation completed successfully.";
        case kRasErrorInvalidHandle:
            return "The connection handle is invalid.";
        case kRasErrorCannotOpenPhonebook:
            return "The remote access phonebook file could not be opened.";
        case kRasErrorCannotFindPhonebookEntry:
            return "The remote access connection entry was not found in the phonebook.";
        case kRasErrorPortNotAvailable:
            return "The tunnel device is already in use or could not be opened.";
        case kRasErrorAuthenticationFailure:
            return "The remote connection was denied because the user name and password "
                   "combination you provided is not recognized.";
        case kRasErrorNoAnswer:
            return "There was no answer from the remote server.";
        case kRasErrorRemoteDisconnection:
            return "The connection was terminated by the remote computer.";
        case kRasErrorUserDisconnection:
            return "The connection was terminated by the user.";
        case kRasErrorPppTimeout:
            return "The connection timed out waiting for a valid response from the remote "
                   "computer.";
        case kRasErrorUnrecognizedResponse:
            return "The tunnel to the remote server could not be established.";
        case kRasErrorNotSupported:
            return "This kind of VPN connection is not offered on this system.";
        case kRasErrorSoftwareMissing:
            return "The VPN software for this connection (strongSwan for IKEv2, pppd with "
                   "pptp for PPTP) is not installed.";
        default:
            return "Remote access error " + std::to_string(error);
    }
}

}  // namespace orvane::platform
