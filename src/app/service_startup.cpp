/*
 * Connects each StartupServices call of the start-up worker to the client's free functions and
 * singletons. Each override is one attempt; the worker does the retrying and waiting.
 * MakeClientStartupServices returns a new instance on each call.
 */
#include "app/service_startup.h"

#include "accel/node_store.h"
#include "app/client_core.h"
#include "catalog/game_catalog.h"
#include "catalog/game_list_loader.h"
#include "platform/files.h"
#include "service/client_configuration.h"
#include "service/update_check.h"

namespace orvane {

namespace {

class ServiceStartup final : public StartupServices {
public:
    bool ResolveServiceAddress() override { return ::orvane::ResolveServiceAddress(); }
    bool CheckForUpdate(bool& go_on) override { return ::orvane::CheckForUpdate(go_on); }
    bool LoadClientConfiguration() override {
        // A failed load returns before NodeStore is touched, so the configuration's zones are
        // added only after a load that succeeded.
        if (!::orvane::LoadClientConfiguration()) return false;
        // The configuration's probe zones.
        NodeStore::Instance().AddZonesFromConfiguration();
        return true;
    }
    // The result goes back to the worker, which stores it in the shared connected flag.
    bool ConnectPushChannel() override { return ClientCore::Instance().login().push().Connect(); }
    bool LoadPageAddress(const std::string& action) override {
        return ::orvane::LoadPageAddress(action);
    }
    bool LoadNotice() override { return ::orvane::LoadNotice(); }
    bool OpenStatistics() override { return ::orvane::OpenStatistics(); }
    bool LoadGameList() override { return ::orvane::LoadGameList(GameCatalog::Instance()); }
    void DownloadBanners() override { ::orvane::DownloadBanners(platform::ProgramFolder()); }
};

}  // namespace

std::unique_ptr<StartupServices> MakeClientStartupServices() {
    return std::make_unique<ServiceStartup>();
}

}  // namespace orvane
