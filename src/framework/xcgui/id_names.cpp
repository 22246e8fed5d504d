// ID names for objects built in code, as a layout's "id" gives them: they are
// found by XC_GetObjectByIDName and named on the accessibility bus.
#include "framework/xcgui/internal.h"

using namespace orvane::xc;

bool XC_SetIDName(HXCGUI object, std::string_view name) {
    Node* node = FindNode(object);
    WindowWidget* window = node != nullptr ? node->OwnerWindow() : nullptr;
    if (window == nullptr || name.empty()) return false;
    if (!window->names.emplace(std::string(name), node->id()).second) return false;
    if (auto* item = dynamic_cast<ItemWidget*>(node)) item->id_name = std::string(name);
    return true;
}
