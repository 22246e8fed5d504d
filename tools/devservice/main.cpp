// orvane-devservice: the loopback stand-in for the operator's servers. Runs
// until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/deployment.h"
#include "devservice/dev_service.h"
#include "devservice/options.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    using namespace orvane;
    // Drops argv[0], because ParseOptions expects only the arguments.
    std::vector<std::string> args(argv + 1, argv + argc);
    devservice::Options options;
    std::string error;
    if (!devservice::ParseOptions(args, options, error)) {
        std::cerr << "orvane-devservice: " << error << "\n" << devservice::kUsage;
        // Exit status 2 means a bad command line; status 1 means the deployment file could not be
        // loaded or the service did not start.
        return 2;
    }
    if (options.help) {
        std::cout << devservice::kUsage;
        return 0;
    }

    // The same deployment file as the client, so the keys always agree.
    const std::string deployment_path = options.deployment.empty()
                                            ? DeploymentFilePath(platform::ProgramFolder())
                                            : options.deployment;
    DeploymentSettings deployment;
    if (!LoadDeploymentSettings(deployment_path, deployment, error)) {
        std::cerr << "orvane-devservice: " << deployment_path << ": " << error << "\n";
        return 1;
    }
    // The keys come only from the deployment file and overwrite whatever the parsed options held.
    options.config.service_key = deployment.service_key;
    options.config.domain_key = deployment.domain_key;

    // Signals are taken by this thread alone; the servers' threads inherit
    // the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set before the service starts, so every thread it creates inherits the blocked
    // signals. Delivery is then left to the sigwait below. Without this, SIGINT could land on
    // another thread and end the process with the default action before Stop runs.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    devservice::DevService service(options.config);
    if (!service.Start(error)) {
        std::cerr << "orvane-devservice: " << error << "\n";
        return 1;
    }
    std::cout << "orvane-devservice: listening on " << service.base_url() << " (bootstrap "
              << service.bootstrap_address() << "), push channel " << options.config.host << ":"
              << service.push_port() << std::endl;
    // Prints one note for each non-empty bootstrap address that differs from the running server's.
    // The note is informational only, and the service keeps running.
    for (const std::string& address : deployment.bootstrap_addresses) {
        if (!address.empty() && address != service.bootstrap_address()) {
            std::cout << "orvane-devservice: note: the deployment file's bootstrap address "
                         "is not this server's"
                      << std::endl;
        }
    }

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives. Which of the two arrived is not used.
    sigwait(&signals, &received);
    std::cout << "orvane-devservice: stopping" << std::endl;
    service.Stop();
    return 0;
}
