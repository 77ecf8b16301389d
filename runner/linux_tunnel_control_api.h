#pragma once

#include <glib.h>

#include <string>

#include "engine/binary_messenger.h"

// The runner's two channels: "vantorell/linux_tunneld", which relays every call as one request
// line to the daemon's socket, and "vantorell/deep_link_events".
void vantorell_linux_register_tunnel_channels(engine::BinaryMessenger* messenger);

// Records `link` as the latest (and, the first time, the initial) deep link and pushes it to the
// client on "gtk/application" and "vantorell/deep_link_events".
void vantorell_linux_deliver_deep_link(engine::BinaryMessenger* messenger, const gchar* link);

// Escapes UTF-8 text for the inside of a JSON string literal, byte by byte; bytes from 32 up
// (including every byte of a multi-byte character) pass unchanged.
std::string EscapeJsonString(const std::string& text);
