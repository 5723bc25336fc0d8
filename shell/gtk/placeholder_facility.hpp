#pragma once

#include "facility.hpp"

#include <string>

namespace yanchu::gtk {

// Stands in for a facility that this build does not provide yet; it initialises to nothing.
class PlaceholderFacility final : public Facility {
  public:
    explicit PlaceholderFacility(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    Result<void> initialise(Runtime&) override { return {}; }

  private:
    std::string name_;
};

} // namespace yanchu::gtk
