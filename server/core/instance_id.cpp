/*
 * Makes a random hex id on first call and answers that same id for the whole process.
 */
#include "core/instance_id.hpp"

#include "core/random_id.hpp"

namespace yanchu {

const std::string& instance_id() {
    static const std::string id = random_hex_id();
    return id;
}

} // namespace yanchu
