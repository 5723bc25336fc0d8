#pragma once

#include "core/desktop_ports.hpp"

namespace yanchu::gtk {

// Opens web, mail and telephone addresses with the system's default handler. Anything else
// is dropped; the launch is not awaited and its failures are ignored.
class SystemUrlOpener final : public UrlOpener {
  public:
    void open(const std::string& url) override;
};

} // namespace yanchu::gtk
