// Property containers: removing and resizing named properties.
#include "view3d/properties.h"

#include <algorithm>

namespace easy3d {

// Linear search; add refuses a name already taken, so the first match is the only one.
BasePropertyArray *PropertyContainer::find(const std::string &name) const {
    for (const auto &a : arrays_)
        if (a->name() == name) return a.get();
    return nullptr;
}

bool PropertyContainer::remove(const std::string &name) {
    const auto it =
        std::find_if(arrays_.begin(), arrays_.end(), [&](const auto &a) { return a->name() == name; });
    if (it == arrays_.end()) return false;
    // Destroys the array, so any Property handle to it now points at freed storage.
    arrays_.erase(it);
    return true;
}

void PropertyContainer::resize(std::size_t n) {
    // Kept so that arrays added later start at this length.
    size_ = n;
    for (auto &a : arrays_)
        a->resize(n);
}

std::vector<std::string> PropertyContainer::names() const {
    std::vector<std::string> out;
    for (const auto &a : arrays_)
        out.push_back(a->name());
    return out;
}

} // namespace easy3d
