// Address ranges an operator names in options (--metrics-allow, --trusted-proxy): single
// addresses or CIDR ranges, IPv4 or IPv6, parsed and matched here and nowhere else.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

typedef struct _GInetAddressMask GInetAddressMask;

namespace yanchu {

class AddressRanges {
  public:
    AddressRanges() = default;
    // Throws std::invalid_argument on a range add() refuses (for fixed defaults and tests).
    AddressRanges(std::initializer_list<std::string_view> ranges);

    // Adds "10.0.0.0/8", "2001:db8::/32", "127.0.0.1" or "::1"; false (nothing added) for
    // anything else, a range with host bits set included.
    bool add(std::string_view range);
    void clear() { masks_.clear(); }
    bool empty() const { return masks_.empty(); }

    // Whether the textual address lies in one of the ranges. An IPv4 client that a dual-stack
    // listener shows as ::ffff:a.b.c.d counts as a.b.c.d; text that is no address is in none.
    bool contains(std::string_view address) const;

  private:
    std::vector<std::shared_ptr<GInetAddressMask>> masks_;
};

} // namespace yanchu
