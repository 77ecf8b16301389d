#pragma once

namespace clientcore::session {

// Whether the app-wide session is signed in.
enum class SessionStatus { signedOut, authenticated, expired };

}  // namespace clientcore::session
