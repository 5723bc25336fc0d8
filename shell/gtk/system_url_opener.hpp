#pragma once

#include "core/desktop_ports.hpp"

#include <span>
#include <string_view>

namespace yanchu::gtk {

// Opens addresses of the given schemes (the configuration's opener schemes) with the system's
// default handler. Anything else is dropped; the launch is not awaited and its failures are
// ignored.
class SystemUrlOpener final : public UrlOpener {
  public:
    explicit SystemUrlOpener(std::span<const std::string_view> schemes) : schemes_(schemes) {}
    void open(const std::string& url) override;

  private:
    std::span<const std::string_view> schemes_;
};

} // namespace yanchu::gtk
