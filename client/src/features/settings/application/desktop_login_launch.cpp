/*
 * Gives the login launch flag a default of false, which holds in a provider container that does
 * not override it.
 */
#include "client/src/features/settings/application/desktop_login_launch.h"

namespace clientcore::settings {

const base::state::Provider<bool> desktopLoginLaunchProvider("desktopLoginLaunchProvider",
                                                             [](base::state::Ref&) {
                                                               return false;
                                                             });

}  // namespace clientcore::settings
