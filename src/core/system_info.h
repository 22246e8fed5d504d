// The computer's description and machine identifier.
#pragma once

#include <string>

namespace orvane::platform {
struct SystemFacts;
}

namespace orvane {

struct SystemDescription {
    std::string description;  // styled JSON {"os", "Wow", "cpu", "display"}
    std::string machine_id;   // lowercase hex MD5 of the facts
};

SystemDescription DescribeSystem();
// From given facts (the identifier is a pure function of them).
SystemDescription DescribeSystem(const platform::SystemFacts& facts);

}  // namespace orvane
