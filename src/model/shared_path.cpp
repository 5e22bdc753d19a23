/*
 * Streams a SharedPath as the path it holds, which std::filesystem::path writes quoted.
 */
#include "model/shared_path.h"

#include <ostream>

namespace ostrel {

std::ostream& operator<<(std::ostream& out, const SharedPath& p) { return out << p.get(); }

}  // namespace ostrel
