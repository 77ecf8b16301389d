#pragma once

// The publisher rule for a Debian package, shared by the client's check and the root install
// step so both accept exactly the same packages.

#include <string>
#include <string_view>

namespace base::process {

// Whether the Maintainer line of `dpkg-deb -f <file> Package Maintainer` output contains the
// publisher, without regard to case. Only the first Maintainer line counts, and the package's
// name never does: "vantorell" as a package name must not pass for a publisher. An empty
// publisher names nothing.
bool debMaintainerNames(std::string_view dpkgDebOutput, std::string_view publisher);

}  // namespace base::process
