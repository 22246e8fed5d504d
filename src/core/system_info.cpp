#include "core/system_info.h"

#include <json/value.h>
#include <json/writer.h>

#include "core/md5.h"
#include "platform/system_facts.h"

namespace orvane {

SystemDescription DescribeSystem() { return DescribeSystem(platform::ReadSystemFacts()); }

SystemDescription DescribeSystem(const platform::SystemFacts& facts) {
    Json::Value doc(Json::objectValue);
    doc["os"] = facts.os_name;
    doc["Wow"] = facts.wow64 ? "X64" : "X86";
    doc["cpu"] = facts.processor_name;
    doc["display"] = facts.display_adapter;

    SystemDescription result;
    Json::StyledWriter writer;
    result.description = writer.write(doc);
    // Only facts that stay put go into the identifier, so it survives reboots
    // and updates that change nothing of them.
    result.machine_id = Md5Hex(facts.os_name + facts.os_detail + facts.processor_name +
                               facts.processor_family + facts.display_adapter);
    return result;
}

}  // namespace orvane
